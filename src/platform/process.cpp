#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

extern char** environ;

namespace tesvane {

namespace {

// Owns the spawn attribute and file-action objects for one start.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    SpawnSetup(SpawnSetup const&) = delete;
    SpawnSetup& operator=(SpawnSetup const&) = delete;
};

// Inherited entries come first, minus those whose name appears in `extra`; then `extra` is
// appended whole. With "HOME=/x" in `extra`, an inherited "HOME=/root" is dropped while
// "HOMEDIR=/y" stays, as whole names are compared.
std::vector<std::string> merged_environment(std::vector<std::string> const& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view current(*entry);
        std::string_view name = current.substr(0, current.find('='));
        bool replaced = false;
        for (auto const& add : extra) {
            if (std::string_view(add).substr(0, add.find('=')) == name) replaced = true;
        }
        if (!replaced) env.emplace_back(current);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

int exit_code_of(siginfo_t const& info) {
    if (info.si_code == CLD_EXITED) return info.si_status;
    return k_signal_exit_base + info.si_status;
}

// The arguments and environment of one start as C arrays, made before any fork (a forked copy of
// a threaded process must not allocate).
struct ExecImage {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<char*> argv;
    std::vector<char*> envp;

    explicit ExecImage(SpawnRequest const& request)
        : program(request.program.string()), args(request.args), env(merged_environment(request.extra_env)) {
        argv.push_back(program.data());
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
    }
};

// Starts the child; `stdout_fd` of -1 gives the null device.
Result<pid_t> spawn_with(SpawnRequest const& request, int stdout_fd) {
    SpawnSetup setup;
    sigset_t none;
    sigemptyset(&none);
    sigset_t all_default;
    sigfillset(&all_default);
    short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    posix_spawnattr_setflags(&setup.attr, flags);
    posix_spawnattr_setpgroup(&setup.attr, 0);
    posix_spawnattr_setsigmask(&setup.attr, &none);
    posix_spawnattr_setsigdefault(&setup.attr, &all_default);

    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdout_fd >= 0) {
        posix_spawn_file_actions_adddup2(&setup.actions, stdout_fd, 1);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (request.stderr_fd >= 0) {
        posix_spawn_file_actions_adddup2(&setup.actions, request.stderr_fd, 2);
    } else {
        posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (request.kept_fd >= 0) posix_spawn_file_actions_adddup2(&setup.actions, request.kept_fd, 3);
    // The child must not hold our other descriptors (pipes of other children, the database).
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, request.kept_fd >= 0 ? 4 : 3);

    ExecImage image(request);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, image.program.c_str(), &setup.actions, &setup.attr, image.argv.data(), image.envp.data());
    if (rc != 0) return make_error(system_error_text(rc));
    return pid;
}

// The read end of a pipe whose write end only this process holds (close-on-exec, and closed by
// every guard): it reads end-of-file the moment the process ends, however it ends. A parent-death
// signal would not do: it follows the thread that forked, and pool threads come and go. A forked
// copy makes a pipe of its own and drops the one it inherited, which is its parent's to watch.
Result<int> life_pipe_read_end() {
    static std::mutex mutex;
    static pid_t owner = 0;
    static int ends[2] = {-1, -1};
    std::lock_guard lock(mutex);
    if (owner != getpid()) {
        for (int& fd : ends) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
        if (pipe2(ends, O_CLOEXEC) != 0) return make_error(system_error_text(errno));
        owner = getpid();
    }
    return ends[0];
}

int exit_code_of_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

void default_signals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// In the guarded program's process, after fork: descriptors 0 to 3 set, the rest closed on exec,
// then the program. An exec failure is written to `error_fd`. Only async-signal-safe calls.
[[noreturn]] void exec_guarded(ExecImage& image, int null_fd, int stdout_fd, int stderr_fd, int kept_fd,
                               int error_fd) {
    // Moved above the targets first, so that setting one target cannot clobber another's source.
    int const sources[] = {null_fd, stdout_fd >= 0 ? stdout_fd : null_fd, stderr_fd >= 0 ? stderr_fd : null_fd,
                           kept_fd};
    int moved[4] = {-1, -1, -1, -1};
    for (int i = 0; i < 4; ++i) {
        if (sources[i] >= 0) moved[i] = fcntl(sources[i], F_DUPFD_CLOEXEC, 10);
    }
    int error = fcntl(error_fd, F_DUPFD_CLOEXEC, 10);
    for (int i = 0; i < 4; ++i) {
        if (moved[i] >= 0) dup2(moved[i], i);
    }
    close_range(moved[3] >= 0 ? 4 : 3, ~0U, CLOSE_RANGE_CLOEXEC);
    execve(image.program.c_str(), image.argv.data(), image.envp.data());
    int failure = errno;
    [[maybe_unused]] auto written = write(error, &failure, sizeof failure);
    _exit(127);
}

// The guard, in a forked copy of this process: leads the group, starts the program in it, and
// either passes on the program's exit code or, once this process is gone, kills the group.
[[noreturn]] void run_guard(ExecImage& image, int null_fd, int stdout_fd, int stderr_fd, int kept_fd, int error_fd,
                            int life_fd) {
    setpgid(0, 0);
    default_signals();
    // _Fork runs no fork handlers: a library lock that another thread held at the first fork
    // stays taken in this copy.
    pid_t program = _Fork();
    if (program == 0) exec_guarded(image, null_fd, stdout_fd, stderr_fd, kept_fd, error_fd);
    if (program < 0) {
        int failure = errno;
        [[maybe_unused]] auto written = write(error_fd, &failure, sizeof failure);
        _exit(127);
    }
    // Nothing of ours stays open here but the watched pipe: not the lock, not the error pipe.
    int life = fcntl(life_fd, F_DUPFD, 3);
    if (life > 3) dup2(life, 3);
    close_range(4, ~0U, 0);
    close_range(0, 2, 0);
    // Without the pipe (no descriptor left for it) the guard can only pass the exit code on.
    int const watched = life >= 0 ? 3 : -1;
    int exited = static_cast<int>(::syscall(SYS_pidfd_open, program, 0));
    while (true) {
        pollfd fds[2] = {{watched, POLLIN, 0}, {exited, POLLIN, 0}};
        int ready = ::poll(fds, exited >= 0 ? 2 : 1, exited >= 0 ? -1 : 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready > 0 && fds[0].revents != 0) break;
        int status = 0;
        if (waitpid(program, &status, WNOHANG) == program) _exit(exit_code_of_status(status));
    }
    ::kill(0, SIGKILL);
    _exit(128 + SIGKILL);
}

// Starts the guard; its pid. The program's start failure comes back through a pipe.
Result<pid_t> spawn_guarded(SpawnRequest const& request, int stdout_fd) {
    auto life = life_pipe_read_end();
    if (!life.ok()) return life.take_error();
    UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd) return make_error(system_error_text(errno));
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return make_error(system_error_text(errno));
    UniqueFd error_read(fds[0]);
    UniqueFd error_write(fds[1]);
    ExecImage image(request);

    pid_t guard = fork();
    if (guard == 0) {
        run_guard(image, null_fd.get(), stdout_fd, request.stderr_fd, request.kept_fd, error_write.get(), life.value());
    }
    if (guard < 0) return make_error(system_error_text(errno));
    // Set here too, so that a kill of the group cannot come before the guard has made it.
    setpgid(guard, guard);
    error_write = UniqueFd();
    int failure = 0;
    ssize_t got = 0;
    do {
        got = ::read(error_read.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        while (waitpid(guard, &status, 0) < 0 && errno == EINTR) {
        }
        return make_error(system_error_text(failure));
    }
    return guard;
}

// A pidfd (Linux 5.3 and later) turns readable when the process ends, which lets one poll wait
// on many children. Older kernels give -1, and the waits fall back to their full length.
UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    (void)pid;
    return UniqueFd();
#endif
}

class SystemChild final : public Child {
public:
    // Opened at once: until it is reaped, the zombie keeps the id from being reused.
    explicit SystemChild(pid_t pid) : m_pid(pid), m_exit_fd(open_pidfd(pid)) {}
    SystemChild(SystemChild const&) = delete;
    SystemChild& operator=(SystemChild const&) = delete;

    // A child already seen to have ended only needs reaping; one still thought to be running has
    // its group killed first. After a failed waitid nothing is done, since the pid may no longer
    // be ours. Reaping can block for up to k_reap_bound.
    ~SystemChild() override {
        if (m_lost || m_reaped) return;
        if (!m_exit) {
            // Nobody waited to the end: do not leave the group running.
            kill_tree();
        }
        reap(k_reap_bound);
    }

    std::uint32_t pid() const override { return static_cast<std::uint32_t>(m_pid); }

    // Once the exit code is known it is returned without another system call. A waitid failure
    // marks the child lost, after which kill_tree does nothing.
    Result<std::optional<int>> poll() override {
        if (m_exit) return std::optional<int>(m_exit);
        siginfo_t info{};
        // WNOWAIT leaves the zombie in place, so the id cannot be reused while it is still listed.
        if (waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            int error = errno;
            m_lost = true;
            return make_error(system_error_text(error));
        }
        // With WNOHANG, waitid also succeeds while the child is still running; si_pid left at 0
        // tells that case apart.
        if (info.si_pid == 0) return std::optional<int>();
        m_exit = exit_code_of(info);
        return std::optional<int>(m_exit);
    }

    void kill_tree() override {
        if (!m_reaped && !m_lost) kill_process_group(pid());
    }

    int exit_fd() const override { return m_exit_fd.get(); }

    // Polls every 10 ms and checks at least once, even with a bound of 0. False means either that
    // the time ran out or that polling failed.
    bool wait(std::chrono::milliseconds bound) override {
        if (m_reaped || m_exit) return true;
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (true) {
            auto state = poll();
            if (!state.ok()) return false;
            if (state.value()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    void reap(std::chrono::milliseconds bound) {
        auto deadline = std::chrono::steady_clock::now() + bound;
        while (true) {
            int status = 0;
            pid_t got = waitpid(m_pid, &status, WNOHANG);
            // Any waitpid error other than an interruption, such as no such child, also ends the
            // loop: there is nothing left to collect.
            if (got == m_pid || (got < 0 && errno != EINTR)) {
                m_reaped = true;
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    pid_t m_pid;
    UniqueFd m_exit_fd;
    std::optional<int> m_exit;
    bool m_reaped = false;
    bool m_lost = false;
};

class SystemLauncher final : public Launcher {
public:
    Result<std::unique_ptr<Child>> launch(SpawnRequest const& request) override {
        auto pid = request.ends_with_this_process ? spawn_guarded(request, request.stdout_fd)
                                                  : spawn_with(request, request.stdout_fd);
        if (!pid) return pid.take_error();
        return std::unique_ptr<Child>(std::make_unique<SystemChild>(pid.value()));
    }
};

}  // namespace

// The old descriptor is closed before the new one is taken over. Without the self-check, a
// self-move would close the descriptor and lose it.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (m_fd >= 0) ::close(m_fd);
}

std::string system_error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r returns the text, not necessarily in the buffer.
    return strerror_r(error_number, buffer, sizeof buffer);
}

Result<UniqueFd> open_log_file(std::filesystem::path const& path) {
    // O_CLOEXEC keeps the log from leaking into programs started elsewhere in the process;
    // spawn_with duplicates it for the child that should have it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return make_error(system_error_text(errno));
    return UniqueFd(fd);
}

void wait_for_any_exit(std::vector<Child*> const& children, std::chrono::milliseconds bound) {
    std::vector<pollfd> fds;
    // A pidfd stays readable after the exit, so a child that has already ended makes the poll
    // return at once. Null entries are skipped.
    for (Child* child : children) {
        if (child && child->exit_fd() >= 0) fds.push_back(pollfd{child->exit_fd(), POLLIN, 0});
    }
    if (fds.empty()) {
        std::this_thread::sleep_for(bound);
        return;
    }
    // A signal may end it early: the caller's next pass comes sooner, which does no harm.
    ::poll(fds.data(), fds.size(), static_cast<int>(bound.count()));
}

std::vector<std::filesystem::path> program_folders(std::string_view path_value) {
    std::vector<std::filesystem::path> folders;
    while (true) {
        auto colon = path_value.find(':');
        std::filesystem::path folder(std::string(path_value.substr(0, colon)));
        if (folder.is_absolute()) folders.push_back(std::move(folder));
        if (colon == std::string_view::npos) break;
        path_value.remove_prefix(colon + 1);
    }
    return folders;
}

std::string file_argument(std::filesystem::path const& path) {
    if (path.is_absolute()) return path.string();
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (!ec) return absolute.string();
    return (std::filesystem::path(".") / path).string();
}

Launcher& system_launcher() {
    static SystemLauncher launcher;
    return launcher;
}

void kill_process_group(std::uint32_t pid) {
    // The limits matter because the id is negated below: 0 would signal our own group, 1 would
    // become kill(-1), which reaches every process we may signal, and 4294967295 would turn into
    // -1 and then address process 1.
    if (pid <= 1 || pid > static_cast<std::uint32_t>(INT_MAX)) return;
    auto group = static_cast<pid_t>(pid);
    if (group == getpgrp() || group == getpid()) return;
    ::kill(-group, SIGKILL);
}

namespace {

//! Milliseconds left before `deadline` for a poll: -1 (no limit) without one, never below 0.
int poll_timeout(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

//! Reads the pipe until its end, or until the deadline passes (false then).
bool read_until_end(int fd, std::string& output, std::optional<std::chrono::steady_clock::time_point> deadline) {
    char buffer[4096];
    while (true) {
        pollfd ready{fd, POLLIN, 0};
        int got_ready = ::poll(&ready, 1, poll_timeout(deadline));
        if (got_ready < 0 && errno == EINTR) continue;
        if (got_ready == 0) return false;
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            return true;
        }
    }
}

//! Waits for the child's end (reaping it), until the deadline; absent when it is still running.
Result<std::optional<int>> reap_until(pid_t pid, std::optional<std::chrono::steady_clock::time_point> deadline) {
    while (true) {
        siginfo_t info{};
        int options = WEXITED | (deadline ? WNOHANG : 0);
        if (waitid(P_PID, static_cast<id_t>(pid), &info, options) != 0) {
            if (errno == EINTR) continue;
            return make_error(system_error_text(errno));
        }
        if (info.si_pid != 0) return std::optional<int>(exit_code_of(info));
        if (poll_timeout(deadline) == 0) return std::optional<int>();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

Result<CapturedRun> run_captured(SpawnRequest request, std::optional<std::chrono::milliseconds> limit) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return make_error(system_error_text(errno));
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    auto pid = spawn_with(request, write_end.get());
    write_end = UniqueFd();
    if (!pid) return pid.take_error();

    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (limit) deadline = std::chrono::steady_clock::now() + *limit;
    CapturedRun run;
    std::optional<int> code;
    if (read_until_end(read_end.get(), run.output, deadline)) {
        auto ended = reap_until(pid.value(), deadline);
        if (!ended.ok()) return ended.take_error();
        code = ended.value();
    }
    if (!code) {
        kill_process_group(static_cast<std::uint32_t>(pid.value()));
        auto killed = reap_until(pid.value(), std::chrono::steady_clock::now() + k_reap_bound);
        run.timed_out = true;
        code = killed.ok() ? killed.value() : std::nullopt;
    }
    run.exit_code = code.value_or(k_signal_exit_base + SIGKILL);
    return run;
}

}  // namespace tesvane
