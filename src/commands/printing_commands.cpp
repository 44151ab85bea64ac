/*
 * Runs a print batch as a job on the board and lets a second call stop it while it runs.
 * print_pdfs reads its arguments, picks an engine, claims the `printing` flag, resets what an
 * earlier run left in the shared state, then runs the job and records its end. stop_print works
 * from another pool thread through that same AppState: a counter and a flag carry the stop, and
 * copies of the child pids and purge request tell it what to act on.
 */
#include "commands/printing_commands.h"

#include <fmt/format.h>

#include "commands/args.h"
#include "commands/blocking_pool.h"
#include "commands/engine_commands.h"
#include "commands/job_commands.h"
#include "commands/reply.h"
#include "lib/json_read.h"
#include "lib/log.h"
#include "lib/settings_store.h"
#include "printing/print_engine.h"
#include "printing/printers.h"
#include "printing/stop_print.h"

namespace tesvane {

namespace {

using json_read::Json;

// Takes an object or a two-element array: {"seq":3,"path":"a.pdf"} and [3,"a.pdf"] give the same
// item. Both fields must be present before either is type-checked, so an object with a bad seq and
// no path reports the missing path.
Result<PrintItem> read_print_item(Json const& value) {
    Json const* seq = nullptr;
    Json const* path = nullptr;
    if (value.is_object()) {
        auto s = value.find("seq");
        if (s == value.end()) return json_read::missing_field("seq");
        auto p = value.find("path");
        if (p == value.end()) return json_read::missing_field("path");
        seq = &*s;
        path = &*p;
    } else if (value.is_array()) {
        // The length is settled before indexing, since a const JSON array does not check its
        // bounds.
        if (value.size() < 2) return json_read::invalid_length(value.size(), "struct PrintItem with 2 elements");
        if (value.size() > 2) return json_read::invalid_length(value.size(), "fewer elements in array");
        seq = &value[0];
        path = &value[1];
    } else {
        return json_read::invalid_type(value, "struct PrintItem");
    }
    auto seq_value = json_read::read_i32(*seq);
    if (!seq_value) return seq_value.take_error();
    auto path_value = json_read::read_string(*path);
    if (!path_value) return path_value.take_error();
    return PrintItem{seq_value.value(), std::move(path_value).value()};
}

//! What a page needs to tell this run's rows from another table's: the items and the printer.
nlohmann::ordered_json print_batch(std::vector<PrintItem> const& items, std::string const& printer) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (auto const& item : items) list.push_back({{"seq", item.seq}, {"path", item.path}});
    return {{"printer", printer}, {"items", std::move(list)}};
}

//! Stores the row a later run of the batch `key` starts from, as the run goes, so that an end
//! no page sees (a closed window, a crash, a kill) does not lose it. Row 0: nothing left, no key.
ResumeRowSink resume_row_keeper(AppState const& state, std::optional<std::string> const& key) {
    // Without a key there is nothing to file a row under, so the sink stays an empty function.
    if (!key || key->empty()) return {};
    return [db = state.settings_db, key = *key](std::int32_t row) {
        auto guard = db->lock_ignoring_poison();
        auto stored = store_print_resume(guard->db, row, row > 0 ? key : std::string());
        // A failed save is only logged, so it does not end the print run.
        if (!stored) log_warn(fmt::format("保存续打位置失败：{}", stored.error().message));
    };
}

}  // namespace

// The first bad element fails the whole list, so no part of a batch gets printed.
Result<std::vector<PrintItem>> read_print_items(Json const& value) {
    if (!value.is_array()) return json_read::invalid_type(value, "a sequence");
    std::vector<PrintItem> items;
    items.reserve(value.size());
    for (auto const& element : value) {
        auto item = read_print_item(element);
        if (!item) return item.take_error();
        items.push_back(std::move(item).value());
    }
    return items;
}

CommandReply print_pdfs(CommandEnv const& env, nlohmann::json const& args) {
    AppState const& state = env.state;
    // Stops from here on belong to this call, those during the component choice included.
    std::uint64_t stops_on_arrival = state.print_stop_count->load();

    CommandArgs reader("print_pdfs", args);
    auto items = reader.take("items", read_print_items);
    if (!items) return items.take_error();
    auto printer = reader.string("printer");
    if (!printer) return printer.take_error();
    auto resume_key = reader.optional_string("resumeKey");
    if (!resume_key) return resume_key.take_error();

    // Must precede the engine choice, which reads the first item's path.
    if (items->empty()) return make_error("没有可打印的 PDF。");
    if (state.gen_running->load()) return make_error("正在生成，等生成结束再打印。");
    std::string configured = configured_print_component(state);
    auto engine = choose_print_engine(resource_folder(env), configured, is_pdf_mode_path(items->front().path));
    if (!engine) return engine.take_error();

    bool idle = false;
    // Claimed in one atomic step, so of two simultaneous calls only one goes on. The guard is made
    // after the claim succeeds, leaving a refused call no hold on the other run's flag.
    if (!state.printing->compare_exchange_strong(idle, true)) return make_error("正在打印，请等这一批送完。");
    RunningFlagGuard release(state.printing);

    auto cache = cached_printers(state);
    // Clear first, compare second. If the count was 4 on arrival and a stop during the engine
    // choice made it 5, the clear wipes that stop's flag and the comparison sets it again. A stop
    // arriving after the clear is kept either way.
    state.print_stop->store(false);
    if (state.print_stop_count->load() != stops_on_arrival) state.print_stop->store(true);
    // Reset only once the claim is held; earlier, this would wipe the records of a run still in
    // progress.
    state.purge_request->with([](auto& request) { request.reset(); });
    state.withdrawn_docs->with([](auto& docs) { docs.clear(); });

    JobTicket job(*state.jobs, job_kind::print, print_batch(items.value(), printer.value()));
    JobEvents events(events_of(env), *state.jobs, job.id());
    // A lambda, so that its early returns still pass through job.finish below.
    CommandReply reply = [&]() -> CommandReply {
        auto outcome = run_blocking(
            [&] {
                return run_print_job(events, printer.value(), items.value(), engine.value(), cache, state,
                                     resume_row_keeper(state, resume_key.value()));
            });
        // Two layers of failure: the outer one is an escaped exception and gets a prefix, the
        // inner one is the job's own error and is passed on unchanged.
        if (!outcome) return make_error(fmt::format("打印任务异常结束：{}", outcome.error().message));
        auto result = std::move(outcome).value();
        if (!result) return result.take_error();
        return to_json(result.value());
    }();
    job.finish(reply.ok() ? Result<nlohmann::ordered_json>(reply.value()) : make_error(reply.error().message));
    return reply;
}

// With nothing printing, the flag stays set until the next print_pdfs clears it. That run's
// arrival count already includes this stop, so it starts unstopped.
CommandReply stop_print(CommandEnv const& env, nlohmann::json const&) {
    AppState const& state = env.state;
    // Counted before the flag is set: a print_pdfs that has just cleared the flag sees the count
    // move and starts its run stopped.
    state.print_stop_count->fetch_add(1);
    state.print_stop->store(true);
    auto child_pids = state.print_child_pids->copy();
    auto request = state.purge_request->copy();
    auto stopped = run_blocking([&] { run_stop_print(child_pids, request, state.purge_lock, state.withdrawn_docs); });
    if (!stopped) return make_error(fmt::format("停止打印失败：{}", stopped.error().message));
    return null_reply();
}

}  // namespace tesvane
