/*
 * Every public method takes the one mutex and works on a map holding the latest job of each kind;
 * the private helpers take no lock and rely on the caller holding it. A job runs from begin
 * through note_event to finish. Its id drops out of the map when its kind begins again, so late
 * calls for an old id change nothing. Answers are taken out under the lock and called after it is
 * released, because a callback that used the board again would otherwise lock a mutex its own
 * thread holds.
 */
#include "lib/job_board.h"

namespace tesvane {

using nlohmann::ordered_json;

std::uint64_t JobBoard::begin(std::string kind, ordered_json batch) {
    std::vector<EndAnswer> replaced;
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        Job job;
        job.id = id = ++m_last_id;
        job.kind = kind;
        job.batch = std::move(batch);
        job.progress = nullptr;
        job.result = nullptr;
        job.error = nullptr;
        // Must come before the new job is stored: the old id is read from the entry that is then
        // overwritten.
        if (auto old = m_jobs.find(kind); old != m_jobs.end()) replaced = take_waiters(old->second.id);
        m_jobs[kind] = std::move(job);
    }
    // A page waiting for the kind's last job hears that it is gone.
    for (auto& answer : replaced) answer(nullptr);
    return id;
}

std::vector<JobBoard::EndAnswer> JobBoard::take_waiters(std::uint64_t id) {
    std::vector<EndAnswer> taken;
    std::erase_if(m_waiters, [&](Waiter& w) {
        if (w.id != id) return false;
        taken.push_back(std::move(w.answer));
        return true;
    });
    return taken;
}

JobBoard::Job* JobBoard::find(std::uint64_t id) {
    for (auto& [kind, job] : m_jobs)
        if (job.id == id) return &job;
    return nullptr;
}

void JobBoard::note_event(std::uint64_t id, std::string const& event, ordered_json& payload) {
    std::lock_guard lock(m_mutex);
    Job* job = find(id);
    if (!job) return;
    job->events += 1;
    // Numbered before the copies below, so the stored result or progress carries the same eventNo
    // as the caller's payload.
    if (payload.is_object()) payload["eventNo"] = job->events;
    // This event fills the result but leaves the job running; only finish ends it.
    if (event == "print-done") {
        job->result = payload;
        return;
    }
    job->progress = payload;
    if (event != "print-progress" || !payload.is_object()) return;
    RowState row;
    row.seq = payload.value("seq", std::uint64_t{0});
    row.status = payload.value("status", "");
    row.outputPath = payload.contains("outputPath") ? payload["outputPath"] : ordered_json(nullptr);
    row.message = payload.value("message", "");
    // If seq 7 and then 9 report, they get indexes 0 and 1; a later event for 7 finds index 0 and
    // replaces that row in place.
    auto [at, added] = job->row_index.try_emplace(row.seq, job->rows.size());
    if (added) job->rows.push_back(std::move(row));
    else job->rows[at->second] = std::move(row);
}

void JobBoard::finish(std::uint64_t id, Result<ordered_json> outcome) {
    std::vector<EndAnswer> waiting;
    ordered_json end;
    {
        std::lock_guard lock(m_mutex);
        Job* job = find(id);
        // A second finish for the same job stops here, so the first outcome stands.
        if (!job || !job->running) return;
        job->running = false;
        if (outcome.ok()) job->result = std::move(outcome).value();
        else job->error = outcome.error().message;
        waiting = take_waiters(id);
        end = end_of(*job);
    }
    for (auto& answer : waiting) answer(end);
}

void JobBoard::hand_over(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    Job* job = find(id);
    if (job && !job->running) job->handed_over = true;
}

void JobBoard::when_ended(std::uint64_t id, EndAnswer answer) {
    ordered_json end;
    {
        std::lock_guard lock(m_mutex);
        Job* job = find(id);
        // The check and the registration share one lock, so finish cannot end the job between them
        // and leave this answer uncalled.
        if (job && job->running) {
            m_waiters.push_back(Waiter{id, std::move(answer)});
            return;
        }
        if (job) end = end_of(*job);
    }
    answer(std::move(end));
}

ordered_json JobBoard::end_of(Job const& job) {
    ordered_json out;
    out["id"] = job.id;
    out["kind"] = job.kind;
    out["running"] = job.running;
    out["result"] = job.result;
    out["error"] = job.error;
    return out;
}

ordered_json JobBoard::to_json(Job const& job) {
    // Made an array up front so that a job without rows gives [] and not null.
    ordered_json rows = ordered_json::array();
    for (auto const& row : job.rows)
        rows.push_back({{"seq", row.seq}, {"status", row.status}, {"outputPath", row.outputPath}, {"message", row.message}});
    ordered_json out;
    out["id"] = job.id;
    out["kind"] = job.kind;
    out["running"] = job.running;
    out["batch"] = job.batch;
    out["rows"] = std::move(rows);
    out["progress"] = job.progress;
    out["result"] = job.result;
    out["error"] = job.error;
    out["eventNo"] = job.events;
    return out;
}

ordered_json JobBoard::snapshot(std::string const& kind) const {
    std::lock_guard lock(m_mutex);
    auto it = m_jobs.find(kind);
    if (it == m_jobs.end() || it->second.handed_over) return nullptr;
    return to_json(it->second);
}

}  // namespace tesvane
