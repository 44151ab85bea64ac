#include "lib/job_board.h"

namespace tesvane {

using nlohmann::ordered_json;

std::uint64_t JobBoard::begin(std::string kind, ordered_json batch) {
    std::lock_guard lock(m_mutex);
    Job job;
    job.id = ++m_last_id;
    job.kind = std::move(kind);
    job.batch = std::move(batch);
    job.progress = nullptr;
    job.result = nullptr;
    job.error = nullptr;
    m_job = std::move(job);
    // A page waiting for the job before it was replaced is woken: that job is gone.
    m_ended.notify_all();
    return m_last_id;
}

void JobBoard::note_event(std::uint64_t id, std::string const& event, ordered_json const& payload) {
    std::lock_guard lock(m_mutex);
    if (!m_job || m_job->id != id) return;
    if (event == "print-done") {
        m_job->result = payload;
        return;
    }
    m_job->progress = payload;
    if (event != "print-progress" || !payload.is_object()) return;
    RowState row;
    row.seq = payload.value("seq", std::uint64_t{0});
    row.status = payload.value("status", "");
    row.outputPath = payload.contains("outputPath") ? payload["outputPath"] : ordered_json(nullptr);
    row.message = payload.value("message", "");
    auto [at, added] = m_job->row_index.try_emplace(row.seq, m_job->rows.size());
    if (added) m_job->rows.push_back(std::move(row));
    else m_job->rows[at->second] = std::move(row);
}

void JobBoard::finish(std::uint64_t id, Result<ordered_json> outcome) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_job || m_job->id != id || !m_job->running) return;
        m_job->running = false;
        if (outcome.ok()) m_job->result = std::move(outcome).value();
        else m_job->error = outcome.error().message;
    }
    m_ended.notify_all();
}

void JobBoard::hand_over(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    if (m_job && m_job->id == id && !m_job->running) m_job->handed_over = true;
}

void JobBoard::wait_until_ended(std::uint64_t id) {
    std::unique_lock lock(m_mutex);
    m_ended.wait(lock, [&] { return !m_job || m_job->id != id || !m_job->running; });
}

ordered_json JobBoard::snapshot(bool even_handed_over) const {
    std::lock_guard lock(m_mutex);
    if (!m_job || (m_job->handed_over && !even_handed_over)) return nullptr;
    Job const& job = *m_job;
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

}  // namespace tesvane
