/*
 * Starts soffice, waits for it under a time limit and turns a failure into one error text.
 * Converting and printing both go through spawn_soffice, which opens a log and leases a profile,
 * and then pass the SofficeChild by value to wait_soffice, so the lease lasts until that wait
 * returns. The log is read back after the process has ended or been killed, to find or explain a
 * failure. Separate helpers name the workers' profile folders and write files.
 */
#include "lo/runner.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/unicode_text.h"
#include "platform/file_errors.h"
#include "platform/temp_folder.h"

namespace tesvane {

namespace fs = std::filesystem;

namespace {

// Shared by all threads; each start takes its own number, so two logs of this process never share
// a name.
std::atomic<std::uint32_t> g_soffice_starts{0};

// LibreOffice start-up noise that says nothing about the failure.
constexpr std::string_view k_noise_lines[] = {
    "Could not find platform independent libraries",
    "failed to launch javaldx",
};

// soffice --pt writes this and still exits with code 0.
constexpr std::string_view k_not_loaded = "source file could not be loaded";

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// File names may hold any bytes; this gives text that is valid UTF-8 for messages and URLs.
std::string path_text(fs::path const& path) { return repair_utf8(path.string()); }

Status wait_failed_text(std::string_view word, int code, std::string const& tail) {
    return make_error(fmt::format("LibreOffice {}失败（退出码 {}）：{}", word, code, tail));
}

}  // namespace

WaitClock WaitClock::system() {
    return WaitClock{[] { return std::chrono::steady_clock::now(); },
                     [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }, wait_for_any_exit};
}

std::string profile_url(fs::path const& profile_dir) {
    std::string text = path_text(profile_dir);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    std::string encoded;
    // Unsigned, so that a byte above 0x7F prints as two hex digits and not as a negative number.
    // "/tmp/a b" becomes "/tmp/a%20b".
    for (unsigned char c : text) {
        if (c == '/' || is_unreserved(c)) {
            encoded.push_back(static_cast<char>(c));
        } else {
            encoded += fmt::format("%{:02X}", c);
        }
    }
    return (encoded.starts_with('/') ? "file://" : "file:///") + encoded;
}

Result<SofficeChild> spawn_soffice(fs::path const& soffice, fs::path const& profile_dir,
                                   std::vector<std::string> const& extra_args, std::vector<fs::path> const& files,
                                   Launcher& launcher) {
    std::uint32_t n = g_soffice_starts.fetch_add(1);
    auto temp = private_temp_dir();
    if (!temp) return make_error("创建 soffice 日志失败");
    fs::path log_path = temp.value() / fmt::format("tesvane_soffice_{}_{}.log", getpid(), n);
    auto log = open_log_file(log_path);
    if (!log) return make_error("创建 soffice 日志失败");

    // May be a sibling of profile_dir when that is busy, so everything below uses
    // profile.folder(). An early return gives the folder back through the lease's destructor.
    ProfileLease profile = ProfileLease::acquire(profile_dir);
    SpawnRequest request;
    request.program = soffice;
    request.args = {"--headless", "--nologo", "--norestore", "--nolockcheck", "--nodefault", "--nofirststartwizard"};
    request.args.push_back("-env:UserInstallation=" + profile_url(profile.folder()));
    // The options go before the files: "--pt PRINTER" and "--convert-to FORMAT" apply to the file
    // names that follow them.
    request.args.insert(request.args.end(), extra_args.begin(), extra_args.end());
    // Absolute, so that a file named like an option ("--accept=…", "-env:…") stays a file.
    for (auto const& file : files) request.args.push_back(file_argument(file));
    // Only the raw descriptor is passed; log stays in scope, and so open, until the launch is
    // over.
    request.stderr_fd = log->get();
    // LibreOffice's own temporary files ("lu….tmp") go into the private folder, which the next
    // start sweeps when this run is killed with them.
    for (char const* name : {"TMPDIR", "TMP", "TEMP"}) request.extra_env.push_back(fmt::format("{}={}", name, temp->string()));
    // soffice.bin runs on after the launcher it was started by: the guard ends the whole group
    // with this program, and the lock keeps a later run off the profile until the last of it ends.
    request.ends_with_this_process = true;
    // -1 when the folder's lock file could not be made.
    request.kept_fd = profile.lock_fd();

    auto child = launcher.launch(request);
    if (!child) {
        return make_error(fmt::format("无法启动 LibreOffice（{}）。请确认安装完整后重试。", path_text(soffice)));
    }
    SofficeChild started;
    // The lease moves along with the process; left here, it would be released at the return while
    // soffice still runs on the folder.
    started.profile = std::move(profile);
    started.child = std::move(child).value();
    started.log_path = std::move(log_path);
    return started;
}

Result<SofficeChild> start_convert(fs::path const& soffice, fs::path const& profile_dir, std::string const& format,
                                   fs::path const& out_dir, std::vector<fs::path> const& files, Launcher& launcher) {
    std::error_code ec;
    // A folder that already exists is no error.
    fs::create_directories(out_dir, ec);
    if (ec) return make_error(fmt::format("创建目录失败：{}", path_text(out_dir)));
    return spawn_soffice(soffice, profile_dir, {"--convert-to", format, "--outdir", file_argument(out_dir)}, files,
                         launcher);
}

Result<SofficeChild> start_soffice_print(fs::path const& soffice, fs::path const& profile_dir,
                                         std::string const& printer, std::vector<fs::path> const& files,
                                         Launcher& launcher) {
    return spawn_soffice(soffice, profile_dir, {"--pt", printer}, files, launcher);
}

Status wait_soffice(SofficeChild child, std::chrono::milliseconds limit, std::string_view word, PidTracking tracking,
                    WaitClock const& clock, std::atomic<bool> const* stop) {
    std::uint32_t id = child.child->pid();
    if (tracking.list) register_pid(*tracking.list, id, tracking.owner);
    // Called on every way out after the listing, so that no pid stays listed once nobody waits for
    // it. The system may give the number of an ended process to another one.
    auto unregister = [&] {
        if (tracking.list) unregister_pid(*tracking.list, id);
    };
    // Read only once, after the listing. The loop below does not look at the flag again; a later
    // stop has to go through the listed pid.
    if (stop && stop->load()) {
        child.child->kill_tree();
        // Collects the killed process, but for a bounded time, so that one that does not end
        // cannot hold up the caller.
        child.child->wait(k_reap_bound);
        unregister();
        return make_error(k_print_stopped_text);
    }
    auto start = clock.now();
    while (true) {
        // Polled before the clock is looked at: a process that ended during the last sleep counts
        // as ended, even past the limit.
        auto state = child.child->poll();
        if (!state.ok()) {
            unregister();
            return make_error(fmt::format("等待 LibreOffice 退出失败：{}", state.error().message));
        }
        // Holds the exit code once the process has ended and is empty while it runs.
        if (state.value()) {
            unregister();
            int code = *state.value();
            if (code != 0) return wait_failed_text(word, code, read_log_tail(child.log_path));
            if (word == k_print_word) {
                // A log that cannot be read counts as empty, so the exit code 0 then stands as
                // success.
                std::string log = read_log_file(child.log_path).value_or("");
                if (log.find(k_not_loaded) != std::string::npos) return wait_failed_text(word, code, log_tail_of(log));
            }
            return {};
        }
        // The limit itself still gets a sleep. With a limit of 1000 ms and exact sleeps of 100 ms,
        // the kill comes after the poll at 1100 ms.
        if (clock.now() - start <= limit) {
            clock.sleep(k_soffice_poll_interval);
            continue;
        }
        child.child->kill_tree();
        child.child->wait(k_reap_bound);
        unregister();
        // Cuts off fractions: 1500 ms is reported as 1 second.
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
        return make_error(
            fmt::format("LibreOffice 超过 {} 秒没有响应，已终止。{}", seconds, read_log_tail(child.log_path)));
    }
}

Status convert_with_soffice(fs::path const& soffice, fs::path const& profile_dir, std::string const& format,
                            fs::path const& out_dir, std::vector<fs::path> const& files,
                            std::chrono::milliseconds limit, PidTracking tracking, Launcher& launcher) {
    if (files.empty()) return {};
    auto child = start_convert(soffice, profile_dir, format, out_dir, files, launcher);
    if (!child) return child.take_error();
    return wait_soffice(std::move(child).value(), limit, k_convert_word, tracking);
}

Status print_with_soffice(fs::path const& soffice, fs::path const& profile_dir, std::string const& printer,
                          std::vector<fs::path> const& files, std::chrono::milliseconds limit, PidTracking tracking,
                          std::atomic<bool> const* stop, SubmittedJobSink const& on_submitted, Launcher& launcher) {
    if (files.empty()) return {};
    // A stop may come after the print job's last look at the flag: soffice must not start then.
    if (stop && stop->load()) return make_error(k_print_stopped_text);
    auto child = start_soffice_print(soffice, profile_dir, printer, files, launcher);
    if (!child) return child.take_error();
    // Told before the wait, so the files count as handed over even if the wait then ends in an
    // error or a timeout.
    if (on_submitted) {
        // LibreOffice names its jobs itself and reports no id.
        for (std::size_t i = 0; i < files.size(); ++i) on_submitted(i, SentJob{true, 0, {}});
    }
    return wait_soffice(std::move(child).value(), limit, k_print_word, tracking, WaitClock::system(), stop);
}

std::string log_tail_of(std::string_view text) {
    // Text that the repair would change is not valid UTF-8, and none of it is shown.
    if (repair_utf8(text) != text) return {};
    std::vector<std::string_view> kept;
    // Example: "a\r\n\nb" yields the lines "a", "" and "b"; the blank one is dropped and the
    // result is "a / b". A last line without a newline is taken up to the end of the text.
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() : end + 1;
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        bool noise = false;
        for (auto marker : k_noise_lines) noise = noise || line.find(marker) != std::string_view::npos;
        if (noise || is_blank(line)) continue;
        // Views into text, not copies; they are joined before text can go away.
        kept.push_back(line);
    }
    std::string tail;
    // With five lines kept, first is 2 and the lines at 2, 3 and 4 are joined. With three or
    // fewer, all are.
    size_t first = kept.size() > 3 ? kept.size() - 3 : 0;
    for (size_t i = first; i < kept.size(); ++i) {
        if (!tail.empty()) tail += " / ";
        tail += kept[i];
    }
    return tail;
}

std::optional<std::string> read_log_file(fs::path const& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    // An empty file inserts nothing and gives "", which stays distinct from the nullopt of a file
    // that cannot be opened.
    buffer << in.rdbuf();
    return buffer.str();
}

std::string read_log_tail(fs::path const& log_path) {
    auto text = read_log_file(log_path);
    return text ? log_tail_of(*text) : std::string();
}

fs::path worker_profile_dir(fs::path const& base, std::uint32_t index) {
    if (index == 0) return base;
    fs::path folder = base;
    // Drops a trailing slash, so that "/p/lo/" with index 2 gives "/p/lo_2" and not a folder
    // inside "/p/lo". The root has no parent to step to and keeps its empty name.
    if (folder.filename().empty() && folder.has_parent_path() && folder != folder.root_path()) {
        folder = folder.parent_path();
    }
    std::string name = folder.filename().string();
    // Names that cannot carry a suffix sensibly get a fixed one: base "/" with index 1 gives
    // "/lo_profile_1".
    if (name.empty() || name == "." || name == ".." || repair_utf8(name) != name) name = "lo_profile";
    return folder.parent_path() / fmt::format("{}_{}", name, index);
}

std::vector<fs::path> worker_profile_dirs(fs::path const& base, std::uint32_t first, std::uint32_t last) {
    std::vector<fs::path> dirs;
    // Empty when first is not below last.
    for (std::uint32_t i = first; i < last; ++i) dirs.push_back(worker_profile_dir(base, i));
    return dirs;
}

// The old content is gone as soon as the open succeeds, so a later failure leaves a shorter or
// empty file behind.
Status write_file(fs::path const& path, std::string_view bytes) {
    // Takes the error number as an argument, so it is read from errno before the message is built.
    auto failed = [&](int error_number) {
        return make_error(fmt::format("写入失败：{}（{}）", path_text(path), file_error_reason(error_number)));
    };
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return failed(errno);
    size_t written = 0;
    // write may take fewer bytes than offered; the next round goes on from the first byte not yet
    // written.
    while (written < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        // A return of 0 sets no errno, so EIO stands in; without this exit the loop would never
        // end.
        if (n <= 0) return failed(n < 0 ? errno : EIO);
        written += static_cast<size_t>(n);
    }
    // A full disk may only show at the close (network file systems).
    if (::close(fd.release()) != 0) return failed(errno);
    return {};
}

}  // namespace tesvane
