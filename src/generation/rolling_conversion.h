#pragma once
// The rolling conversion: up to n soffice processes, five files each, polled from one thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "generation/generate_records.h"
#include "lib/events.h"
#include "lo/child_processes.h"
#include "lo/runner.h"
#include "platform/process.h"

namespace tesvane {

//! One prepared row waiting for conversion.
struct ConversionTask {
    std::filesystem::path fodt;    //!< the filled document in the work folder
    std::uint64_t seq = 0;         //!< the row number
    std::filesystem::path output;  //!< output folder + stem + "." + ext; soffice names its result so
};

inline constexpr size_t FILES_PER_BATCH = 5;
inline constexpr std::chrono::seconds BATCH_TIMEOUT_SECS{300};
inline constexpr std::chrono::seconds PAUSE_KILL_SECS{120};
inline constexpr std::chrono::milliseconds k_rolling_poll_interval{150};
//! Who a file is: a file made after its stamp was taken differs in one of these, whatever the
//! clocks (a freed inode is handed to the next file at once; a server's clock may be behind).
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uintmax_t size = 0;
    std::filesystem::file_time_type written;  //!< its last write, to the nanosecond
    std::filesystem::file_time_type changed;  //!< its last change (of content or metadata), to the nanosecond

    bool operator==(FileStamp const&) const = default;
};

//! What the conversion asks of the file system (tests script it).
class FileProbe {
public:
    virtual ~FileProbe() = default;
    //! A complete output (output_is_complete): a file cut short is not delivered.
    virtual bool delivered(std::filesystem::path const& path) = 0;
    //! The file at `path`, links followed; nothing when there is none.
    virtual std::optional<FileStamp> stamp(std::filesystem::path const& path) = 0;
    //! The file system's clock now, never later than the write time of a file written next.
    virtual std::filesystem::file_time_type file_time_now() = 0;
    //! Removes one file, so that nothing is left at `path`; absence is success. A folder is left
    //! alone. Error "旧文件无法删除：{path}（{reason}）" when something stays.
    virtual Status remove(std::filesystem::path const& path) = 0;
    //! The folder's file system has room for a converted file (free space and a free inode).
    virtual bool has_room(std::filesystem::path const& dir) = 0;
    //! Makes and removes a file in `dir`: the write time its file system gave it, or why no file
    //! can be made there (error: the reason in the user's words).
    virtual Result<std::filesystem::file_time_type> write_probe(std::filesystem::path const& dir) = 0;
    //! Removes LibreOffice's temporary files ("lu{pid}{count}.tmp") in `dir` last written at or
    //! after `from` and before `until`.
    virtual void remove_temp_files(std::filesystem::path const& dir, std::filesystem::file_time_type from,
                                   std::filesystem::file_time_type until) = 0;
};

FileProbe& system_file_probe();

//! The write probe of the real file system (SystemFileProbe::write_probe).
Result<std::filesystem::file_time_type> probe_folder_write(std::filesystem::path const& dir);

//! Rows whose folder takes no file are told so: "输出目录无法写入：{folder}（{reason}）".
std::string unwritable_output_text(std::string const& folder, std::string const& reason);

//! LibreOffice's lock file beside an output it was writing: ".~lock.NAME#".
std::filesystem::path lock_file_of(std::filesystem::path const& output);

//! An exit code that tells of a death by a signal (128 + n, as the launcher passes on soffice.bin's).
bool died_by_signal(std::optional<int> exit_code);

//! The failure text of a batch whose process ended by itself without delivering a file:
//! a death by a signal (exit code 128 + n, as the launcher passes on soffice.bin's) names the
//! signal; otherwise the log tail, or the broken-template text when the log has no lines.
std::string batch_failure_text(std::optional<int> exit_code, std::string const& log_tail);

//! Waits, at most `bound`, until no live process is left in the group `pgid`: a killed soffice's
//! launcher is reaped before soffice.bin, which may still finish writing a file.
void wait_for_process_group(std::uint32_t pgid, std::chrono::milliseconds bound);

using GroupWait = std::function<void(std::uint32_t pgid, std::chrono::milliseconds bound)>;

//! Everything the conversion reaches outside itself.
struct RollingEnv {
    EventSink& events;
    Launcher& launcher;
    FileProbe& files;
    WaitClock clock;
    ChildPidList& pids;
    std::atomic<bool> const& pause;
    //! How long to wait for a process that ended or was killed before giving up on it.
    std::chrono::milliseconds reap_bound = k_reap_bound;
    //! Used after a kill, before the killed batch's leftovers are removed.
    GroupWait wait_group = wait_for_process_group;
};

struct RollingJob {
    std::filesystem::path soffice;
    std::vector<std::filesystem::path> profiles;  //!< one per worker; n = its length (at least 1)
    std::string convert_to;
    std::uint64_t total = 0;  //!< rows of the request, for the events
};

//! Converts the tasks in row order, sending their events; counts processed and failed.
//! Returns the abort text when nothing was delivered, else nothing. Each task's old output is
//! deleted when its own batch starts; a row whose old output stays fails before its batch, and a
//! row is done only with a file that its own batch made. The undelivered rows of a batch that
//! hung or whose LibreOffice died get a second try, one row per call, before they fail. Every process it started has ended (or was given up on)
//! and left the pid list when it returns, and a row not reported done has no file, lock file or
//! new LibreOffice temporary file left in the output folder.
std::optional<std::string> convert_rolling(RollingEnv& env, RollingJob const& job, std::vector<ConversionTask> tasks,
                                           GenerateCounters& counters);

}  // namespace tesvane
