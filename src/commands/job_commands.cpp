#include "commands/job_commands.h"

#include "commands/args.h"
#include "commands/blocking_pool.h"
#include "lib/json_read.h"

namespace tesvane {

using nlohmann::ordered_json;

void JobEvents::emit(std::string const& name, ordered_json const& payload) {
    ordered_json marked = payload;
    if (marked.is_object()) marked["jobId"] = m_id;
    m_board.note_event(m_id, name, marked);
    if (m_hold_done && name == "print-done") {
        m_done = std::move(marked);
        return;
    }
    m_out.emit(name, marked);
}

void JobEvents::release_done() {
    if (m_done.is_null()) return;
    try {
        m_out.emit("print-done", m_done);
    } catch (std::exception const&) {
        // The page may be gone; the board keeps the end for the next one.
    }
    m_done = nullptr;
}

JobTicket::JobTicket(JobBoard& board, std::string kind, ordered_json batch)
    : m_board(board), m_id(board.begin(std::move(kind), std::move(batch))) {}

JobTicket::~JobTicket() {
    if (!m_finished) m_board.finish(m_id, make_error(describe_task_failure(std::current_exception())));
}

void JobTicket::finish(Result<ordered_json> outcome) {
    m_finished = true;
    m_board.finish(m_id, std::move(outcome));
}

namespace {

//! An optional job id argument; absent reads as nothing.
Result<std::optional<std::uint64_t>> optional_id(CommandArgs const& reader, nlohmann::json const& args, char const* key) {
    if (!args.is_object() || !args.contains(key) || args[key].is_null()) return std::optional<std::uint64_t>();
    auto id = reader.take(key, json_read::read_u64);
    if (!id) return id.take_error();
    return std::optional<std::uint64_t>(id.value());
}

//! Adds what a running job was asked to do that the page can no longer see: a pause, a stop.
//! The number of the last event the record holds stays the last member.
ordered_json with_requests(AppState const& state, ordered_json record) {
    if (record.is_null()) return record;
    bool running = record["running"] == true;
    ordered_json covered = std::move(record["eventNo"]);
    record.erase("eventNo");
    record["pausing"] = running && record["kind"] == job_kind::generate && state.gen_pause->load();
    record["stopping"] = running && record["kind"] == job_kind::print && state.print_stop->load();
    record["eventNo"] = std::move(covered);
    return record;
}

}  // namespace

void get_job_state(CommandEnv const& env, nlohmann::json const& args, ReplyFn reply) {
    AppState const& state = env.state;
    CommandArgs reader("get_job_state", args);
    auto wait_end = optional_id(reader, args, "waitEnd");
    if (!wait_end) return reply(wait_end.take_error());
    auto handed = optional_id(reader, args, "handedOver");
    if (!handed) return reply(handed.take_error());

    if (*handed) {
        state.jobs->hand_over(**handed);
        return reply(ordered_json(nullptr));
    }
    if (*wait_end) {
        // Answered from the job's end; no thread waits for it.
        state.jobs->when_ended(**wait_end, [reply](ordered_json end) { reply(std::move(end)); });
        return;
    }
    reply(ordered_json{{job_kind::generate, with_requests(state, state.jobs->snapshot(job_kind::generate))},
                       {job_kind::print, with_requests(state, state.jobs->snapshot(job_kind::print))}});
}

}  // namespace tesvane
