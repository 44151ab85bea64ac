#include "platform/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <thread>

#include "platform/owner_lock.h"
#include "platform/temp_folder.h"
#include "support/fifo.h"
#include "support/process_wait.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::becomes_gone;
using testing::read_text_file;
using testing::wait_exit;

// Runs script with /bin/sh -c. A failed launch is recorded as a test failure and gives null, so
// callers must assert the pointer before using it.
std::unique_ptr<Child> launch_sh(std::string const& script, int stderr_fd = -1,
                                 std::vector<std::string> env = {}) {
    auto child = system_launcher().launch(SpawnRequest{"/bin/sh", {"-c", script}, stderr_fd, std::move(env)});
    EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error().message);
    return child.ok() ? std::move(child).value() : nullptr;
}

TEST(ProcessTest, ExitCodeAndStandardErrorReachTheLogFile) {
    TempDir dir;
    auto log = open_log_file(dir / "child.log");
    ASSERT_TRUE(log.ok());
    auto child = launch_sh("echo to-stderr >&2; echo to-stdout; exit 3", log->get());
    ASSERT_TRUE(child);
    // Waiting first ensures the shell has finished writing before the log is read. "to-stdout"
    // must not turn up in it.
    EXPECT_EQ(wait_exit(*child), 3);
    EXPECT_EQ(read_text_file(dir / "child.log"), "to-stderr\n");
}

TEST(ProcessTest, StandardInputAndOutputAreTheNullDevice) {
    TempDir dir;
    auto log = open_log_file(dir / "fds.log");
    ASSERT_TRUE(log.ok());
    // $$ stays the pid of the main shell inside $(...), whose own output is a pipe, so the links
    // read are those of the launched process. The answer goes to standard error because standard
    // output is what is being tested.
    auto child = launch_sh("a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); echo \"$a $b\" >&2", log->get());
    ASSERT_TRUE(child);
    EXPECT_EQ(wait_exit(*child), 0);
    EXPECT_EQ(read_text_file(dir / "fds.log"), "/dev/null /dev/null\n");
}

TEST(ProcessTest, ChildLeadsItsOwnProcessGroupAndPollDoesNotBlock) {
    auto child = launch_sh("sleep 30");
    ASSERT_TRUE(child);
    auto pid = static_cast<pid_t>(child->pid());
    // A group leader's group id equals its pid. kill_tree relies on such a separate group to reach
    // descendants without touching the test process.
    EXPECT_EQ(getpgid(pid), pid);
    EXPECT_NE(getpgid(pid), getpgrp());
    auto before = std::chrono::steady_clock::now();
    auto state = child->poll();
    ASSERT_TRUE(state.ok());
    EXPECT_FALSE(state.value());
    // The child sleeps for 30 seconds, so a poll that waited for it would go far past this bound.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);
}

TEST(ProcessTest, KillTreeEndsGrandchildrenToo) {
    TempDir dir;
    auto log = open_log_file(dir / "tree.log");
    ASSERT_TRUE(log.ok());
    // Like soffice: the started program starts the worker that does the real work.
    auto child = launch_sh("sleep 30 & echo $! >&2; sleep 30 & echo $! >&2; wait", log->get());
    ASSERT_TRUE(child);
    std::vector<pid_t> grandchildren;
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (grandchildren.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        // The whole log is read again in each round, so the pids of the previous round are dropped
        // first to avoid counting them twice.
        grandchildren.clear();
        std::istringstream lines(read_text_file(dir / "tree.log"));
        for (pid_t pid; lines >> pid;) grandchildren.push_back(pid);
    }
    ASSERT_EQ(grandchildren.size(), 2u);
    child->kill_tree();
    // Death by a signal is reported the way a shell does it: 128 plus the signal number, so 137
    // for SIGKILL.
    EXPECT_EQ(wait_exit(*child), 128 + SIGKILL);
    // The grandchildren are not our children, so waitpid can't be used on them; their
    // disappearance is watched for instead.
    for (pid_t pid : grandchildren) EXPECT_TRUE(becomes_gone(pid)) << pid;
}

TEST(ProcessTest, BoundedWaitReturnsWhileTheChildRuns) {
    auto child = launch_sh("sleep 30");
    ASSERT_TRUE(child);
    // False means that the time ran out with the child still running. The same call returns true
    // once the child has been killed.
    EXPECT_FALSE(child->wait(50ms));
    child->kill_tree();
    EXPECT_TRUE(child->wait(3000ms));
}

TEST(ProcessTest, DroppingARunningChildKillsAndReapsIt) {
    auto child = launch_sh("sleep 30");
    ASSERT_TRUE(child);
    auto pid = static_cast<pid_t>(child->pid());
    child.reset();
    // Signal 0 checks for existence without sending anything. A killed but unreaped child would
    // still be found, so ESRCH shows that the destructor also collected it.
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH);
}

// A program that can't be started must fail in launch itself, with the text for ENOENT, and not
// appear as a child with an error exit code.
TEST(ProcessTest, MissingProgramGivesTheSystemText) {
    auto child = system_launcher().launch(SpawnRequest{"/nonexistent/soffice", {}, -1, {}});
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().message, "No such file or directory");
}

TEST(ProcessTest, ChildDoesNotInheritOurDescriptors) {
    int fd = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
    ASSERT_GE(fd, 0);
    // dup2 never sets close-on-exec on the copy, so descriptor 57 would reach the child unless the
    // launcher closes it.
    ASSERT_EQ(dup2(fd, 57), 57);
    // Exit code 7 would mean that descriptor 57 is open in the shell.
    auto child = launch_sh("test -e /proc/$$/fd/57 && exit 7; exit 0");
    ASSERT_TRUE(child);
    EXPECT_EQ(wait_exit(*child), 0);
    ::close(57);
    ::close(fd);
}

TEST(ProcessTest, RunCapturedGivesOutputExitCodeAndEnvironment) {
    // The printed value contains a space and non-ASCII text and must arrive unchanged, and the
    // given HOME must be the one the child sees. "noise" goes to standard error and must stay out
    // of the captured output.
    auto run = run_captured(SpawnRequest{"/bin/sh", {"-c", "printf '%s|%s' \"$TV_QUEUE_PRINTER\" \"$HOME\"; echo noise >&2; exit 4"},
                                         -1, {"TV_QUEUE_PRINTER=办公室 A", "HOME=/nowhere"}});
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_EQ(run->exit_code, 4);
    EXPECT_EQ(run->output, "办公室 A|/nowhere");
}

TEST(ProcessTest, RunCapturedEndsAProgramThatPassesItsLimit) {
    using namespace std::chrono_literals;
    struct Case {
        char const* script;
        bool timed_out;
        int exit_code;
        char const* output;
    };
    Case const cases[] = {
        // A grandchild keeps the output open: the whole group goes.
        {"printf partial; sleep 30 & wait", true, k_signal_exit_base + SIGKILL, "partial"},
        // The output closed early, the program still runs.
        {"printf done; exec >&-; exec sleep 30", true, k_signal_exit_base + SIGKILL, "done"},
        {"printf quick; exit 3", false, 3, "quick"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.script);
        auto run = run_captured(SpawnRequest{"/bin/sh", {"-c", c.script}}, 300ms);
        ASSERT_TRUE(run.ok()) << run.error().message;
        EXPECT_EQ(run->timed_out, c.timed_out);
        EXPECT_EQ(run->exit_code, c.exit_code);
        EXPECT_EQ(run->output, c.output);
    }
}

TEST(ProcessTest, KillProcessGroupNeverSignalsTheCallersOwnGroup) {
    // In a forked process leading a group of its own, so a fault could only end that process.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Makes the child leader of a new group, so that a stray signal would not hit the test
        // runner.
        setpgid(0, 0);
        // For the system's kill calls, group 0 means the caller's own group. Both this spelling
        // and the real number must be ignored.
        kill_process_group(0);
        kill_process_group(static_cast<std::uint32_t>(getpgrp()));
        // _exit skips the exit handlers and buffered output inherited from the test process.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Had either call sent a fatal signal, the child would have been ended by it and this would be
    // false.
    EXPECT_TRUE(WIFEXITED(status));
}

TEST(ProcessTest, AWaitOnSeveralChildrenEndsWhenTheFirstOfThemEnds) {
    // exec replaces the shell, so the sleep is the launched process itself.
    auto slow = launch_sh("exec sleep 30");
    auto quick = launch_sh("exec sleep 0.2");
    ASSERT_TRUE(slow && quick);
    EXPECT_GE(slow->exit_fd(), 0);
    auto started = std::chrono::steady_clock::now();
    wait_for_any_exit({slow.get(), quick.get()}, 20s);
    // The quick child ends after 0.2 seconds, while the bound is 20 and the slow child takes 30.
    // Finishing within 10 can therefore only be due to the quick one.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    auto state = quick->poll();
    ASSERT_TRUE(state.ok());
    EXPECT_EQ(state.value(), std::optional<int>(0));

    // Without an end, the wait lasts its whole bound.
    started = std::chrono::steady_clock::now();
    wait_for_any_exit({slow.get()}, 300ms);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    slow->kill_tree();
    EXPECT_TRUE(slow->wait(5s));
}

SpawnRequest guarded_sh(std::string const& script, int stderr_fd = -1, int kept_fd = -1) {
    SpawnRequest request{"/bin/sh", {"-c", script}, stderr_fd, {}};
    request.ends_with_this_process = true;
    request.kept_fd = kept_fd;
    return request;
}

TEST(GuardedProcessTest, ActsAsTheProgramItself) {
    TempDir dir;
    auto log = open_log_file(dir / "guarded.log");
    ASSERT_TRUE(log.ok());
    int kept = ::open((dir / "kept").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(kept, 0);
    int stray = ::open("/dev/null", O_RDONLY);  // without close-on-exec: must not reach the program
    ASSERT_GE(stray, 0);
    ASSERT_EQ(dup2(stray, 57), 57);
    auto child = system_launcher().launch(guarded_sh(
        "echo \"$(readlink /proc/$$/fd/0) $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/3)\" >&2;"
        "test -e /proc/$$/fd/57 && exit 9; test $(ps -o pgid= -p $$) -eq $PPID || exit 8; exit 5",
        log->get(), kept));
    ASSERT_TRUE(child.ok()) << child.error().message;
    EXPECT_EQ(getpgid(static_cast<pid_t>(child.value()->pid())), static_cast<pid_t>(child.value()->pid()));
    EXPECT_EQ(wait_exit(*child.value()), 5);
    EXPECT_EQ(read_text_file(dir / "guarded.log"), "/dev/null /dev/null " + (dir / "kept").string() + "\n");
    ::close(57);
    ::close(stray);
    ::close(kept);

    auto missing = system_launcher().launch(SpawnRequest{"/nonexistent/soffice", {}, -1, {}, -1, true});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "No such file or directory");

    auto killed = system_launcher().launch(guarded_sh("kill -9 $$"));
    ASSERT_TRUE(killed.ok());
    EXPECT_EQ(wait_exit(*killed.value()), 128 + SIGKILL);
}

// A forked owner that starts a guarded child whose program starts a worker of its own (as soffice
// starts soffice.bin), reports the child's process group and waits to be ended: SIGUSR1 makes it
// leave by _exit, as the window's close does.
pid_t owner_of_guarded_tree(bool guarded, pid_t& group) {
    int report[2];
    if (pipe(report) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        ::close(report[0]);
        signal(SIGUSR1, [](int) { _exit(0); });
        SpawnRequest request{"/bin/sh", {"-c", "sleep 60 & exec sleep 60"}, -1, {}};
        request.ends_with_this_process = guarded;
        auto child = system_launcher().launch(request);
        pid_t started = child.ok() ? static_cast<pid_t>(child.value()->pid()) : 0;
        [[maybe_unused]] auto written = write(report[1], &started, sizeof started);
        while (true) pause();
    }
    ::close(report[1]);
    group = 0;
    [[maybe_unused]] auto got = read(report[0], &group, sizeof group);
    ::close(report[0]);
    return pid;
}

TEST(GuardedProcessTest, TheWholeTreeEndsWhenItsOwnerEndsHoweverItEnds) {
    // This process has guarded children of its own first: the forked owner must not watch for
    // this process's end in place of its own.
    auto ours = system_launcher().launch(guarded_sh("exit 0"));
    ASSERT_TRUE(ours.ok());
    EXPECT_EQ(wait_exit(*ours.value()), 0);
    struct Case {
        bool guarded;
        int end_signal;
    } cases[] = {{true, SIGKILL}, {true, SIGUSR1}, {false, SIGKILL}};
    for (auto const& c : cases) {
        SCOPED_TRACE(fmt::format("guarded {}, ended by signal {}", c.guarded, c.end_signal));
        pid_t group = 0;
        pid_t owner = owner_of_guarded_tree(c.guarded, group);
        ASSERT_GT(owner, 0);
        bool running = group > 0 && testing::eventually([&] { return testing::group_members(group).size() >= 2; }, 10s);
        ::kill(owner, c.end_signal);
        ::waitpid(owner, nullptr, 0);
        auto bound = c.guarded ? 5s : 1s;
        bool ended = group > 0 && testing::eventually([&] { return testing::group_members(group).empty(); }, bound);
        if (group > 0) ::kill(-group, SIGKILL);  // the unguarded tree is left to the test to end
        ASSERT_TRUE(running);
        EXPECT_EQ(ended, c.guarded);
    }
}

TEST(TempFolderTest, PrivateFolderIsMode0700AndStableWithinTheProcess) {
    auto first = private_temp_dir();
    ASSERT_TRUE(first.ok()) << first.error().message;
    auto second = private_temp_dir();
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(first.value(), second.value());
    struct stat info{};
    ASSERT_EQ(stat(first->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask keeps the permission bits and drops the file type held in the same field.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, getuid());
}

// A forked child makes its private folder under `base`, writes a log into it, reports the folder
// in `folder` and ends by `end_child`.
void private_folder_of_ended_child(fs::path const& base, void (*end_child)(), fs::path& folder) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Set in the child alone and before its first private_temp_dir call, so the parent's
        // environment stays as it was.
        setenv("TMPDIR", base.c_str(), 1);
        auto made = private_temp_dir();
        std::string name = made.ok() ? made->string() : std::string();
        // A file inside means that the removal has to handle a folder that is not empty.
        if (made.ok()) testing::write_text_file(*made / "tesvane_soffice_1_0.log", "log");
        [[maybe_unused]] auto written = write(fds[1], name.data(), name.size());
        end_child();
        _exit(1);  // end_child does not come back
    }
    // With the parent's write end closed, the read below ends even if the child dies without
    // reporting.
    close(fds[1]);
    char buffer[4096];
    ssize_t got = read(fds[0], buffer, sizeof buffer);
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child that could not make its folder writes nothing, which ends up here as a read of 0
    // bytes.
    ASSERT_GT(got, 0);
    folder = fs::path(std::string(buffer, static_cast<size_t>(got)));
}

TEST(TempFolderTest, PrivateFolderGoesWhenTheProcessExits) {
    TempDir base;
    fs::path folder;
    // An ASSERT inside the helper leaves just the helper; this wrapper ends the test as well.
    // std::exit runs the exit handlers, which is where the folder has to be removed.
    ASSERT_NO_FATAL_FAILURE(private_folder_of_ended_child(base.path(), [] { std::exit(0); }, folder));
    // Also guards the next check, because an empty path would count as not existing too.
    EXPECT_EQ(folder.parent_path(), base.path());
    EXPECT_FALSE(fs::exists(folder));
}

TEST(TempFolderTest, PrivateFolderNameCarriesTheOwnerPid) {
    auto folder = private_temp_dir();
    ASSERT_TRUE(folder.ok()) << folder.error().message;
    std::string name = folder->filename().string();
    std::string prefix = "tesvane-" + std::to_string(getpid()) + "-";
    ASSERT_TRUE(name.starts_with(prefix)) << name;
    // Six characters follow the pid. The stale folder search depends on this shape to tell its own
    // folders from others.
    EXPECT_EQ(name.size(), prefix.size() + 6) << name;
}

// A forked child that makes its private folder under `base`, writes a filled document into it and
// then either dies by SIGKILL (a crash) or waits until its pipe closes (a live run).
struct FolderOwner {
    pid_t pid = -1;
    fs::path folder;
    int hold = -1;  //!< write end that keeps a live owner waiting

    // The returned owner has no destructor, so a live one must be given to reap, or its child
    // stays blocked in the read on hold.
    static FolderOwner start(fs::path const& base, bool killed) {
        int report[2], hold[2];
        if (pipe(report) != 0 || pipe(hold) != 0) return {};
        pid_t pid = fork();
        if (pid == 0) {
            close(report[0]);
            // The child drops its own copy of the write end. If it kept it, the read below would
            // never see the end of the pipe.
            close(hold[1]);
            setenv("TMPDIR", base.c_str(), 1);
            auto folder = private_temp_dir();
            std::string name = folder.ok() ? folder->string() : std::string();
            if (folder.ok()) testing::write_text_file(*folder / "tesvane_lo_1" / "001_张三.fodt", "<personal/>");
            [[maybe_unused]] auto written = write(report[1], name.data(), name.size());
            close(report[1]);
            // SIGKILL can't be handled, so no clean-up runs and the folder is left behind.
            if (killed) raise(SIGKILL);
            char byte;
            [[maybe_unused]] auto got = read(hold[0], &byte, 1);
            _exit(0);
        }
        close(report[1]);
        close(hold[0]);
        char buffer[4096];
        ssize_t got = read(report[0], buffer, sizeof buffer);
        close(report[0]);
        FolderOwner owner{pid, got > 0 ? fs::path(std::string(buffer, static_cast<size_t>(got))) : fs::path(), hold[1]};
        // Until it is reaped, a dead child keeps its pid and could still pass for a running
        // process.
        if (killed) owner.reap();
        return owner;
    }
    // Closing hold ends the child's read, after which it can be collected. Both fields are reset
    // so a second call does nothing; waitpid with -1 would wait for any child.
    void reap() {
        if (hold >= 0) close(hold);
        hold = -1;
        int status = 0;
        if (pid > 0) waitpid(pid, &status, 0);
        pid = -1;
    }
};

TEST(TempFolderTest, AStartRemovesOnlyTheFoldersOfItsUsersDeadRuns) {
    TempDir base;
    FolderOwner crashed = FolderOwner::start(base.path(), true);
    FolderOwner live = FolderOwner::start(base.path(), false);
    ASSERT_TRUE(fs::exists(crashed.folder / "tesvane_lo_1" / "001_张三.fodt"));
    ASSERT_TRUE(fs::is_directory(live.folder));
    // Cuts out the pid between the 8 characters of "tesvane-" and the last dash. In
    // "tesvane-4321-AbC123" that dash is at 12, so 12 - 8 = 4 characters are taken: "4321".
    std::string dead_pid = crashed.folder.filename().string().substr(8, crashed.folder.filename().string().rfind('-') - 8);

    // Named like a dead run's folder, yet not one to empty: a link, a plain file, and odd names.
    TempDir elsewhere;
    testing::write_text_file(elsewhere / "keep.txt", "mine");
    fs::create_directory_symlink(elsewhere.path(), base / ("tesvane-" + dead_pid + "-Link00"));
    testing::write_text_file(base / ("tesvane-" + dead_pid + "-File00"), "x");
    // In turn: a pid that is a word, an empty pid, a pid with a letter in it, and an ending of
    // five characters where six are expected.
    for (char const* name : {"tesvane-test-abc123", "tesvane--abc123", "tesvane-1x-abc123", "tesvane-99999999-short"})
        fs::create_directories(base / name);
    std::vector<fs::path> others;
    // Giving a folder to another user needs root, so this case is left out in ordinary runs.
    if (geteuid() == 0) {
        // Another user's folder: not ours to remove, even when its process is gone.
        fs::path foreign = base / ("tesvane-" + dead_pid + "-Other0");
        fs::create_directories(foreign);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        others.push_back(foreign);
    }

    // The return value is the number of folders removed: the crashed run's and nothing else.
    EXPECT_EQ(remove_stale_private_dirs(base.path()), 1u);
    EXPECT_FALSE(fs::exists(crashed.folder));
    EXPECT_TRUE(fs::exists(live.folder / "tesvane_lo_1" / "001_张三.fodt"));
    // Following the link would have emptied the folder it points to.
    EXPECT_TRUE(fs::exists(elsewhere / "keep.txt"));
    EXPECT_TRUE(fs::is_symlink(base / ("tesvane-" + dead_pid + "-Link00")));
    EXPECT_TRUE(fs::exists(base / ("tesvane-" + dead_pid + "-File00")));
    for (char const* name : {"tesvane-test-abc123", "tesvane--abc123", "tesvane-1x-abc123", "tesvane-99999999-short"})
        EXPECT_TRUE(fs::is_directory(base / name)) << name;
    for (auto const& other : others) EXPECT_TRUE(fs::is_directory(other));

    // Once the live run has ended without its clean-up, its folder goes at the next start too.
    live.reap();
    EXPECT_EQ(remove_stale_private_dirs(base.path()), 1u);
    EXPECT_FALSE(fs::exists(live.folder));
}

// A pid that no process has: a child's, once it is reaped.
pid_t dead_pid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST(TempFolderTest, ALiveRunIsToldByItsLockNotByItsPid) {
    // A live run whose pid means nothing here, as in another pid namespace: its folder carries a
    // pid that no process of ours has, while its owner holds the lock inside.
    TempDir base;
    FolderOwner live = FolderOwner::start(base.path(), false);
    ASSERT_TRUE(fs::is_directory(live.folder));
    std::string name = live.folder.filename().string();
    fs::path foreign = base / ("tesvane-" + std::to_string(dead_pid()) + name.substr(name.rfind('-')));
    fs::rename(live.folder, foreign);
    // Another such run whose number is even this process's own.
    FolderOwner namesake = FolderOwner::start(base.path(), false);
    std::string namesake_name = namesake.folder.filename().string();
    fs::path ours = base / ("tesvane-" + std::to_string(getpid()) + namesake_name.substr(namesake_name.rfind('-')));
    fs::rename(namesake.folder, ours);
    // Left by runs that are gone: one with its lock file free, one from before the lock file, old.
    fs::path old_crashed = base / ("tesvane-" + std::to_string(dead_pid()) + "-Old000");
    fs::path young = base / ("tesvane-" + std::to_string(dead_pid()) + "-Young0");
    fs::create_directories(old_crashed);
    fs::create_directories(young);
    auto an_hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(old_crashed, an_hour_ago);
    std::string dead = std::to_string(dead_pid());
    fs::path unlocked = base / ("tesvane-" + dead + "-Free00");
    fs::create_directories(unlocked);
    testing::write_text_file(unlocked / ".owner.lock", "");

    EXPECT_EQ(remove_stale_private_dirs(base.path()), 2u);
    EXPECT_TRUE(fs::exists(foreign / "tesvane_lo_1" / "001_张三.fodt"));
    EXPECT_TRUE(fs::exists(ours / "tesvane_lo_1" / "001_张三.fodt"));
    EXPECT_FALSE(fs::exists(old_crashed));
    EXPECT_FALSE(fs::exists(unlocked));
    // A folder without its lock file may be a start caught between making it and locking it.
    EXPECT_TRUE(fs::is_directory(young));

    // The later owner holds a copy of the earlier one's pipe: it goes first.
    namesake.reap();
    live.reap();
    EXPECT_EQ(remove_stale_private_dirs(base.path()), 2u);
    EXPECT_FALSE(fs::exists(foreign));
    EXPECT_FALSE(fs::exists(ours));
}

TEST(TempFolderTest, OurOwnPidsFolderFromBeforeAnExecIsStaleButTheCurrentOneIsNot) {
    TempDir base;
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // In a child, so that its current folder lies under `base`. Exit code: what went wrong.
        setenv("TMPDIR", base.path().c_str(), 1);
        auto current = private_temp_dir();
        // Carries the same pid as the current folder, as one left by an earlier program image
        // would, since exec keeps the pid. A check for a living process would spare it, so the
        // current folder has to be recognised by its path.
        auto before_exec = make_private_dir(base.path());
        if (!current.ok() || !before_exec.ok()) _exit(10);
        if (remove_stale_private_dirs(base.path()) != 1) _exit(11);
        if (fs::exists(*before_exec)) _exit(12);
        if (!fs::is_directory(*current)) _exit(13);
        // _exit below runs no exit handlers, so the current folder is removed by hand for the
        // parent's check that base is empty.
        remove_private_temp_dir();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(fs::is_empty(base.path()));
}

TEST(TempFolderTest, TheExplicitCleanUpRemovesTheFolderOnAnUnderscoreExit) {
    // The host ends with _exit, which runs no atexit handler.
    TempDir base;
    fs::path folder;
    // The lambda captures nothing, which lets it convert to the plain function pointer the helper
    // takes.
    ASSERT_NO_FATAL_FAILURE(private_folder_of_ended_child(base.path(), [] {
        remove_private_temp_dir();
        _exit(0);
    }, folder));
    EXPECT_EQ(folder.parent_path(), base.path());
    EXPECT_FALSE(fs::exists(folder));
}

// Something other than a file in the lock file's place (here a FIFO, which a plain open waits on
// for a writer) is no lock: the start-up sweep neither waits on it nor trusts it.
TEST(TempFolderTest, AFifoInPlaceOfTheLockFileIsNoLockAndStopsNoSweep) {
    TempDir base;
    std::string dead = std::to_string(dead_pid());
    fs::path old_left = base / ("tesvane-" + dead + "-Fifo00");
    fs::path young = base / ("tesvane-" + dead + "-Fifo01");
    ASSERT_TRUE(testing::make_fifo(old_left / k_owner_lock_name));
    ASSERT_TRUE(testing::make_fifo(young / k_owner_lock_name));
    fs::last_write_time(old_left, fs::file_time_type::clock::now() - std::chrono::hours(1));

    size_t removed = 0;
    EXPECT_TRUE(testing::returns_despite_fifos({old_left / k_owner_lock_name, young / k_owner_lock_name},
                                               [&] { removed = remove_stale_private_dirs(base.path()); }));
    EXPECT_EQ(removed, 1u);
    EXPECT_FALSE(fs::exists(old_left));
    EXPECT_TRUE(fs::is_directory(young));
}

TEST(TempFolderTest, FreshPrivateFoldersAreDistinct) {
    TempDir base;
    auto a = make_private_dir(base.path());
    auto b = make_private_dir(base.path());
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_NE(a.value(), b.value());
    EXPECT_EQ(a->parent_path(), base.path());
    // Missing parent folders are not created; the system's text is returned instead.
    auto missing = make_private_dir(base / "no" / "such");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "No such file or directory");
}

}  // namespace
}  // namespace tesvane
