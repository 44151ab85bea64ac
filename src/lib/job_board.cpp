#include "lib/job_board.h"

namespace tesvane {

using nlohmann::ordered_json;

std::uint64_t JobBoard::begin(std::string kind, ordered_json batch) {
    std::lock_guard lock(m_mutex);
    Job job;
    job.id = ++m_last_id;
    job.kind = kind;
    job.batch = std::move(batch);
    job.progress = nullptr;
    job.result = nullptr;
    job.error = nullptr;
    m_jobs[kind] = std::move(job);
    // A page waiting for the kind's last job is woken: that job is gone.
    m_ended.notify_all();
    return m_last_id;
}

JobBoard::Job* JobBoard::find(std::uint64_t id) {
    for (auto& [kind, job] : m_jobs)
        if (job.id == id) return &job;
    return nullptr;
}

void JobBoard::note_event(std::uint64_t id, std::string const& event, ordered_json const& payload) {
    std::lock_guard lock(m_mutex);
    Job* job = find(id);
    if (!job) return;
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
    auto [at, added] = job->row_index.try_emplace(row.seq, job->rows.size());
    if (added) job->rows.push_back(std::move(row));
    else job->rows[at->second] = std::move(row);
}

void JobBoard::finish(std::uint64_t id, Result<ordered_json> outcome) {
    {
        std::lock_guard lock(m_mutex);
        Job* job = find(id);
        if (!job || !job->running) return;
        job->running = false;
        if (outcome.ok()) job->result = std::move(outcome).value();
        else job->error = outcome.error().message;
    }
    m_ended.notify_all();
}

void JobBoard::hand_over(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    Job* job = find(id);
    if (job && !job->running) job->handed_over = true;
}

void JobBoard::wait_until_ended(std::uint64_t id) {
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [&] {
        Job* job = find(id);
        return !job || !job->running;
    });
}

ordered_json JobBoard::to_json(Job const& job) {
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
    return out;
}

ordered_json JobBoard::snapshot(std::string const& kind) const {
    std::lock_guard lock(m_mutex);
    auto it = m_jobs.find(kind);
    if (it == m_jobs.end() || it->second.handed_over) return nullptr;
    return to_json(it->second);
}

ordered_json JobBoard::snapshot_of(std::uint64_t id) const {
    std::lock_guard lock(m_mutex);
    for (auto const& [kind, job] : m_jobs)
        if (job.id == id) return to_json(job);
    return nullptr;
}

}  // namespace tesvane
