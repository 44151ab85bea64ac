#pragma once
// The job record as the commands keep it: the events of a job marked with its id and noted on the
// board, and get_job_state, through which a page that (re)loads finds the job in progress.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/dispatch.h"
#include "lib/job_board.h"

namespace tesvane {

//! Sends a job's events with its id as `jobId` and their number as `eventNo`, after the board has
//! noted them; a job sends from one thread, so its events go out in the order they are numbered.
//! With `hold_done` the closing "print-done" waits in here until the command has put the job's end
//! on the board.
class JobEvents final : public EventSink {
public:
    JobEvents(EventSink& out, JobBoard& board, std::uint64_t id, bool hold_done = false)
        : m_out(out), m_board(board), m_id(id), m_hold_done(hold_done) {}
    void emit(std::string const& name, nlohmann::ordered_json const& payload) override;
    //! The held "print-done" payload, null when none was sent.
    nlohmann::ordered_json const& held_done() const { return m_done; }
    //! Sends the held "print-done", if any; a failure to send is dropped like the job's own.
    void release_done();

private:
    EventSink& m_out;
    JobBoard& m_board;
    std::uint64_t m_id;
    bool m_hold_done;
    nlohmann::ordered_json m_done;
};

//! A job on the board from its claim to its end; a command that ends without telling the end
//! (an escaped fault) leaves the job ended with the runtime's bare words ("task panicked"): while
//! a fault unwinds, no exception is current yet to describe.
class JobTicket {
public:
    JobTicket(JobBoard& board, std::string kind, nlohmann::ordered_json batch);
    JobTicket(JobTicket const&) = delete;
    JobTicket& operator=(JobTicket const&) = delete;
    ~JobTicket();
    std::uint64_t id() const { return m_id; }
    void finish(Result<nlohmann::ordered_json> outcome);

private:
    JobBoard& m_board;
    std::uint64_t m_id;
    bool m_finished = false;
};

//! `get_job_state`: {generate, print}, each the kind's job in progress or the end of one no page
//! has taken yet, null for none. Optional arguments: `waitEnd` (a job id: answers once that job
//! has ended, with its end even when handed over, null when another job took its place) and
//! `handedOver` (a job id whose end the page has taken; answers null). Calls `reply` once, at
//! once or, for `waitEnd`, from the job's end.
void get_job_state(CommandEnv const& env, nlohmann::json const& args, ReplyFn reply);

}  // namespace tesvane
