#pragma once
// The one record of the job in progress (a generation or a print run): what it was started for,
// its progress so far and, once it has ended, its outcome. A page that loads while a job runs, or
// after one ended unseen, rebuilds its view from here.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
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
    //! Records a new job of `kind` (job_kind) started for `batch`; returns its id (1, 2, ...).
    std::uint64_t begin(std::string kind, nlohmann::ordered_json batch);
    //! Takes in one event of job `id` as it is sent ("print-progress" keeps each row's last state).
    void note_event(std::uint64_t id, std::string const& event, nlohmann::ordered_json const& payload);
    //! The job's end: its result (GenerateDone, PrintResult) or the text its command rejected with.
    void finish(std::uint64_t id, Result<nlohmann::ordered_json> outcome);
    //! A page has taken the end of job `id`; a later page is not handed it again.
    void hand_over(std::uint64_t id);
    //! Waits until job `id` is no longer running (it ended, or another job took its place).
    void wait_until_ended(std::uint64_t id);

    //! The job as JSON: id, kind, running, batch, rows, progress, result, error. Null when there
    //! is none, or when it ended and was handed over (unless `even_handed_over`).
    nlohmann::ordered_json snapshot(bool even_handed_over = false) const;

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
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_ended;
    std::optional<Job> m_job;
    std::uint64_t m_last_id = 0;
};

}  // namespace tesvane
