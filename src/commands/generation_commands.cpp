#include "commands/generation_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <filesystem>

#include "commands/args.h"
#include "commands/blocking_pool.h"
#include "commands/job_commands.h"
#include "commands/reply.h"
#include "generation/sheets/excel_data.h"
#include "generation/generate_batch.h"
#include "generation/generate_records.h"
#include "generation/sheets/load_excel.h"
#include "generation/template_scan.h"
#include "lib/unicode_text.h"
#include "lo/engine.h"

namespace tesvane {

namespace {

//! Writes "1" into the pause marker, creating it or replacing its content. Without waiting: a
//! FIFO in its place would hold the call until something read it. A link in its place is not
//! followed: its target is no file of the data folder.
Status write_stop_marker(std::filesystem::path const& marker) {
    int const flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;
    int fd = ::open(marker.c_str(), flags, 0644);
    if (fd < 0) return make_error(os_error_text(errno));
    ssize_t written = ::write(fd, "1", 1);
    int write_error = errno;
    int close_result = ::close(fd);
    if (written != 1) return make_error(os_error_text(written < 0 ? write_error : EIO));
    if (close_result != 0) return make_error(os_error_text(errno));
    return {};
}

//! What a page needs to tell this job's rows from another table's: the batch as it was sent.
nlohmann::ordered_json generation_batch(GenerateRequest const& request) {
    nlohmann::ordered_json seqs = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < request.rows.size(); ++i) seqs.push_back(seq_of(request, i));
    return {{"template", request.templatePath}, {"outputDir", request.outputDir},
            {"outputFormat", request.outputFormat}, {"seqs", std::move(seqs)}, {"rows", request.rows}};
}

}  // namespace

CommandReply load_excel(CommandEnv const&, nlohmann::json const& args) {
    CommandArgs reader("load_excel", args);
    auto path = reader.string("path");
    if (!path) return path.take_error();
    auto header_row = reader.i32("headerRow");
    if (!header_row) return header_row.take_error();
    auto want_vars = reader.strings("wantVars");
    if (!want_vars) return want_vars.take_error();
    auto loaded = run_blocking([&] { return tesvane::load_excel(*path, *header_row, *want_vars); });
    if (!loaded) return loaded.take_error();
    auto data = std::move(loaded).value();
    if (!data) return data.take_error();
    return unless_out_of_memory([&]() -> CommandReply { return to_json(data.value()); });
}

CommandReply scan_template(CommandEnv const&, nlohmann::json const& args) {
    auto path = CommandArgs("scan_template", args).string("path");
    if (!path) return path.take_error();
    auto scanned = run_blocking([&] { return tesvane::scan_template(*path); });
    if (!scanned) return scanned.take_error();
    auto scan = std::move(scanned).value();
    if (!scan) return scan.take_error();
    return to_json(scan.value());
}

namespace {

//! start_generate once the running flag is claimed: the pause reset, the lookup and the job.
CommandReply run_claimed_generation(AppState const& state, EventSink& events, GenerateRequest const& request,
                                    GenerationEngines const& engines) {
    // Reset right after the claim, before the lookup: a pause that arrives during the lookup holds.
    state.gen_pause->store(false);
    std::error_code ignored;
    std::filesystem::remove(state.stop_marker, ignored);

    auto located = run_blocking(engines.locate);
    if (!located) return located.take_error();
    if (!located.value()) return make_error(k_libreoffice_missing);

    auto outcome = run_blocking([&] { return engines.run_job(events, state, *located.value(), request); });
    if (!outcome) return outcome.take_error();
    auto summary = std::move(outcome).value();
    if (!summary) return summary.take_error();
    // The summary has reached the page as "print-done".
    return null_reply();
}

}  // namespace

GenerationEngines system_generation_engines() {
    return {[] { return locate_libreoffice(); },
            [](EventSink& events, AppState const& state, LibreOfficeInstall const& install,
               GenerateRequest const& request) { return run_generate_job(events, state, install, request); }};
}

CommandReply start_generate(CommandEnv const& env, nlohmann::json const& args) {
    return start_generate_with(env, args, system_generation_engines());
}

CommandReply start_generate_with(CommandEnv const& env, nlohmann::json const& args, GenerationEngines const& engines) {
    AppState const& state = env.state;
    auto request = CommandArgs("start_generate", args).take("request", read_generate_request);
    if (!request) return request.take_error();
    if (request->rows.empty()) return make_error("没有可生成的数据行");
    if (is_blank(request->templatePath)) return make_error("请先选择模板文件");
    if (probe_path(request->templatePath) == PathKind::Missing)
        return make_error(fmt::format("模板不存在：{}", request->templatePath));

    bool idle = false;
    if (!state.gen_running->compare_exchange_strong(idle, true)) return make_error("已有任务在运行");
    RunningFlagGuard release(state.gen_running);
    JobTicket job(*state.jobs, job_kind::generate, generation_batch(request.value()));
    JobEvents events(events_of(env), *state.jobs, job.id(), true);
    CommandReply reply = run_claimed_generation(state, events, request.value(), engines);
    // The board knows the end before "print-done" goes out, so a page that sees the event and
    // asks finds the whole outcome.
    if (reply.ok()) job.finish(events.held_done());
    else job.finish(make_error(reply.error().message));
    events.release_done();
    return reply;
}

// Does not check whether a job runs; a pause sent while idle is cleared by the next start.
CommandReply pause_generate(CommandEnv const& env, nlohmann::json const&) {
    // The flag comes first: a running job pauses even when the marker cannot be written.
    env.state.gen_pause->exchange(true);
    TRY_STATUS(write_stop_marker(env.state.stop_marker));
    return null_reply();
}

}  // namespace tesvane
