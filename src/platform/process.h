#pragma once
// Child processes: started from an argument vector in their own process group, polled, killed as a group.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace tesvane {

//! An owned file descriptor, closed in the destructor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;
    ~UniqueFd();
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    //! Gives the descriptor up (to a library that closes it itself).
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd = -1;
};

//! Creates or truncates `path` for writing (mode 0600), for a child's error output.
//! The error text is the system's own.
Result<UniqueFd> open_log_file(std::filesystem::path const& path);

struct SpawnRequest {
    std::filesystem::path program;       //!< run as given; no PATH search
    std::vector<std::string> args;       //!< arguments after the program name
    int stderr_fd = -1;                  //!< receives standard error; -1 gives the null device
    std::vector<std::string> extra_env;  //!< "NAME=value" entries added to (or replacing in) the environment
    int stdout_fd = -1;                  //!< receives standard output; -1 gives the null device (run_captured uses its pipe)
    //! The child's whole process group is killed as soon as this process ends, however it ends
    //! (a guard process between the two watches for it). The launcher's child is then the guard:
    //! it leads the group and ends with the program's exit code.
    bool ends_with_this_process = false;
    int kept_fd = -1;                    //!< handed to the program as descriptor 3 (a lock it holds while it runs)
};

//! A child ended by signal N reports this plus N as its exit code.
inline constexpr int k_signal_exit_base = 128;

//! One started child. Its process id is also its process group id.
class Child {
public:
    virtual ~Child() = default;
    virtual std::uint32_t pid() const = 0;
    //! Non-blocking: the exit code once ended, nothing while running; an error carries the system's text.
    //! A child killed by a signal reports k_signal_exit_base + the signal number.
    virtual Result<std::optional<int>> poll() = 0;
    //! Kills the child's whole process group (never fails).
    virtual void kill_tree() = 0;
    //! Waits at most `bound` for the child to end; true when it has ended.
    virtual bool wait(std::chrono::milliseconds bound) = 0;
    //! A descriptor that turns readable once the child has ended (a pidfd), or -1 when there is none.
    virtual int exit_fd() const { return -1; }
};

//! Sleeps at most `bound`, waking as soon as one of `children` ends (one poll over their exit
//! descriptors). Children without one cannot cut the sleep short.
void wait_for_any_exit(std::vector<Child*> const& children, std::chrono::milliseconds bound);

//! Starts children; the schedulers take one so that tests can hand them a fake.
class Launcher {
public:
    virtual ~Launcher() = default;
    //! The error text is the system's own (for example "No such file or directory").
    virtual Result<std::unique_ptr<Child>> launch(SpawnRequest const& request) = 0;
};

//! The real launcher: posix_spawn, own process group, stdin on the null device.
Launcher& system_launcher();

//! How long a kill waits for the process to be reaped before giving up on it.
inline constexpr std::chrono::milliseconds k_reap_bound{5000};

//! Kills the process group `pid` leads. Ids that could name no child of ours (0, 1, beyond the
//! pid range, our own group) are ignored, so a stray id can never signal every process.
void kill_process_group(std::uint32_t pid);

struct CapturedRun {
    int exit_code = 0;
    std::string output;  //!< standard output, as bytes
    bool timed_out = false;  //!< it ran past its limit and was killed with its process group
};

//! Runs a program to its end with standard output captured and standard error on the null device.
//! With a limit, a program still running when it has passed is killed with its process group and
//! reaped (timed_out). The error text is the system's own.
Result<CapturedRun> run_captured(SpawnRequest request, std::optional<std::chrono::milliseconds> limit = std::nullopt);

//! The system's text for an errno value.
std::string system_error_text(int error_number);

//! The folders of a PATH value in which programs are looked up: its absolute entries only. An
//! empty or relative entry names the working folder (or one below it), where any file of the
//! program's name would run.
std::vector<std::filesystem::path> program_folders(std::string_view path_value);

//! A file path as a program argument that never reads as an option: made absolute against the
//! working folder, or led by "./" when the working folder cannot be known.
std::string file_argument(std::filesystem::path const& path);

}  // namespace tesvane
