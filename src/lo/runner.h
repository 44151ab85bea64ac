#pragma once
// Running LibreOffice headless: start, wait under a time limit, kill the tree, and the failure texts.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "lo/child_processes.h"
#include "lo/profile_lease.h"
#include "platform/process.h"

namespace tesvane {

//! One started soffice process, owned by whoever started it until it is waited for.
struct SofficeChild {
    ProfileLease profile;            //!< the profile folder it runs on; declared first so it outlives `child`
    std::unique_ptr<Child> child;
    std::filesystem::path log_path;  //!< receives the process's standard error
};

//! Where a waiting runner lists its process, and as whose.
struct PidTracking {
    ChildPidList* list = nullptr;
    ChildOwner owner = ChildOwner::Generation;
};

//! The clock and sleep of a wait (tests pass a fake).
struct WaitClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    //! A sleep that the end of one of the children cuts short; empty: `sleep`.
    std::function<void(std::vector<Child*> const&, std::chrono::milliseconds)> sleep_until_exit;
    static WaitClock system();

    //! Sleeps at most `bound`, less when one of `children` ends first (where the clock can tell).
    void pause(std::vector<Child*> const& children, std::chrono::milliseconds bound) const {
        if (sleep_until_exit) {
            sleep_until_exit(children, bound);
        } else {
            sleep(bound);
        }
    }
};

//! Told by a print runner about each file it hands to the spooler: the file's position in its
//! list and what is known of its job: submitted (with the title the runner gave, if any) once the
//! file is handed over, then with the id once one is known, or no longer submitted when the
//! component refused the file (no job can be queued for it then).
using SubmittedJobSink = std::function<void(std::size_t file_index, SentJob const& job)>;

//! The runner's error when a stop came before or as it started: the files may not have printed.
inline constexpr char const* k_print_stopped_text = "打印已停止";

inline constexpr std::chrono::milliseconds k_soffice_poll_interval{100};
inline constexpr char const* k_convert_word = "转换";
inline constexpr char const* k_print_word = "打印";

//! "file://" URL of a profile folder, the path percent-encoded except "/" and unreserved characters.
std::string profile_url(std::filesystem::path const& profile_dir);

//! The one place that starts soffice. Log: "tesvane_soffice_{pid}_{n}.log" in the private
//! temporary folder. Files are passed as absolute paths. soffice holds its profile's lease lock
//! and ends, with every process it started, when this program ends.
//! Errors "创建 soffice 日志失败", "无法启动 LibreOffice（{}）。请确认安装完整后重试。".
Result<SofficeChild> spawn_soffice(std::filesystem::path const& soffice, std::filesystem::path const& profile_dir,
                                   std::vector<std::string> const& extra_args,
                                   std::vector<std::filesystem::path> const& files,
                                   Launcher& launcher = system_launcher());

//! Creates the output folder ("创建目录失败：{}"), then starts "--convert-to FORMAT --outdir DIR".
Result<SofficeChild> start_convert(std::filesystem::path const& soffice, std::filesystem::path const& profile_dir,
                                   std::string const& format, std::filesystem::path const& out_dir,
                                   std::vector<std::filesystem::path> const& files,
                                   Launcher& launcher = system_launcher());

//! Starts "--pt PRINTER FILES": one process prints all files in order.
Result<SofficeChild> start_soffice_print(std::filesystem::path const& soffice, std::filesystem::path const& profile_dir,
                                         std::string const& printer, std::vector<std::filesystem::path> const& files,
                                         Launcher& launcher = system_launcher());

//! Polls every 100 ms until the child ends or passes `limit` (then its tree is killed).
//! `word` is "转换" or "打印". For printing, a log that says a file could not be loaded is a
//! failure even with exit code 0 (soffice --pt reports success then). A `stop` flag found set once
//! the process is listed kills it: a stop that copied the list just before could not see it.
Status wait_soffice(SofficeChild child, std::chrono::milliseconds limit, std::string_view word,
                    PidTracking tracking = {}, WaitClock const& clock = WaitClock::system(),
                    std::atomic<bool> const* stop = nullptr);

//! start_convert + wait_soffice("转换"). No files: nothing is run.
Status convert_with_soffice(std::filesystem::path const& soffice, std::filesystem::path const& profile_dir,
                            std::string const& format, std::filesystem::path const& out_dir,
                            std::vector<std::filesystem::path> const& files, std::chrono::milliseconds limit,
                            PidTracking tracking = {}, Launcher& launcher = system_launcher());

//! start_soffice_print + wait_soffice("打印"). No files: nothing is run. A set `stop` flag starts
//! nothing ("打印已停止"); every file is told to `on_submitted` (without an id: LibreOffice reports
//! none) once soffice has started.
Status print_with_soffice(std::filesystem::path const& soffice, std::filesystem::path const& profile_dir,
                          std::string const& printer, std::vector<std::filesystem::path> const& files,
                          std::chrono::milliseconds limit, PidTracking tracking = {},
                          std::atomic<bool> const* stop = nullptr, SubmittedJobSink const& on_submitted = {},
                          Launcher& launcher = system_launcher());

//! A log's whole text; absent when the file cannot be opened.
std::optional<std::string> read_log_file(std::filesystem::path const& path);
//! The last three non-blank log lines joined by " / ", without LibreOffice's harmless start-up
//! noise; "" when the file is unreadable or not UTF-8.
std::string read_log_tail(std::filesystem::path const& log_path);
//! The same over a log's text.
std::string log_tail_of(std::string_view text);

//! Worker 0 uses the base profile; worker i its sibling "{name}_{i}".
std::filesystem::path worker_profile_dir(std::filesystem::path const& base, std::uint32_t index);
//! worker_profile_dir for every index in [first, last).
std::vector<std::filesystem::path> worker_profile_dirs(std::filesystem::path const& base, std::uint32_t first,
                                                       std::uint32_t last);

//! Creates or truncates the file and writes all bytes. Error "写入失败：{}" with the path.
Status write_file(std::filesystem::path const& path, std::string_view bytes);

}  // namespace tesvane
