#pragma once
// The record of the jobs in progress, one generation and one print run at most: what each was
// started for, its progress so far and, once it has ended, its outcome. A page that loads while a
// job runs, or after one ended unseen, rebuilds its view from here.

#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/result.h"

namespace tesvane {

namespace job_kind {
inline constexpr char const* generate = "generate";
inline constexpr char const* print = "print";
}  // namespace job_kind

class JobBoard {
public:
    //! Records a new job of `kind` (job_kind) started for `batch`, in place of the kind's last
    //! one; returns its id (1, 2, ... across both kinds).
    std::uint64_t begin(std::string kind, nlohmann::ordered_json batch);
    //! Takes in one event of job `id` as it is sent ("print-progress" keeps each row's last state)
    //! and numbers it: an object payload gets `eventNo`, 1, 2, ... per job, which a record names
    //! as the last it holds. The job's events must go out in that order.
    void note_event(std::uint64_t id, std::string const& event, nlohmann::ordered_json& payload);
    //! The job's end: its result (GenerateDone, PrintResult) or the text its command rejected with.
    void finish(std::uint64_t id, Result<nlohmann::ordered_json> outcome);
    //! A page has taken the end of job `id`; a later page is not handed it again.
    void hand_over(std::uint64_t id);

    using EndAnswer = std::function<void(nlohmann::ordered_json end)>;
    //! Calls `answer` once job `id` is no longer running, with its end (id, kind, running, result,
    //! error), or with null when another job took its place or there is no such job; at once when
    //! that is so already. Nothing waits meanwhile: the call comes from the job's finish or begin.
    void when_ended(std::uint64_t id, EndAnswer answer);

    //! The kind's job as JSON: id, kind, running, batch, rows, progress, result, error, eventNo.
    //! Null when there is none, or when it ended and was handed over.
    nlohmann::ordered_json snapshot(std::string const& kind) const;

private:
    struct RowState {
        std::uint64_t seq = 0;
        std::string status;
        nlohmann::ordered_json outputPath;
        std::string message;
    };
    struct Job {
        std::uint64_t id = 0;
        std::string kind;
        bool running = true;
        bool handed_over = false;
        nlohmann::ordered_json batch;
        std::vector<RowState> rows;  //!< in the order the rows first reported
        std::unordered_map<std::uint64_t, std::size_t> row_index;
        nlohmann::ordered_json progress;  //!< the latest progress event's payload
        nlohmann::ordered_json result;
        nlohmann::ordered_json error;
        std::uint64_t events = 0;  //!< events noted so far
    };
    struct Waiter {
        std::uint64_t id = 0;
        EndAnswer answer;
    };

    Job* find(std::uint64_t id);
    static nlohmann::ordered_json to_json(Job const& job);
    static nlohmann::ordered_json end_of(Job const& job);
    //! Takes out the waiters of job `id`; they are answered once the lock is let go.
    std::vector<EndAnswer> take_waiters(std::uint64_t id);

    mutable std::mutex m_mutex;
    std::map<std::string, Job> m_jobs;  //!< by kind
    std::vector<Waiter> m_waiters;       //!< pages waiting for a running job's end
    std::uint64_t m_last_id = 0;
};

}  // namespace tesvane
