#include "printing/print_job.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "lib/log.h"
#include "lib/unicode_text.h"
#include "lo/pdf_print_runner.h"
#include "lo/runner.h"
#include "printing/print_queue.h"
#include "printing/print_target.h"
#include "printing/printers.h"

namespace tesvane {

nlohmann::ordered_json to_json(PrintJobProgress const& p) {
    return {{"seq", p.seq},         {"seqEnd", p.seqEnd}, {"phase", p.phase},   {"ok", p.ok},
            {"current", p.current}, {"total", p.total},   {"queued", p.queued}, {"stalled", p.stalled}};
}

nlohmann::ordered_json to_json(PrintResult const& r) {
    return {{"printer", r.printer}, {"total", r.total},     {"printed", r.printed},     {"missing", r.missing},
            {"failed", r.failed},   {"stopped", r.stopped}, {"lastSeq", r.lastSeq},     {"resumeSeq", r.resumeSeq},
            {"message", r.message},
            {"notWithdrawn", {{"count", r.notWithdrawn.count}, {"reason", r.notWithdrawn.reason}}}};
}

PrintJobServices system_print_services(decltype(PrintJobServices::print_chunk) print_chunk) {
    PrintJobServices services;
    services.list_printers = list_system_printers;
    services.count_queued_jobs = count_queued_jobs;
    services.newest_queued_job = newest_queued_job;
    services.purge_print_jobs = purge_print_jobs;
    services.print_chunk = std::move(print_chunk);
    services.now = [] { return std::chrono::steady_clock::now(); };
    services.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    return services;
}

namespace {

struct SentDoc {
    std::int32_t seq = 0;
    std::string name;
    SentJob job;  //!< what the component told of its spooler job
    //! The spooler's newest job id read before this file's chunk was handed over; absent when
    //! the queue could not be read then.
    std::optional<std::uint32_t> newest_before;
};

//! A floor no spooler job id passes (CUPS ids stay below 2^31): a job without an id whose chunk
//! came after an unreadable queue cannot be told from an older one, so it is never taken.
constexpr std::uint32_t k_no_job_is_newer = 0x7fffffff;

struct KeptItem {
    std::int32_t seq = 0;
    std::filesystem::path path;
    bool printed = false;  //!< the spooler took it: its runner call succeeded, or lp answered its job id
};

// A file whose size cannot be read, for whatever reason, counts as missing, and so does an empty
// one. Neither reaches the print component.
bool is_missing(std::string const& path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    return ec || size == 0;
}

//! The document name the queue shows for a file: its last path component, repaired.
std::optional<std::string> document_name(std::filesystem::path const& path) {
    // A path that ends in a separator has an empty last component; it gets no name and so no entry
    // in the purge lists.
    auto name = path.filename();
    if (name.empty()) return std::nullopt;
    return repair_utf8(name.string());
}

class PrintRun {
public:
    PrintRun(EventSink& events, std::vector<PrintItem> const& items, AppState const& state,
             PrintJobServices const& services)
        : m_events(events), m_items(items), m_state(state), m_services(services) {}

    Result<PrintResult> run(std::string const& printer, std::optional<std::vector<PrinterInfo>> const& cache) {
        auto target = resolve_print_target(printer, cache, m_services.list_printers);
        if (!target.ok()) return target.take_error();
        m_target = std::move(target.value());
        partition();
        auto result = send_all();
        if (result.ok()) keep_resume_row(row_to_resume_from(result.value()));
        return result;
    }

private:
    Result<PrintResult> send_all() {
        for (std::size_t begin = 0; begin < m_kept.size(); begin += PRINT_CHUNK_FILES) {
            if (stop_requested()) return stopped();
            std::size_t end = std::min(m_kept.size(), begin + PRINT_CHUNK_FILES);
            if (!wait_for_room(begin, end)) return stopped();
            if (!send_chunk(begin, end)) return stopped();
        }
        // A stop that came in during the last chunk still withdraws what is queued.
        if (stop_requested()) {
            auto withdrawn = purge_and_collect();
            if (any_sent_withdrawn(withdrawn)) return finish(true, resume_after_stop(withdrawn));
        }
        if (m_printed == 0) {
            if (!m_first_error.empty()) return make_error(fmt::format("打印失败：{}", m_first_error));
            return make_error("没有可打印的 PDF。");
        }
        return finish(false, m_first_failed);
    }

    bool stop_requested() const { return m_state.print_stop->load(); }

    void partition() {
        for (auto const& item : m_items) {
            if (is_missing(item.path)) {
                ++m_missing;
                // Row 0 stands for "none yet" here and in m_first_failed, so both rely on real
                // rows being above 0.
                if (m_first_missing == 0) m_first_missing = item.seq;
            } else {
                m_kept.push_back({item.seq, item.path, false});
            }
        }
    }

    void emit(std::size_t begin, std::size_t end, std::string phase, bool ok, std::uint64_t queued, bool stalled) {
        // Needs begin < end. The progress figure counts missing files as done: with 10 items, 2 of
        // them missing, it reads 2 while the first chunk is sent and 7 after it.
        PrintJobProgress p{m_kept[begin].seq, m_kept[end - 1].seq, std::move(phase), ok, m_missing + m_finished,
                           m_items.size(), queued, stalled};
        try {
            m_events.emit("print-job-progress", to_json(p));
        } catch (...) {
            // A failed delivery to the page does not stop the print run.
        }
    }

    //! False when a stop came in while waiting.
    bool wait_for_room(std::size_t begin, std::size_t end) {
        // Stays empty until the first reading, so that reading always counts as a change and
        // cannot start the stall clock.
        std::optional<std::uint64_t> previous;
        std::optional<std::chrono::steady_clock::time_point> stall_start;
        while (true) {
            if (stop_requested()) return false;
            auto count = m_services.count_queued_jobs(m_target.name);
            if (!count.ok()) {
                log_warn(fmt::format("读打印机队列失败（按空处理）：{}", count.error().message));
                // An unreadable queue must not block the batch, so the chunk goes out as if there
                // were room.
                return true;
            }
            // Five unfinished jobs let the next chunk go, six hold it back.
            if (count.value() < QUEUE_SEND_LIMIT) return true;
            bool stalled = false;
            if (previous != count.value()) {
                // Any change in the count, up or down, shows that the queue is alive and restarts
                // the stall measurement.
                stall_start.reset();
            } else {
                // The clock starts at the second equal reading, so "stalled" turns true at the
                // first poll 60 s or more after that one. It is only reported; the loop goes on
                // waiting until there is room or a stop.
                if (!stall_start) stall_start = m_services.now();
                stalled = m_services.now() - *stall_start >= QUEUE_STALL_SECS;
            }
            emit(begin, end, "waiting", false, count.value(), stalled);
            m_services.sleep(QUEUE_POLL_INTERVAL);
            previous = count.value();
        }
    }

    //! False when the runner failed because of a stop.
    bool send_chunk(std::size_t begin, std::size_t end) {
        std::vector<std::filesystem::path> files;
        std::vector<std::optional<std::size_t>> sent_index;  // per file of the chunk, its entry in m_sent
        auto newest = newest_job_before_chunk();
        for (std::size_t i = begin; i < end; ++i) {
            files.push_back(m_kept[i].path);
            sent_index.emplace_back();
            if (auto name = document_name(m_kept[i].path)) {
                m_sent.push_back({m_kept[i].seq, *name, {}, newest});
                sent_index.back() = m_sent.size() - 1;
            }
        }
        PurgeRequest request{m_target.name, sent_names(), sent_jobs()};
        m_state.purge_request->with([&](auto& slot) { slot = std::move(request); });
        emit(begin, end, "sending", false, 0, false);

        auto on_submitted = [&](std::size_t file, SentJob const& job) {
            if (file < sent_index.size() && sent_index[file]) note_submitted(*sent_index[file], job);
        };
        Status printed = m_services.print_chunk(files, m_target.name, on_submitted);
        std::size_t n = end - begin;
        if (!printed.ok() && stop_requested()) {
            clear_request();
            return false;
        }
        std::uint64_t accepted = 0;
        for (std::size_t i = begin; i < end; ++i) {
            // A file whose job the spooler took prints, whatever happened to the files after it.
            bool taken = printed.ok() || accepted_by_spooler(sent_index[i - begin]);
            m_kept[i].printed = taken;
            if (!taken) continue;
            ++accepted;
            m_last_success = m_kept[i].seq;
        }
        m_printed += accepted;
        if (!printed.ok()) note_failed_files(begin, end, printed.error().message);
        clear_request();
        m_finished += n;
        emit(begin, end, "done", printed.ok(), 0, false);
        if (accepted > 0) keep_resume_row(first_row_not_handed_over(end));
        return true;
    }

    //! The spooler answered a job id for the file (only the lp component reports them).
    bool accepted_by_spooler(std::optional<std::size_t> const& sent) const {
        return sent && m_sent[*sent].job.submitted && m_sent[*sent].job.id != 0;
    }

    //! Counts the chunk's files that did not reach the spooler as failed, and logs their rows.
    void note_failed_files(std::size_t begin, std::size_t end, std::string const& error) {
        std::int32_t first = 0;
        std::int32_t last = 0;
        for (std::size_t i = begin; i < end; ++i) {
            if (m_kept[i].printed) continue;
            ++m_failed;
            if (first == 0) first = m_kept[i].seq;
            last = m_kept[i].seq;
        }
        if (m_first_failed == 0) m_first_failed = first;
        if (m_first_error.empty()) m_first_error = error;
        log_warn(fmt::format("打印第 {}~{} 行失败：{}", first, last, error));
    }

    //! While the run goes: the first failed row, else the first row of the chunks still to send;
    //! 0 once every row went over.
    std::int32_t first_row_not_handed_over(std::size_t next) const {
        if (m_first_failed != 0) return m_first_failed;
        return next < m_kept.size() ? m_kept[next].seq : 0;
    }

    //! At the end: the result's resume row; a stop before anything went over resumes at the
    //! batch's first row.
    std::int32_t row_to_resume_from(PrintResult const& result) const {
        if (result.resumeSeq > 0 || !result.stopped || m_items.empty()) return result.resumeSeq;
        return m_items.front().seq;
    }

    void keep_resume_row(std::int32_t row) const {
        if (m_services.keep_resume_row) m_services.keep_resume_row(row);
    }

    //! Jobs queued before a chunk is handed over have ids up to the newest one, so a job found
    //! later only by its title or name is the chunk's only above it. Absent when the queue cannot
    //! be read (its error is kept for the result); without the service every job counts as newer.
    std::optional<std::uint32_t> newest_job_before_chunk() {
        if (!m_services.newest_queued_job) return 0;
        auto newest = m_services.newest_queued_job(m_target.name);
        if (newest.ok()) return newest.value();
        m_floor_error = newest.error().message;
        return std::nullopt;
    }

    //! The newest job id this run knows of before sent entry `sent` was handed over: the floor
    //! its job's id is above.
    std::uint32_t newest_job_before(std::size_t sent) const {
        if (!m_sent[sent].newest_before) return k_no_job_is_newer;
        std::uint32_t newest = *m_sent[sent].newest_before;
        for (std::size_t i = 0; i < sent && i < m_sent.size(); ++i) newest = std::max(newest, m_sent[i].job.id);
        return newest;
    }

    //! Keeps what the component told, here and in the request a stop would copy now.
    void note_submitted(std::size_t sent, SentJob const& told) {
        SentJob& job = m_sent[sent].job;
        job = told;
        // Its job is submitted after every job seen so far: an older one of the same title or name is not it.
        if (job.submitted && job.id == 0) job.newer_than = newest_job_before(sent);
        m_state.purge_request->with([&](auto& slot) {
            if (slot && sent < slot->jobs.size()) slot->jobs[sent] = job;
        });
    }

    void clear_request() {
        m_state.purge_request->with([](auto& slot) { slot.reset(); });
    }

    std::vector<std::string> sent_names() const {
        std::vector<std::string> names;
        for (auto const& doc : m_sent) names.push_back(doc.name);
        return names;
    }

    std::vector<SentJob> sent_jobs() const {
        std::vector<SentJob> jobs;
        for (auto const& doc : m_sent) jobs.push_back(doc.job);
        return jobs;
    }

    //! The job's own purge; returns a copy of every name withdrawn in this run (the stop command's
    //! too) and notes what it had to leave in the queue.
    std::vector<std::string> purge_and_collect() {
        std::vector<std::string> names = sent_names();
        std::lock_guard purge(*m_state.purge_lock);
        auto outcome = m_services.purge_print_jobs(m_target.name, names, sent_jobs());
        if (!outcome.ok()) {
            log_warn(fmt::format("停止打印：兜底撤单失败：{}", outcome.error().message));
        } else {
            m_state.withdrawn_docs->with([&](auto& withdrawn) {
                for (auto p : outcome->withdrawn) {
                    if (p >= 1 && p <= names.size()) withdrawn.push_back(names[p - 1]);
                }
                if (!outcome->withdrawn.empty()) {
                    log_info(fmt::format("停止打印：兜底又撤回 {} 份未出纸的作业", outcome->withdrawn.size()));
                }
            });
        }
        auto withdrawn = m_state.withdrawn_docs->copy();
        m_not_withdrawn = outcome.ok() ? not_withdrawn(outcome.value(), names, withdrawn)
                                       : unknown_fate(outcome.error(), withdrawn);
        return withdrawn;
    }

    //! What a purge that ran left in the queue: the jobs it could not tell from older ones, and
    //! those the spooler would not cancel.
    NotWithdrawn not_withdrawn(PurgeOutcome const& outcome, std::vector<std::string> const& names,
                               std::vector<std::string> const& withdrawn) {
        NotWithdrawn kept = kept_in_queue(outcome, names);
        auto untold = std::count_if(m_sent.begin(), m_sent.end(), [&](SentDoc const& doc) {
            return doc.job.submitted && doc.job.id == 0 && doc.job.newer_than == k_no_job_is_newer &&
                   std::find(withdrawn.begin(), withdrawn.end(), doc.name) == withdrawn.end();
        });
        if (untold == 0) return kept;
        kept.count += static_cast<std::uint64_t>(untold);
        if (kept.reason.empty()) kept.reason = fmt::format("读不到打印队列，分不清这次的作业和之前的（{}）", m_floor_error);
        return kept;
    }

    //! The jobs the spooler found but would not cancel.
    NotWithdrawn kept_in_queue(PurgeOutcome const& outcome, std::vector<std::string> const& names) {
        std::uint64_t count = 0;
        for (auto p : outcome.kept) {
            if (p < 1 || p > names.size()) continue;
            ++count;
            m_left_queued.push_back(names[p - 1]);
        }
        if (count == 0) return {};
        return {count, fmt::format("打印服务不肯撤单（{}）", outcome.kept_reason)};
    }

    //! The queue could not be read: every file handed over that no purge withdrew may still print.
    NotWithdrawn unknown_fate(Error const& error, std::vector<std::string> const& withdrawn) const {
        auto count = std::count_if(m_sent.begin(), m_sent.end(), [&](SentDoc const& doc) {
            return doc.job.submitted && std::find(withdrawn.begin(), withdrawn.end(), doc.name) == withdrawn.end();
        });
        if (count == 0) return {};
        return {static_cast<std::uint64_t>(count), fmt::format("撤单没能执行（{}）", error.message)};
    }

    bool any_sent_withdrawn(std::vector<std::string> const& withdrawn) const {
        return std::any_of(m_sent.begin(), m_sent.end(), [&](SentDoc const& doc) {
            return std::find(withdrawn.begin(), withdrawn.end(), doc.name) != withdrawn.end();
        });
    }

    //! A file of a chunk cut short that prints all the same: the spooler took it (lp answered its
    //! id, or the purge found it and could not cancel it) and no purge withdrew it.
    bool prints_anyway(std::int32_t seq, std::vector<std::string> const& withdrawn) const {
        auto doc = std::find_if(m_sent.begin(), m_sent.end(), [&](SentDoc const& d) { return d.seq == seq; });
        if (doc == m_sent.end() || !doc->job.submitted) return false;
        if (std::find(withdrawn.begin(), withdrawn.end(), doc->name) != withdrawn.end()) return false;
        return doc->job.id != 0 ||
               std::find(m_left_queued.begin(), m_left_queued.end(), doc->name) != m_left_queued.end();
    }

    //! Never past a row that did not print: the smallest withdrawn, missing, failed or unprinted
    //! row, where a row that will print from the queue is not unprinted.
    std::int32_t resume_after_stop(std::vector<std::string> const& withdrawn) const {
        if (m_sent.empty() && m_missing == 0) return 0;
        std::optional<std::int32_t> best;
        auto consider = [&](std::int32_t seq) {
            if (seq > 0 && (!best || seq < *best)) best = seq;
        };
        for (auto const& doc : m_sent) {
            if (std::find(withdrawn.begin(), withdrawn.end(), doc.name) != withdrawn.end()) consider(doc.seq);
        }
        consider(m_first_missing);
        consider(m_first_failed);
        for (auto const& item : m_kept) {
            if (!item.printed && !prints_anyway(item.seq, withdrawn)) {
                consider(item.seq);
                break;
            }
        }
        return best.value_or(m_last_success + 1);
    }

    Result<PrintResult> stopped() {
        // The purge has to come first, since the resume row depends on what was withdrawn.
        auto withdrawn = purge_and_collect();
        return finish(true, resume_after_stop(withdrawn));
    }

    PrintResult finish(bool was_stopped, std::int32_t resume) const {
        PrintResult result;
        result.printer = m_target.name;
        result.total = m_items.size();
        result.printed = m_printed;
        result.missing = m_missing;
        result.failed = m_failed;
        result.stopped = was_stopped;
        result.lastSeq = m_last_success;
        result.resumeSeq = resume;
        result.message = m_target.note;
        if (m_failed > 0) result.message += fmt::format("有 {} 份没送出去：{}", m_failed, m_first_error);
        result.notWithdrawn = m_not_withdrawn;
        return result;
    }

    EventSink& m_events;
    std::vector<PrintItem> const& m_items;
    AppState const& m_state;
    PrintJobServices const& m_services;
    PrintTarget m_target;
    std::vector<KeptItem> m_kept;
    std::vector<SentDoc> m_sent;
    std::uint64_t m_missing = 0;
    std::uint64_t m_printed = 0;
    std::uint64_t m_failed = 0;
    std::uint64_t m_finished = 0;
    std::int32_t m_first_missing = 0;
    std::int32_t m_first_failed = 0;
    std::int32_t m_last_success = 0;
    std::string m_first_error;
    NotWithdrawn m_not_withdrawn;
    std::vector<std::string> m_left_queued;  //!< names of jobs the spooler would not cancel
    std::string m_floor_error;  //!< why the newest job could not be read before a chunk
};

}  // namespace

Result<PrintResult> run_print_job(EventSink& events, std::string const& printer, std::vector<PrintItem> const& items,
                                  std::optional<std::vector<PrinterInfo>> const& printer_cache, AppState const& state,
                                  PrintJobServices const& services) {
    PrintRun run(events, items, state, services);
    return run.run(printer, printer_cache);
}

Status print_chunk_with(PrintEngine const& engine, std::vector<std::filesystem::path> const& files,
                        std::string const& printer, AppState const& state, SubmittedJobSink const& on_submitted) {
    PidTracking tracking{state.print_child_pids.get(), ChildOwner::Printing};
    std::chrono::seconds const per_chunk(PRINT_TIMEOUT_SECS);
    if (auto const* lp = std::get_if<PrintEngine::SumatraPdf>(&engine.component)) {
        return print_with_sumatra(lp->path, printer, files, per_chunk, tracking, state.print_stop.get(), on_submitted);
    }
    // The variant has two alternatives, so whatever is not the print component is LibreOffice.
    auto const& office = std::get<PrintEngine::LibreOffice>(engine.component).install;
    return print_with_soffice(office.soffice, office.profile_dir, printer, files,
                              per_chunk * static_cast<long>(files.size()), tracking, state.print_stop.get(),
                              on_submitted);
}

Result<PrintResult> run_print_job(EventSink& events, std::string const& printer, std::vector<PrintItem> const& items,
                                  PrintEngine const& engine, std::optional<std::vector<PrinterInfo>> const& printer_cache,
                                  AppState const& state, ResumeRowSink keep_resume_row) {
    auto services = system_print_services([&](std::vector<std::filesystem::path> const& files, std::string const& name,
                                              SubmittedJobSink const& on_submitted) {
        return print_chunk_with(engine, files, name, state, on_submitted);
    });
    services.keep_resume_row = std::move(keep_resume_row);
    return run_print_job(events, printer, items, printer_cache, state, services);
}

}  // namespace tesvane
