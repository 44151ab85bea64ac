#include "generation/generate_batch.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>

#include "generation/output_format.h"
#include "generation/output_names.h"
#include "lib/log.h"
#include "lo/fodt_text.h"
#include "lo/template_cache.h"
#include "platform/temp_folder.h"

namespace tesvane {

namespace fs = std::filesystem;

// A missing or zero entry falls back to the 1-based position: three rows with seqs {7, 0} get 7, 2
// and 3.
std::uint64_t seq_of(GenerateRequest const& request, size_t index) {
    if (index < request.seqs.size() && request.seqs[index] != 0) return request.seqs[index];
    return index + 1;
}

namespace {

// Two rows with one number would share one .fodt and one output, and one of them would be lost.
Status check_distinct_seqs(GenerateRequest const& request) {
    // The effective numbers are compared, not the raw list, because a fallback can hit a given
    // number: two rows with seqs {2} both come to 2 and are refused.
    std::set<std::uint64_t> seen;
    for (size_t i = 0; i < request.rows.size(); ++i) {
        std::uint64_t seq = seq_of(request, i);
        if (!seen.insert(seq).second) return make_error(fmt::format("行号重复：{}", seq));
    }
    return {};
}

// The pid keeps separate processes apart. Jobs within one process resolve to the same folder
// unless work_dir is set, and each job empties the folder at its start.
Result<fs::path> work_folder(GenerateEnv const& env) {
    if (!env.work_dir.empty()) return env.work_dir;
    auto temp = private_temp_dir();
    if (!temp) return temp.take_error();
    return temp.value() / fmt::format("tesvane_lo_{}", ::getpid());
}

// LibreOffice's temporary files in an output folder that are older than this were left by a run
// that was killed; another run's own are younger.
constexpr auto k_left_temp_file_age = std::chrono::minutes(1);

std::string stem_of(GenerateRequest const& request, size_t index, OutputFormat format) {
    std::uint64_t seq = seq_of(request, index);
    return output_stem(seq, name_value_of(request.rows[index], request.nameColumn, seq), format.ext);
}

fs::path output_of(GenerateRequest const& request, std::string const& stem, OutputFormat format) {
    return fs::path(request.outputDir) / (stem + "." + std::string(format.ext));
}

// The skip test of the row loop: with overwriting off, a complete output is kept.
// A cut-short file from a full disk or a killed run is no output: the row is made again.
bool keeps_its_output(GenerateEnv& env, GenerateRequest const& request, fs::path const& output) {
    return !request.overwrite && env.files.delivered(output);
}

// Only a row that must be written needs a folder that takes a file: a read-only folder whose
// rows are all there, with overwriting off, is skipped through.
bool some_row_must_be_written(GenerateEnv& env, GenerateRequest const& request, OutputFormat format) {
    for (size_t i = 0; i < request.rows.size(); ++i) {
        if (!keeps_its_output(env, request, output_of(request, stem_of(request, i, format), format))) return true;
    }
    return false;
}

// Whatever the folder held is deleted first, so a configured work_dir must hold nothing worth
// keeping. create_directories resets ec, so the verdict rests on the creation and on the path
// being a folder, not on the removal.
Status make_work_folder(fs::path const& work) {
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    if (ec || !fs::is_directory(work, ec)) return make_error("创建工作目录失败");
    return {};
}

class RowPreparation {
public:
    RowPreparation(GenerateEnv& env, AppState const& state, GenerateRequest const& request, std::string const& xml,
                   OutputFormat format, fs::path const& work, GenerateCounters& counters)
        : m_env(env), m_state(state), m_request(request), m_xml(xml), m_format(format), m_work(work),
          m_counters(counters) {}

    //! True when the loop stopped early for a pause.
    bool run(std::vector<ConversionTask>& tasks) {
        for (size_t i = 0; i < m_request.rows.size(); ++i) {
            // The flag is read before each row, so a pause never cuts a row in half. Rows queued
            // so far stay in tasks and the caller still hands them on.
            if (m_state.gen_pause->load()) return true;
            prepare(i, tasks);
        }
        return false;
    }

private:
    // The figures are read from the counters at the moment of the call, so the row's counter must
    // be raised before sending; otherwise the event would lag one row behind.
    void send(std::uint64_t seq, std::string_view status, std::optional<std::string> output, std::string message) {
        report_progress(m_env.events, make_progress(seq, status, std::move(output), std::move(message), m_counters,
                                                    m_request.rows.size()));
    }

    void prepare(size_t index, std::vector<ConversionTask>& tasks) {
        auto const& row = m_request.rows[index];
        std::uint64_t seq = seq_of(m_request, index);
        std::string stem = stem_of(m_request, index, m_format);
        fs::path output = output_of(m_request, stem, m_format);
        if (keeps_its_output(m_env, m_request, output)) {
            m_counters.skipped += 1;
            send(seq, row_status::skipped, output.string(), "已存在，跳过");
            return;
        }
        std::string text = fill_row(m_xml, m_request.varMap, row, seq);
        fs::path fodt = m_work / (stem + ".fodt");
        auto written = write_file(fodt, text);
        if (!written) {
            m_counters.failed += 1;
            send(seq, row_status::failed, std::nullopt, fmt::format("写入中间文件失败：{}", written.error().message));
            return;
        }
        tasks.push_back(ConversionTask{std::move(fodt), seq, std::move(output)});
    }

    GenerateEnv& m_env;
    AppState const& m_state;
    GenerateRequest const& m_request;
    std::string const& m_xml;
    OutputFormat m_format;
    fs::path const& m_work;
    GenerateCounters& m_counters;
};

// Word export repeats the text of an input field (how a Word content control comes in), so Word
// rows get every such field's content as plain text; the PDF shows the fields right.
std::string template_for_rows(std::string const& xml, OutputFormat format) {
    if (format.ext != "docx") return xml;
    return inline_text_inputs(xml);
}

std::string join_names(std::vector<std::string> const& names) {
    std::string out;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += "、";
        out += names[i];
    }
    return out;
}

}  // namespace

// The value is looked up once per mapping and shared by all its tokens: with the row {"x", "y"}, a
// mapping of column 1 with two tokens puts "y" in both places. All fills go to fill_placeholders
// in a single call.
std::string fill_row(std::string_view template_xml, std::vector<VarMappingInput> const& mappings,
                     std::vector<std::string> const& row, std::uint64_t seq) {
    std::vector<std::string> values;
    values.reserve(mappings.size());
    for (auto const& mapping : mappings) values.push_back(mapped_value_of(row, mapping.columnIndex, seq));
    std::vector<PlaceholderFill> fills;
    for (size_t i = 0; i < mappings.size(); ++i)
        for (auto const& token : mappings[i].tokens) fills.push_back({token, values[i]});
    return fill_placeholders(template_xml, fills).xml;
}

// One token found is enough for a variable to count as present. any_of is false on an empty range,
// which is why a mapping without tokens is reported.
std::vector<std::string> missing_variables(std::vector<VarMappingInput> const& mappings, std::string_view template_xml) {
    std::vector<std::string> missing;
    for (auto const& mapping : mappings) {
        bool found = std::any_of(mapping.tokens.begin(), mapping.tokens.end(),
                                 [&](std::string const& token) { return count_placeholder(template_xml, token) > 0; });
        if (!found) missing.push_back(mapping.name);
    }
    return missing;
}

Result<GenerateDone> generate_batch(GenerateEnv& env, AppState const& state, GenerateRequest const& request,
                                    fs::path const& soffice, fs::path const& profile_dir) {
    TRY_STATUS(check_distinct_seqs(request));
    std::error_code ec;
    fs::remove(state.stop_marker, ec);

    fs::create_directories(request.outputDir, ec);
    if (ec || !fs::is_directory(request.outputDir, ec)) return make_error(fmt::format("创建输出目录失败：{}", request.outputDir));
    OutputFormat format = normalize_output_format(request.outputFormat);
    // A folder that exists but takes no file (read-only, immutable, another owner's) would
    // otherwise fail every row with LibreOffice's raw store error. The cheap probe first: the
    // rows' files are looked at only when the folder takes none.
    auto probe = probe_folder_write(request.outputDir);
    if (!probe && some_row_must_be_written(env, request, format)) {
        return make_error(unwritable_output_text(request.outputDir, probe.error().message));
    }
    // Aged by the folder's own clock (the probe's write time), which on a share is not this machine's.
    if (probe) env.files.remove_temp_files(request.outputDir, fs::file_time_type::min(), probe.value() - k_left_temp_file_age);

    fs::path data_folder = env.data_folder.empty() ? data_dir() : env.data_folder;
    auto fodt = template_to_fodt(soffice, profile_dir, request.templatePath, data_folder / "template_cache", env.launcher);
    if (!fodt) return fodt.take_error();
    std::vector<std::string> missing = missing_variables(request.varMap, fodt->xml);
    std::string const xml = template_for_rows(fodt->xml, format);

    auto work = work_folder(env);
    if (!work) return make_error("创建工作目录失败");
    TRY_STATUS(make_work_folder(work.value()));

    std::uint64_t workers = std::clamp<std::uint64_t>(request.concurrency, 1, MAX_CONVERTERS);
    RollingJob job;
    job.soffice = soffice;
    job.profiles = worker_profile_dirs(profile_dir, 0, static_cast<std::uint32_t>(workers));
    job.convert_to = std::string(format.convert_to);
    job.total = request.rows.size();
    log_info(fmt::format("并发生成：{} 个 LibreOffice 实例滚动转档（每实例一次领 {} 个文件，转完立刻领下一批）", workers,
                         FILES_PER_BATCH));

    GenerateCounters counters;
    std::vector<ConversionTask> tasks;
    bool stopped_early = RowPreparation(env, state, request, xml, format, work.value(), counters).run(tasks);

    std::string message;
    if (!tasks.empty()) {
        RollingEnv rolling{env.events, env.launcher, env.files, env.clock, *state.print_child_pids, *state.gen_pause};
        rolling.wait_group = env.wait_group;
        if (auto abort = convert_rolling(rolling, job, std::move(tasks), counters)) message = std::move(*abort);
    }

    bool pause_seen = state.gen_pause->load() || stopped_early || fs::exists(state.stop_marker, ec);
    // A pause that came after the last row was done leaves a complete run complete.
    bool cancelled = pause_seen && counters.current() < request.rows.size();

    fs::remove_all(work.value(), ec);

    if (message.empty() && !missing.empty())
        message = fmt::format("提示：模板里没有找到 {}，这些变量被跳过", join_names(missing));

    GenerateDone done;
    done.processed = counters.processed;
    done.failed = counters.failed;
    done.skipped = counters.skipped;
    done.total = request.rows.size();
    done.cancelled = cancelled;
    done.outputDir = request.outputDir;
    done.message = std::move(message);
    return done;
}

// Fills in the real launcher, file probe, clock and default folders; env lives on this stack frame
// for the whole call.
Result<GenerateDone> generate_batch(EventSink& events, AppState const& state, GenerateRequest const& request,
                                    fs::path const& soffice, fs::path const& profile_dir) {
    GenerateEnv env{events};
    return generate_batch(env, state, request, soffice, profile_dir);
}

// The event goes out on failure too, so a listener isn't left waiting. It then carries an empty
// outputDir and message as well as zeros; the reason is only in the returned result.
Result<GenerateDone> run_generate_job(GenerateEnv& env, AppState const& state, LibreOfficeInstall const& install,
                                      GenerateRequest const& request) {
    auto result = generate_batch(env, state, request, install.soffice, install.profile_dir);
    GenerateDone payload = result.ok() ? result.value() : GenerateDone{};
    try {
        env.events.emit("print-done", to_json(payload));
    } catch (std::exception const&) {
        // The page may be gone; the command still gets the result.
    }
    return result;
}

Result<GenerateDone> run_generate_job(EventSink& events, AppState const& state, LibreOfficeInstall const& install,
                                      GenerateRequest const& request) {
    GenerateEnv env{events};
    return run_generate_job(env, state, install, request);
}

}  // namespace tesvane
