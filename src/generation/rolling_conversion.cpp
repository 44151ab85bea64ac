#include "generation/rolling_conversion.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fstream>
#include <set>
#include <system_error>
#include <thread>

#include "generation/output_complete.h"
#include "lib/log.h"
#include "lib/unicode_text.h"
#include "platform/file_errors.h"

namespace tesvane {

namespace fs = std::filesystem;

namespace {

constexpr char const* k_msg_processing = "正在生成";
constexpr char const* k_msg_done = "已生成";
constexpr char const* k_msg_timeout = "LibreOffice 超时无响应（已终止）";
constexpr char const* k_msg_no_output = "没有生成 PDF（模板可能损坏）";
constexpr char const* k_msg_paused = "已暂停，未生成";
constexpr char const* k_msg_not_made = "未生成";
constexpr char const* k_msg_output_full = "输出目录所在磁盘空间不足";
constexpr char const* k_msg_temp_full = "临时目录所在磁盘空间不足";

fs::file_time_type file_time_of(struct timespec const& time) {
    auto since_epoch = std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
    return std::chrono::file_clock::from_sys(
        std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch)));
}

// The reason in the user's words where there is one; else the system's text.
std::string write_failure_reason(int error_number) {
    switch (error_number) {
    case EACCES: return "没有写入权限";
    case EPERM: return "不允许写入";
    default: return file_error_reason(error_number);
    }
}

// As LibreOffice names its temporary files: "lu", its pid, a base-36 count, ".tmp" (lu11887vqfr.tmp).
bool is_libreoffice_temp_name(std::string_view name) {
    if (!name.starts_with("lu") || !name.ends_with(".tmp")) return false;
    std::string_view middle = name.substr(2, name.size() - 6);
    if (middle.empty() || !(middle.front() >= '0' && middle.front() <= '9')) return false;
    return std::all_of(middle.begin(), middle.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

Status old_file_stays(fs::path const& path, std::string const& reason) {
    return make_error(fmt::format("旧文件无法删除：{}（{}）", repair_utf8(path.string()), reason));
}

class SystemFileProbe final : public FileProbe {
public:
    bool delivered(fs::path const& path) override { return output_is_complete(path); }

    std::optional<FileStamp> stamp(fs::path const& path) override {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0) return std::nullopt;
        return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                         static_cast<std::uintmax_t>(info.st_size), file_time_of(info.st_mtim), file_time_of(info.st_ctim)};
    }

    // The kernel stamps files from its coarse clock, which may lag the fine one by a tick.
    fs::file_time_type file_time_now() override {
        struct timespec time {};
        ::clock_gettime(CLOCK_REALTIME_COARSE, &time);
        return file_time_of(time);
    }

    Status remove(fs::path const& path) override {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) return {};
            return old_file_stays(path, file_error_reason(errno));
        }
        // Only files: a folder that happens to carry an output's name is not ours to delete.
        if (S_ISDIR(info.st_mode)) return old_file_stays(path, file_error_reason(EISDIR));
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return old_file_stays(path, file_error_reason(errno));
        if (::lstat(path.c_str(), &info) == 0) return old_file_stays(path, "删除后又出现");
        return {};
    }

    bool has_room(fs::path const& dir) override { return has_room_for_a_file(dir); }

    Result<fs::file_time_type> write_probe(fs::path const& dir) override { return probe_folder_write(dir); }

    void remove_temp_files(fs::path const& dir, fs::file_time_type from, fs::file_time_type until) override {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec) return;
        for (auto const& entry : it) {
            std::string name = entry.path().filename().string();
            if (!is_libreoffice_temp_name(name)) continue;
            std::error_code entry_ec;
            if (!entry.is_regular_file(entry_ec) || entry_ec) continue;
            auto written = entry.last_write_time(entry_ec);
            if (entry_ec || written < from || written >= until) continue;
            fs::remove(entry.path(), entry_ec);
        }
    }
};

enum class Termination { None, Timeout, Pause, Abort };

struct RunningBatch {
    SofficeChild child;
    std::vector<ConversionTask> tasks;
    std::vector<std::optional<FileStamp>> old_files;  //!< per task: what was at its output before it was removed
    size_t worker = 0;
    std::uint32_t pid = 0;
    std::chrono::steady_clock::time_point started;
    fs::file_time_type files_since;  //!< before it started: the LibreOffice temporary files it leaves are newer
    size_t confirmed = 0;
    std::optional<size_t> announced;
    std::optional<size_t> pause_baseline;
    Termination terminated = Termination::None;
    bool ended = false;            //!< its end was seen (it stays listed while a last file is confirmed)
    std::optional<int> exit_code;  //!< as polled, once the process has ended by itself
    bool retry = false;            //!< the second try of one row whose first batch hung or died

    bool all_delivered() const { return confirmed == tasks.size(); }
};

class RollingConversion {
public:
    RollingConversion(RollingEnv& env, RollingJob const& job, std::vector<ConversionTask> tasks,
                      GenerateCounters& counters)
        : m_env(env), m_job(job), m_queue(tasks.begin(), tasks.end()), m_counters(counters) {
        m_out_dir = m_queue.front().output.parent_path();
        if (m_out_dir.empty()) m_out_dir = ".";
    }

    std::optional<std::string> run() {
        size_t workers = m_job.profiles.empty() ? 1 : m_job.profiles.size();
        size_t start_failures = 0;
        while (true) {
            if (m_running.size() < workers && rows_waiting() && !m_env.pause.load()) {
                if (!start_batch()) {
                    if (++start_failures >= workers) return finish_after_start_failures();
                }
                continue;
            }
            confirm_deliveries();
            auto finished = find_finished();
            bool reaped = !finished.empty();
            reap_finished(std::move(finished));
            if (!rows_waiting() && m_running.empty()) return result();
            if (m_env.pause.load() && pause_step()) {
                wind_up(k_msg_paused);
                remove_temp_files();
                return std::nullopt;
            }
            // A freed worker gets its next batch at once rather than after a sleep.
            if (reaped && rows_waiting() && !m_env.pause.load()) continue;
            // At most one interval, so the pause flag and the files are looked at as often as
            // before; a process that ends cuts it short, so its batch is reaped right away.
            m_env.clock.pause(processes_to_watch(), k_rolling_poll_interval);
        }
    }

private:
    void send(ConversionTask const& task, std::string_view status, std::string message) {
        std::optional<std::string> output;
        if (status == row_status::done) output = task.output.string();
        report_progress(m_env.events,
                        make_progress(task.seq, status, std::move(output), std::move(message), m_counters, m_job.total));
    }

    void fail(ConversionTask const& task, std::string message) {
        m_counters.failed += 1;
        send(task, row_status::failed, std::move(message));
    }

    void deliver(ConversionTask const& task) {
        m_counters.processed += 1;
        send(task, row_status::done, k_msg_done);
    }

    size_t free_worker() const {
        for (size_t worker = 0;; ++worker) {
            bool used = false;
            for (auto const& batch : m_running) used = used || batch.worker == worker;
            if (!used) return worker;
        }
    }

    // A leftover that stays changes nothing: LibreOffice is told to ignore lock files.
    void remove_leftover(fs::path const& path) {
        if (auto removed = m_env.files.remove(path); !removed) log_warn(removed.error().message);
    }

    bool rows_waiting() const { return !m_queue.empty() || !m_retries.empty(); }

    // Starts the next batch: a row's second try alone, so that one slow or fatal row cannot take
    // the others down again; else up to five first tries. False when soffice could not be
    // started. A row whose old output cannot be removed fails here, before its batch: the file
    // there is not this run's.
    bool start_batch() {
        bool retry = !m_retries.empty();
        std::deque<ConversionTask>& source = retry ? m_retries : m_queue;
        size_t most = retry ? 1 : FILES_PER_BATCH;
        std::vector<ConversionTask> tasks;
        std::vector<std::optional<FileStamp>> old_files;
        while (!source.empty() && tasks.size() < most) {
            ConversionTask task = std::move(source.front());
            source.pop_front();
            // Deleted only now, so that a pause or an abort never costs an old output that is not made again.
            std::optional<FileStamp> old_file = m_env.files.stamp(task.output);
            if (auto removed = m_env.files.remove(task.output); !removed) {
                fail(task, removed.error().message);
                continue;
            }
            // A lock file beside it is what a run killed while writing it left.
            remove_leftover(lock_file_of(task.output));
            tasks.push_back(std::move(task));
            old_files.push_back(old_file);
        }
        if (tasks.empty()) return true;
        std::vector<fs::path> files;
        for (auto const& task : tasks) files.push_back(task.fodt);
        size_t worker = free_worker();
        fs::path const& profile = m_job.profiles.empty() ? fs::path() : m_job.profiles[worker];
        fs::file_time_type files_since = m_env.files.file_time_now();
        m_tried_libreoffice = true;
        auto started = start_convert(m_job.soffice, profile, m_job.convert_to, m_out_dir, files, m_env.launcher);
        if (!started) {
            std::string message = fmt::format("无法启动 LibreOffice：{}", started.error().message);
            for (auto const& task : tasks) fail(task, message);
            return false;
        }
        RunningBatch batch{std::move(started).value(), std::move(tasks), std::move(old_files), worker};
        batch.files_since = files_since;
        batch.retry = retry;
        batch.pid = batch.child.child->pid();
        register_pid(m_env.pids, batch.pid, ChildOwner::Generation);
        batch.started = m_env.clock.now();
        m_running.push_back(std::move(batch));
        return true;
    }

    // Task i's output is whole and was made by this batch: the file that was there before it
    // started (the removal looked done, the file came back) is another run's, however whole. Told
    // by its whole stamp, never by a clock: the new file may take the old one's inode at once, and
    // a server's clock may be behind this machine's.
    bool made_by(RunningBatch const& batch, size_t i) {
        fs::path const& output = batch.tasks[i].output;
        if (!m_env.files.delivered(output)) return false;
        std::optional<FileStamp> file = m_env.files.stamp(output);
        if (!file) return false;
        std::optional<FileStamp> const& old = batch.old_files[i];
        return !old || *file != *old;
    }

    void confirm_deliveries() {
        for (auto& batch : m_running) {
            // After a kill, whatever is on disk may be cut short: nothing more is confirmed.
            if (batch.terminated != Termination::None) continue;
            while (batch.confirmed < batch.tasks.size() && made_by(batch, batch.confirmed)) {
                deliver(batch.tasks[batch.confirmed]);
                batch.confirmed += 1;
                batch.announced.reset();
            }
            if (batch.confirmed < batch.tasks.size() && batch.announced != batch.confirmed) {
                // A row on its second try was announced on its first.
                ConversionTask const& next = batch.tasks[batch.confirmed];
                if (m_announced_rows.insert(next.seq).second) send(next, row_status::processing, k_msg_processing);
                batch.announced = batch.confirmed;
            }
        }
    }

    // The processes whose end has not been seen yet: one already seen would end every wait at once.
    std::vector<Child*> processes_to_watch() const {
        std::vector<Child*> children;
        for (auto const& batch : m_running) {
            if (!batch.ended) children.push_back(batch.child.child.get());
        }
        return children;
    }

    void kill(RunningBatch& batch, Termination why) {
        batch.child.child->kill_tree();
        batch.terminated = why;
    }

    // Takes the batches that ended or ran out of time off the running list, in list order.
    std::vector<RunningBatch> find_finished() {
        std::vector<RunningBatch> finished;
        std::deque<RunningBatch> still;
        auto now = m_env.clock.now();
        for (auto& batch : m_running) {
            bool is_finished = false;
            if (batch.terminated != Termination::None) {
                is_finished = true;
            } else {
                auto state = batch.child.child->poll();
                bool ended = !state.ok() || state.value().has_value();
                batch.ended = ended;
                if (ended && state.ok()) batch.exit_code = state.value();
                if (ended) {
                    if (batch.confirmed < batch.tasks.size() && made_by(batch, batch.confirmed)) {
                        // Its file appeared after this pass's deliveries: the next pass confirms it.
                        batch.announced.reset();
                    } else {
                        is_finished = true;
                    }
                } else if (now - batch.started > BATCH_TIMEOUT_SECS) {
                    kill(batch, Termination::Timeout);
                    is_finished = true;
                }
            }
            if (is_finished) {
                finished.push_back(std::move(batch));
            } else {
                still.push_back(std::move(batch));
            }
        }
        m_running = std::move(still);
        return finished;
    }

    // Waits (bounded) for the process and takes it off the pid list. When files are missing, the
    // whole group must be gone first: a launcher that ended alone may leave soffice.bin writing one.
    void release(RunningBatch& batch) {
        bool leaves_files = !batch.all_delivered();
        if (leaves_files && batch.terminated == Termination::None) batch.child.child->kill_tree();
        if (!batch.child.child->wait(m_env.reap_bound)) {
            log_warn(fmt::format("LibreOffice 进程 {} 结束不了，不再等它", batch.pid));
        } else if ((leaves_files || batch.terminated != Termination::None) && m_env.wait_group) {
            m_env.wait_group(batch.pid, m_env.reap_bound);
        }
        unregister_pid(m_env.pids, batch.pid);
    }

    // After its process ended, for any reason: a whole output is delivered even behind a missing
    // one; every other file loses what it left (a cut-short or empty output, its lock file) and
    // goes to `not_delivered`, in row order.
    template <typename NotDelivered>
    void settle_undelivered(RunningBatch& batch, NotDelivered not_delivered) {
        // A LibreOffice that was killed or died may not have dropped the lock file beside a file it
        // had just finished (a pause kills right after a file is confirmed).
        bool cut_short = batch.terminated != Termination::None || batch.exit_code.value_or(0) != 0;
        if (cut_short) {
            for (size_t i = 0; i < batch.confirmed; ++i) remove_leftover(lock_file_of(batch.tasks[i].output));
        }
        for (size_t i = batch.confirmed; i < batch.tasks.size(); ++i) {
            ConversionTask const& task = batch.tasks[i];
            if (made_by(batch, i)) {
                if (cut_short) remove_leftover(lock_file_of(task.output));
                deliver(task);
                continue;
            }
            remove_leftover(task.output);
            remove_leftover(lock_file_of(task.output));
            if (!m_sweep_since || batch.files_since < *m_sweep_since) m_sweep_since = batch.files_since;
            not_delivered(task);
        }
    }

    // A full disk makes LibreOffice fail with raw store errors that name some file of the batch:
    // the user is told of the disk (or of the folder that takes no file) instead, and
    // LibreOffice's own text goes to the log.
    std::string failure_text_of(RunningBatch const& batch, std::string const& log_tail) {
        if (batch.terminated != Termination::None) return k_msg_timeout;
        if (!m_env.files.has_room(m_out_dir)) return k_msg_output_full;
        // A folder gone read-only (a remount, a share) fails the same way.
        if (auto probe = m_env.files.write_probe(m_out_dir); !probe) {
            return unwritable_output_text(repair_utf8(m_out_dir.string()), probe.error().message);
        }
        if (!m_env.files.has_room(temp_folder_of(batch))) return k_msg_temp_full;
        return batch_failure_text(batch.exit_code, log_tail);
    }

    // The folder of its .fodt files: the private temporary folder, where LibreOffice's own
    // temporary files go too.
    static fs::path temp_folder_of(RunningBatch const& batch) {
        fs::path folder = batch.tasks.front().fodt.parent_path();
        return folder.empty() ? fs::path(".") : folder;
    }

    static std::string rows_of(std::vector<ConversionTask> const& tasks) {
        std::string rows;
        for (auto const& task : tasks) rows += (rows.empty() ? "" : "、") + std::to_string(task.seq);
        return rows;
    }

    // "{what}：{message}", with LibreOffice's own words when the message does not hold them.
    static std::string log_line(std::string const& what, std::string const& message, std::string const& log_tail) {
        std::string line = fmt::format("{}：{}", what, message);
        if (!log_tail.empty() && message.find(log_tail) == std::string::npos) line += fmt::format("（LibreOffice：{}）", log_tail);
        return line;
    }

    // A batch that hung or whose LibreOffice died may have been brought down by one of its rows:
    // its undelivered rows get a second try each, alone.
    static bool earns_a_second_try(RunningBatch const& batch) {
        if (batch.retry) return false;
        return batch.terminated == Termination::Timeout || died_by_signal(batch.exit_code);
    }

    void reap_finished(std::vector<RunningBatch> finished) {
        for (auto& batch : finished) {
            release(batch);
            if (batch.terminated == Termination::Pause) {
                settle_undelivered(batch, [&](ConversionTask const& task) { send(task, row_status::pending, k_msg_paused); });
                continue;
            }
            std::string tail = batch.terminated == Termination::None ? read_log_tail(batch.child.log_path) : std::string();
            std::vector<ConversionTask> undelivered;
            if (earns_a_second_try(batch)) {
                settle_undelivered(batch, [&](ConversionTask const& task) {
                    undelivered.push_back(task);
                    m_retries.push_back(task);
                });
                if (!undelivered.empty()) {
                    log_info(log_line(fmt::format("第 {} 行各自再试一次", rows_of(undelivered)),
                                      failure_text_of(batch, tail), tail));
                }
                continue;
            }
            std::optional<std::string> message;
            settle_undelivered(batch, [&](ConversionTask const& task) {
                if (!message) message = failure_text_of(batch, tail);
                undelivered.push_back(task);
                fail(task, *message);
                m_last_failure = *message;
            });
            if (message) log_warn(log_line(fmt::format("第 {} 行没有生成", rows_of(undelivered)), *message, tail));
        }
    }

    // One paused pass; true when the conversion winds up now.
    bool pause_step() {
        bool stopped = true;
        for (auto& batch : m_running) {
            if (batch.terminated != Termination::None) continue;
            if (!batch.pause_baseline) {
                batch.pause_baseline = batch.confirmed;
                stopped = false;
            } else if (batch.confirmed > *batch.pause_baseline) {
                kill(batch, Termination::Pause);
            } else {
                stopped = false;
            }
        }
        if (!m_running.empty() && m_env.clock.now() - m_running.front().started > PAUSE_KILL_SECS) {
            for (auto& batch : m_running) {
                if (batch.terminated == Termination::None) kill(batch, Termination::Pause);
            }
            return true;
        }
        return stopped;
    }

    // Reaps every batch still listed; their undelivered files, and the rows waiting for a second
    // try (they were begun once), are pending with `message`.
    void wind_up(char const* message) {
        for (auto& batch : m_running) {
            release(batch);
            settle_undelivered(batch, [&](ConversionTask const& task) { send(task, row_status::pending, message); });
        }
        m_running.clear();
        for (auto const& task : m_retries) send(task, row_status::pending, message);
        m_retries.clear();
    }

    std::optional<std::string> finish_after_start_failures() {
        // The work folder goes right after this: nothing may keep converting from it.
        for (auto& batch : m_running) {
            if (batch.terminated == Termination::None) kill(batch, Termination::Abort);
        }
        wind_up(k_msg_not_made);
        for (auto const& task : m_queue) send(task, row_status::pending, k_msg_not_made);
        m_queue.clear();
        return result();
    }

    // Only once nothing runs: a running soffice may still need its own temporary files.
    void remove_temp_files() {
        if (m_sweep_since) m_env.files.remove_temp_files(m_out_dir, *m_sweep_since, fs::file_time_type::max());
    }

    std::optional<std::string> result() {
        remove_temp_files();
        // Rows that failed before LibreOffice was asked carry their own reasons.
        if (m_counters.processed > 0 || !m_tried_libreoffice) return std::nullopt;
        if (!m_last_failure.empty()) return fmt::format("LibreOffice 转换失败，已中止：{}", m_last_failure);
        return std::string("LibreOffice 没有生成任何 PDF，已中止。请检查模板是否损坏。");
    }

    RollingEnv& m_env;
    RollingJob const& m_job;
    std::deque<ConversionTask> m_queue;
    std::deque<ConversionTask> m_retries;     //!< rows of hung or dead batches, for one more try each
    std::set<std::uint64_t> m_announced_rows;  //!< rows sent "processing" once already
    GenerateCounters& m_counters;
    std::deque<RunningBatch> m_running;
    fs::path m_out_dir;
    std::optional<fs::file_time_type> m_sweep_since;  //!< the earliest start of a batch that left files undelivered
    std::string m_last_failure;
    bool m_tried_libreoffice = false;  //!< a batch was started, or its start failed
};

// True while some process other than a zombie belongs to the group (from /proc/N/stat).
bool group_has_live_members(std::uint32_t pgid) {
    std::error_code ec;
    fs::directory_iterator it("/proc", ec);
    if (ec) return false;
    for (auto const& entry : it) {
        std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // "pid (comm) state ppid pgrp ...": comm may hold spaces and parentheses, so read after the last ")".
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0, pgrp = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) != 3) continue;
        if (pgrp == static_cast<long>(pgid) && state != 'Z' && state != 'X') return true;
    }
    return false;
}

}  // namespace

void wait_for_process_group(std::uint32_t pgid, std::chrono::milliseconds bound) {
    if (pgid <= 1) return;
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (group_has_live_members(pgid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            log_warn(fmt::format("LibreOffice 进程组 {} 结束不了，不再等它", pgid));
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

Result<fs::file_time_type> probe_folder_write(fs::path const& dir) {
    std::string pattern = (dir / ".tesvane-write-check-XXXXXX").string();
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return make_error(write_failure_reason(errno));
    struct stat info {};
    int stat_error = ::fstat(fd, &info) == 0 ? 0 : errno;
    ::close(fd);
    ::unlink(pattern.c_str());
    if (stat_error != 0) return make_error(write_failure_reason(stat_error));
    return file_time_of(info.st_mtim);
}

std::string unwritable_output_text(std::string const& folder, std::string const& reason) {
    return fmt::format("输出目录无法写入：{}（{}）", folder, reason);
}

FileProbe& system_file_probe() {
    static SystemFileProbe probe;
    return probe;
}

fs::path lock_file_of(fs::path const& output) {
    return output.parent_path() / (".~lock." + output.filename().string() + "#");
}

bool died_by_signal(std::optional<int> exit_code) {
    // A shell, and LibreOffice's launcher for soffice.bin, report a death by signal n as 128 + n.
    return exit_code && *exit_code > 128 && *exit_code < 128 + NSIG;
}

std::string batch_failure_text(std::optional<int> exit_code, std::string const& log_tail) {
    if (died_by_signal(exit_code)) {
        int signal = *exit_code - 128;
        char const* name = sigabbrev_np(signal);
        std::string shown = name ? fmt::format("SIG{}", name) : std::to_string(signal);
        return fmt::format("LibreOffice 异常退出（信号 {}）", shown);
    }
    if (log_tail.empty()) return k_msg_no_output;
    return fmt::format("转换失败：{}", log_tail);
}

std::optional<std::string> convert_rolling(RollingEnv& env, RollingJob const& job, std::vector<ConversionTask> tasks,
                                           GenerateCounters& counters) {
    if (tasks.empty()) return std::nullopt;
    return RollingConversion(env, job, std::move(tasks), counters).run();
}

}  // namespace tesvane
