/*
 * Checks how soffice is started, waited for and judged, from the profile URL and the command line
 * to the error texts and the lease on the profile folder. Tests of the command line run a shell
 * script in place of soffice; it saves its arguments to args.txt, and recorded_args reads them
 * back. Tests of waiting hand wait_soffice a FakeChild with scripted poll answers and a
 * ScriptedClock, so a limit of minutes passes without real waiting. FakeLauncher shows whether a
 * start was requested and with which arguments. The lease tests set several holders against one
 * base folder and expect the later ones to get a sibling.
 */
#include "lo/runner.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "lo/lo_fakes.h"
#include "platform/temp_folder.h"
#include "support/fifo.h"
#include "support/private_mounts.h"
#include "support/process_wait.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeChild;
using testing::FakeLauncher;
using testing::TempDir;
using testing::read_text_file;
using testing::write_text_file;

struct UrlCase {
    std::string path;
    std::string url;
};

class ProfileUrlTest : public ::testing::TestWithParam<UrlCase> {};

// The encoding works on bytes: 数 is E6 95 B0 in UTF-8 and becomes %E6%95%B0, and a literal "%"
// becomes %25, so "%41" turns into "%2541". Backslashes count as separators and become slashes. A
// drive path gets a leading slash of its own, whereas a network path keeps its two, which makes
// four after "file:".
TEST_P(ProfileUrlTest, PercentEncodesAllButSlashAndUnreserved) {
    EXPECT_EQ(profile_url(GetParam().path), GetParam().url);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ProfileUrlTest,
    ::testing::Values(UrlCase{"/srv/app/data/lo_profile", "file:///srv/app/data/lo_profile"},
                      // Unencoded, a space or "#" breaks soffice and "%41" names another folder.
                      UrlCase{"/home/a b/#1/%41/lo_profile", "file:///home/a%20b/%231/%2541/lo_profile"},
                      UrlCase{"/数据/lo~profile-1.x", "file:///%E6%95%B0%E6%8D%AE/lo~profile-1.x"},
                      UrlCase{"C:\\App Files\\data\\lo_profile", "file:///C%3A/App%20Files/data/lo_profile"},
                      UrlCase{"\\\\server\\share\\lo_profile", "file:////server/share/lo_profile"}));

// Blank lines and known noise are dropped before counting, so a, b, c and d leave "b / c / d". A
// carriage return is cut when a line feed follows it, which is why "only\r" keeps its own. A line
// that is not valid UTF-8 is left out, so it cannot end up in an error message.
TEST(LogTailTest, KeepsTheLastThreeMeaningfulLines) {
    struct Case {
        std::string log;
        std::string tail;
    } cases[] = {
        {"Could not find platform independent libraries <prefix>\n\n a\nb\r\nc\nd\n", "b / c / d"},
        {"Warning: failed to launch javaldx - java may not function correctly\nError: bad\n", "Error: bad"},
        {"one\n  \n\t\ntwo", "one / two"},
        {"only\r", "only\r"},
        {"", ""},
        {"\xff\xfe broken\n", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.log);
        EXPECT_EQ(log_tail_of(c.log), c.tail);
    }
}

TEST(LogTailTest, UnreadableFileGivesAnEmptyTail) {
    TempDir dir;
    EXPECT_EQ(read_log_tail(dir / "missing.log"), "");
    write_text_file(dir / "x.log", "first\nsecond\n");
    EXPECT_EQ(read_log_tail(dir / "x.log"), "first / second");
}

// Index 0 is the base folder itself; higher ones get the index as a suffix. A trailing slash is
// ignored. A base whose last part is missing, as in "/", or not valid UTF-8 falls back to the name
// lo_profile.
TEST(WorkerProfileTest, SiblingsNamedAfterTheBase) {
    EXPECT_EQ(worker_profile_dir("/app/data/lo_profile", 0), fs::path("/app/data/lo_profile"));
    EXPECT_EQ(worker_profile_dir("/app/data/lo_profile", 3), fs::path("/app/data/lo_profile_3"));
    EXPECT_EQ(worker_profile_dir("/app/data/lo_profile/", 2), fs::path("/app/data/lo_profile_2"));
    EXPECT_EQ(worker_profile_dir("/app/data/\xff", 1), fs::path("/app/data/lo_profile_1"));
    EXPECT_EQ(worker_profile_dir("/", 1), fs::path("/lo_profile_1"));
    // The end index is exclusive: 0 to 3 gives three folders, 2 to 2 none.
    EXPECT_EQ(worker_profile_dirs("/d/lo_profile", 0, 3),
              (std::vector<fs::path>{"/d/lo_profile", "/d/lo_profile_1", "/d/lo_profile_2"}));
    EXPECT_TRUE(worker_profile_dirs("/d/lo_profile", 2, 2).empty());
}

TEST(WriteFileTest, WritesAllBytesOrNamesThePathAndTheReason) {
    TempDir dir;
    // The length is given because the text holds a NUL byte, at which a plain literal would stop:
    // four single bytes and three for 中 make 7. Writing it twice shows that the second write
    // replaces the file instead of appending.
    std::string bytes("a\0b\n中", 7);
    ASSERT_TRUE(write_file(dir / "out.fodt", bytes).ok());
    ASSERT_TRUE(write_file(dir / "out.fodt", bytes).ok());
    EXPECT_EQ(read_text_file(dir / "out.fodt"), bytes);
    auto failed = write_file(dir / "no" / "such" / "x.fodt", "x");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message,
              fmt::format("写入失败：{}（{}）", (dir / "no" / "such" / "x.fodt").string(), std::strerror(ENOENT)));

    // A full disk: the file is created and the bytes do not fit.
    fs::create_directories(dir / "small");
    // The mount holds 64 KiB and the text has 256 KiB, so opening succeeds and the writing fails.
    // Where the mount cannot be made, the test is skipped from here on, after the earlier checks
    // have run.
    testing::TmpfsMount small(dir / "small", 64 * 1024);
    if (small.failure()) GTEST_SKIP() << "no small file system for this test: " << *small.failure();
    failed = write_file(dir / "small" / "big.fodt", std::string(256 * 1024, 'x'));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message, fmt::format("写入失败：{}（磁盘已满）", (dir / "small" / "big.fodt").string()));
}

// A stand-in soffice: records its arguments, writes `stderr` to standard error and exits with `code`.
fs::path fake_soffice(TempDir const& dir, std::string const& body) {
    fs::path script = dir / "soffice";
    // The script stores one argument per line and truncates args.txt at each start, so a test with
    // two runs must read the arguments of the first before the second. The body comes last and
    // decides the exit code.
    write_text_file(script, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (dir / "args.txt").string() + "\"\n" + body + "\n");
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

std::vector<std::string> recorded_args(TempDir const& dir) {
    std::vector<std::string> args;
    std::istringstream lines(read_text_file(dir / "args.txt"));
    for (std::string line; std::getline(lines, line);) args.push_back(line);
    return args;
}

// Fixes the whole command line, including its order: six switches, the profile, the conversion,
// the output folder and then the files. Other tests rely on these positions when they index the
// recorded arguments. Text on standard error does not turn exit code 0 into a failure.
TEST(SofficeRunnerTest, ConvertPassesTheCommandLineAndSucceedsOnExitZero) {
    TempDir dir;
    auto soffice = fake_soffice(dir, "echo 'noise on success' >&2; exit 0");
    fs::path out = dir / "out" / "nested";
    auto status = convert_with_soffice(soffice, dir / "lo profile", "pdf", out, {dir / "a.fodt", dir / "b.fodt"}, 10s);
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_TRUE(fs::is_directory(out));
    std::vector<std::string> expected = {"--headless", "--nologo", "--norestore", "--nolockcheck", "--nodefault",
                                         "--nofirststartwizard",
                                         "-env:UserInstallation=" + profile_url(dir / "lo profile"),
                                         "--convert-to", "pdf", "--outdir", out.string(),
                                         (dir / "a.fodt").string(), (dir / "b.fodt").string()};
    EXPECT_EQ(recorded_args(dir), expected);
}

TEST(SofficeRunnerTest, RelativePathsNamedLikeOptionsArePassedAbsolute) {
    TempDir dir;
    auto soffice = fake_soffice(dir, "exit 0");
    auto old_cwd = fs::current_path();
    fs::current_path(dir.path());
    std::vector<fs::path> files{"--accept=socket,host=127.0.0.1,port=28002;urp;", "-env:UserInstallation=file:x"};
    // The output folder is relative and starts with a dash as well, so it must be made absolute
    // just like the files.
    auto converted = convert_with_soffice(soffice, dir / "p", "fodt", "-out", files, 10s);
    auto converted_args = recorded_args(dir);
    auto printed = print_with_soffice(soffice, dir / "p", "Office", files, 10s);
    auto printed_args = recorded_args(dir);
    fs::current_path(old_cwd);
    ASSERT_TRUE(converted.ok()) << converted.error().message;
    ASSERT_TRUE(printed.ok()) << printed.error().message;
    // Six switches and the profile option fill places 0 to 6. A conversion adds four arguments, so
    // the output folder is at 10 and the files at 11 and 12; a print adds two, so its files are at
    // 9 and 10.
    ASSERT_EQ(converted_args.size(), 13u);
    EXPECT_EQ(converted_args[10], (dir / "-out").string());
    EXPECT_EQ(converted_args[11], (dir / files[0]).string());
    EXPECT_EQ(converted_args[12], (dir / files[1]).string());
    ASSERT_EQ(printed_args.size(), 11u);
    EXPECT_EQ(printed_args[9], (dir / files[0]).string());
    EXPECT_EQ(printed_args[10], (dir / files[1]).string());
}

TEST(SofficeRunnerTest, FailureQuotesTheLogTailAndLeavesTheLogInThePrivateFolder) {
    TempDir dir;
    // The last script kills itself with signal 9, which is reported the way a shell does it: 128 +
    // 9 = 137. Without any output the message ends at the colon.
    struct Case {
        std::string body;
        std::string message;
    } cases[] = {
        {"echo 'Error: one' >&2; echo 'Error: two' >&2; exit 3", "LibreOffice 转换失败（退出码 3）：Error: one / Error: two"},
        {"exit 1", "LibreOffice 转换失败（退出码 1）："},
        {"kill -9 $$", "LibreOffice 转换失败（退出码 137）："},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        auto soffice = fake_soffice(dir, c.body);
        auto child = start_convert(soffice, dir / "p", "fodt", dir / "out", {dir / "t.docx"});
        ASSERT_TRUE(child.ok()) << child.error().message;
        // The path is copied now because the child is moved into wait_soffice, and the log must
        // still exist after that.
        fs::path log = child->log_path;
        auto temp = private_temp_dir();
        ASSERT_TRUE(temp.ok());
        EXPECT_EQ(log.parent_path(), temp.value());
        EXPECT_TRUE(log.filename().string().starts_with(fmt::format("tesvane_soffice_{}_", getpid())));
        auto status = wait_soffice(std::move(child).value(), 10s, k_convert_word);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().message, c.message);
        EXPECT_TRUE(fs::exists(log));
    }
}

TEST(SofficeRunnerTest, LogNamesCountUpAcrossStarts) {
    TempDir dir;
    FakeLauncher launcher;
    auto first = spawn_soffice("/x/soffice", dir / "p1", {}, {}, launcher);
    auto second = spawn_soffice("/x/soffice", dir / "p2", {}, {}, launcher);
    ASSERT_TRUE(first.ok() && second.ok());
    auto number = [](fs::path const& log) {
        auto name = log.stem().string();
        return std::stoul(name.substr(name.rfind('_') + 1));
    };
    EXPECT_EQ(number(second->log_path), number(first->log_path) + 1);
}

TEST(SofficeRunnerTest, StartFailuresGiveTheirTexts) {
    TempDir dir;
    auto missing = convert_with_soffice(dir / "no-soffice", dir / "p", "pdf", dir / "out", {dir / "a.fodt"}, 10s);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message,
              fmt::format("无法启动 LibreOffice（{}）。请确认安装完整后重试。", (dir / "no-soffice").string()));

    // A regular file stands where a parent folder is needed, so the output folder cannot be
    // created. That has to be found before soffice starts, hence the launcher sees no request.
    write_text_file(dir / "file", "x");
    FakeLauncher launcher;
    auto no_folder = convert_with_soffice("/x/soffice", dir / "p", "pdf", dir / "file" / "out", {dir / "a.fodt"}, 10s,
                                          {}, launcher);
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(no_folder.error().message, fmt::format("创建目录失败：{}", (dir / "file" / "out").string()));
    EXPECT_TRUE(launcher.requests.empty());
}

TEST(SofficeRunnerTest, EmptyFileListsRunNothing) {
    TempDir dir;
    FakeLauncher launcher;
    EXPECT_TRUE(convert_with_soffice("/x/soffice", dir / "p", "pdf", dir / "out", {}, 1s, {}, launcher).ok());
    EXPECT_TRUE(print_with_soffice("/x/soffice", dir / "p", "Office", {}, 1s, {}, nullptr, {}, launcher).ok());
    EXPECT_TRUE(launcher.requests.empty());
}

// For a print the log decides in addition to the exit code, as there is no output file to look
// for. The javaldx warning is noise and must not show up in the message.
TEST(SofficeRunnerTest, PrintThatCouldNotLoadAFileFailsDespiteExitZero) {
    TempDir dir;
    auto soffice = fake_soffice(dir, "echo 'Warning: failed to launch javaldx - java may not function correctly' >&2\n"
                                     "echo 'Error: source file could not be loaded' >&2; exit 0");
    auto printed = print_with_soffice(soffice, dir / "p", "办公室打印机", {dir / "gone.pdf"}, 10s);
    ASSERT_FALSE(printed.ok());
    EXPECT_EQ(printed.error().message, "LibreOffice 打印失败（退出码 0）：Error: source file could not be loaded");
    EXPECT_EQ(recorded_args(dir)[7], "--pt");
    EXPECT_EQ(recorded_args(dir)[8], "办公室打印机");
    // A conversion is judged by its output files instead.
    EXPECT_TRUE(convert_with_soffice(soffice, dir / "p", "pdf", dir / "out", {dir / "gone.fodt"}, 10s).ok());
}

// The script starts a background sleep, notes its pid and waits for it. Ending only the script
// would leave the sleep running for 30 s; the test therefore checks that the worker is gone too.
// The 300 ms limit appears as 0 秒 because the message counts whole seconds.
TEST(SofficeRunnerTest, TimeLimitKillsTheWholeTree) {
    TempDir dir;
    auto soffice = fake_soffice(dir, "echo 'still starting' >&2; sleep 30 & echo $! > \"" + (dir / "worker.pid").string() +
                                         "\"; wait");
    auto started = std::chrono::steady_clock::now();
    auto status = convert_with_soffice(soffice, dir / "p", "pdf", dir / "out", {dir / "a.fodt"}, 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "LibreOffice 超过 0 秒没有响应，已终止。still starting");
    pid_t worker = std::stoi(read_text_file(dir / "worker.pid"));
    EXPECT_TRUE(testing::becomes_gone(worker));
}

// A clock that only moves when the runner sleeps, by the scripted steps.
struct ScriptedClock {
    std::chrono::steady_clock::time_point now{};
    std::vector<std::chrono::milliseconds> steps;
    size_t next = 0;
    // The sleep function ignores the time asked for and moves `now` by the next step, or by 100 ms
    // once the steps are used up. Both functions hold a pointer to this object, so it must outlive
    // the wait and must not be moved meanwhile.
    WaitClock clock() {
        return WaitClock{[this] { return now; },
                         [this](std::chrono::milliseconds) { now += next < steps.size() ? steps[next++] : 100ms; }};
    }
};

SofficeChild fake_soffice_child(std::unique_ptr<FakeChild> child, fs::path log = {}) {
    SofficeChild soffice;
    soffice.child = std::move(child);
    soffice.log_path = std::move(log);
    return soffice;
}

TEST(SofficeWaitTest, KillsAtTheFirstPollPastTheLimitNotAtIt) {
    // The clock reads 0 s, 180 s and 180.001 s at successive polls. At 180 s the limit is reached
    // but not passed, so the wait goes on; 1 ms later the child is killed.
    ScriptedClock time{{}, {180s, 1ms}};
    int kills = 0;
    auto child = std::make_unique<FakeChild>();
    child->kills = &kills;
    child->on_poll = [](int) { return std::optional<int>(); };
    ChildPidList list;
    auto status = wait_soffice(fake_soffice_child(std::move(child)), 180s, k_convert_word,
                               {&list, ChildOwner::TemplateConversion}, time.clock());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "LibreOffice 超过 180 秒没有响应，已终止。");
    EXPECT_EQ(kills, 1);
    EXPECT_EQ(time.next, 2u);  // polled at 0 s and at exactly 180 s without a kill
    EXPECT_TRUE(list.copy().empty());
}

TEST(SofficeWaitTest, ListsThePidWithItsOwnerWhileWaiting) {
    ChildPidList list;
    // An entry of another owner is there beforehand. The wait must add its own pid behind it and
    // remove just that one at the end, so 7 is left.
    list.with([](auto& pids) { pids.push_back(ChildProcess{7, ChildOwner::Generation}); });
    auto child = std::make_unique<FakeChild>();
    child->id = 555;
    std::vector<ChildProcess> seen;
    child->on_poll = [&](int n) {
        if (n == 1) seen = list.copy();
        // Polls 1 and 2 report a running process and poll 3 an exit with 0, so the list can be
        // copied while the wait is still going on.
        return n < 3 ? std::optional<int>() : std::optional<int>(0);
    };
    ScriptedClock time;
    ASSERT_TRUE(wait_soffice(fake_soffice_child(std::move(child)), 10s, k_print_word, {&list, ChildOwner::Printing},
                             time.clock())
                    .ok());
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].pid, 555u);
    EXPECT_EQ(seen[1].owner, ChildOwner::Printing);
    ASSERT_EQ(list.copy().size(), 1u);
    EXPECT_EQ(list.copy()[0].pid, 7u);
}

TEST(SofficePrintStopTest, AStopBeforeTheStartOrBeforeTheListingLetsNothingPrint) {
    TempDir dir;
    std::vector<fs::path> files{dir / "001.docx", dir / "002.docx"};
    std::vector<std::pair<std::size_t, SentJob>> told;
    auto tell = [&](std::size_t i, SentJob const& job) { told.emplace_back(i, job); };

    // The flag is already set when the chunk comes: soffice never starts.
    std::atomic<bool> stop{true};
    FakeLauncher launcher;
    auto before = print_with_soffice("/x/soffice", dir / "p", "Office", files, 10s, {}, &stop, tell, launcher);
    ASSERT_FALSE(before.ok());
    EXPECT_EQ(before.error().message, "打印已停止");
    EXPECT_TRUE(launcher.requests.empty());
    EXPECT_TRUE(told.empty());

    // The stop comes while soffice starts, so its copy of the process list missed it: the runner
    // kills it as soon as it is listed.
    stop = false;
    int kills = 0;
    ChildPidList list;
    // This runs inside launch, after the runner has found the flag clear and before it lists the
    // new pid. It puts the stop into exactly that gap.
    launcher.make = [&] {
        stop = true;
        auto child = std::make_unique<FakeChild>();
        child->kills = &kills;
        // The child reports itself as running at every poll, so the wait can end only because the
        // runner notices the stop.
        child->on_poll = [](int) { return std::optional<int>(); };
        return child;
    };
    auto during = print_with_soffice("/x/soffice", dir / "p", "Office", files, 10s, {&list, ChildOwner::Printing},
                                     &stop, tell, launcher);
    ASSERT_FALSE(during.ok());
    EXPECT_EQ(during.error().message, "打印已停止");
    EXPECT_EQ(kills, 1);
    EXPECT_TRUE(list.copy().empty());
    // Both files were handed over (LibreOffice names no job id and chooses the job titles).
    SentJob const handed{true, 0, {}};
    EXPECT_EQ(told, (std::vector<std::pair<std::size_t, SentJob>>{{0, handed}, {1, handed}}));
}

// After a failed query it is unknown whether the process still exists, and its pid may by then
// belong to another one, so nothing is killed. The pid must leave the list all the same.
TEST(SofficeWaitTest, StatusQueryFailureLeavesTheProcessAlone) {
    ChildPidList list;
    int kills = 0;
    auto child = std::make_unique<FakeChild>();
    child->kills = &kills;
    child->on_poll = [](int) -> Result<std::optional<int>> { return make_error("No child processes"); };
    ScriptedClock time;
    auto status = wait_soffice(fake_soffice_child(std::move(child)), 10s, k_convert_word,
                               {&list, ChildOwner::Generation}, time.clock());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "等待 LibreOffice 退出失败：No child processes");
    EXPECT_EQ(kills, 0);
    EXPECT_TRUE(list.copy().empty());
}

TEST(SofficeWaitTest, ExitStatusAboveTheSignedRangeShowsNegative) {
    auto child = std::make_unique<FakeChild>();
    // The value does not fit a signed 32-bit int and wraps: 3221225477 - 4294967296 = -1073741819,
    // the number shown in the message.
    child->on_poll = [](int) { return std::optional<int>(static_cast<int>(0xC0000005u)); };
    ScriptedClock time;
    auto status = wait_soffice(fake_soffice_child(std::move(child)), 10s, k_convert_word, {}, time.clock());
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "LibreOffice 转换失败（退出码 -1073741819）：");
}

TEST(ProfileLeaseTest, AProfileLeasedByAnotherProcessIsBusyUntilItsHoldersEnd) {
    TempDir dir;
    fs::path base = dir / "lo_profile";
    // `report` tells the test that the lease and the start succeeded; `hold` keeps the forked
    // process waiting, and with it the lease, until it is killed.
    int report[2], hold[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(hold), 0);
    pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // Another run: it leases the profile and hands the lock to a "soffice" that outlives it.
        auto lease = ProfileLease::acquire(base);
        std::string script = "while [ ! -e '" + (dir / "end").string() + "' ]; do sleep 0.05; done";
        SpawnRequest request{"/bin/sh", {"-c", script}, -1, {}};
        // The shell inherits the descriptor of the lock file, so the lock stays held as long as
        // the shell runs, even after the process that took it has ended.
        request.kept_fd = lease.lock_fd();
        auto heir = system_launcher().launch(request);
        char ok = lease.folder() == base && heir.ok() ? 'y' : 'n';
        [[maybe_unused]] auto written = write(report[1], &ok, 1);
        char byte;
        [[maybe_unused]] auto got = read(hold[0], &byte, 1);
        _exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    char ok = 0;
    ASSERT_EQ(read(report[0], &ok, 1), 1);
    ::close(report[0]);
    ASSERT_EQ(ok, 'y');

    EXPECT_TRUE(ProfileLease::in_use(base));
    {
        // The lease ends with this block, which frees the sibling; the later acquire can therefore
        // get lo_profile_alt_1 once more.
        auto lease = ProfileLease::acquire(base);
        EXPECT_EQ(lease.folder(), dir / "lo_profile_alt_1");
        EXPECT_TRUE(fs::exists(dir / "lo_profile_alt_1" / k_profile_lock_name));
    }
    // The other run ends; its "soffice" still holds the profile.
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
    EXPECT_TRUE(ProfileLease::in_use(base));
    EXPECT_EQ(ProfileLease::acquire(base).folder(), dir / "lo_profile_alt_1");
    // The shell looks for this file every 0.05 s and exits when it appears, which closes the last
    // descriptor on the lock.
    write_text_file(dir / "end", "");
    EXPECT_TRUE(testing::eventually([&] { return !ProfileLease::in_use(base); }, 5s));
    EXPECT_EQ(ProfileLease::acquire(base).folder(), base);
    ::close(hold[1]);
}

// A FIFO in the lease file's place: neither waited on nor taken for a lock, the folder is
// leased on the table alone, as one whose lock file cannot be made.
TEST(ProfileLeaseTest, AFifoInPlaceOfTheLeaseFileIsNeitherWaitedOnNorUsed) {
    TempDir dir;
    fs::path base = dir / "lo_profile";
    ASSERT_TRUE(testing::make_fifo(base / k_profile_lock_name));
    // Starts as true so that the expected false can come only from in_use having returned.
    bool busy = true;
    ProfileLease lease;
    EXPECT_TRUE(testing::returns_despite_fifos({base / k_profile_lock_name}, [&] {
        busy = ProfileLease::in_use(base);
        lease = ProfileLease::acquire(base);
    }));
    EXPECT_FALSE(busy);
    EXPECT_EQ(lease.folder(), base);
    // -1 means that there is no lock file to pass on to a child, although the lease itself is
    // valid.
    EXPECT_EQ(lease.lock_fd(), -1);
}

// Each SofficeChild carries the lease on its profile, so the base stays taken while `first` is
// alive and the second start moves to a sibling. The folder really used must also be the one in
// the command line.
TEST(ProfileLeaseTest, BusyProfileGivesTheSecondProcessASiblingOfItsOwn) {
    TempDir dir;
    FakeLauncher launcher;
    fs::path base = dir / "lo_profile";
    auto first = spawn_soffice("/x/soffice", base, {}, {}, launcher);
    auto second = spawn_soffice("/x/soffice", base, {}, {}, launcher);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_EQ(first->profile.folder(), base);
    EXPECT_EQ(second->profile.folder(), dir / "lo_profile_alt_1");
    EXPECT_EQ(launcher.requests[1].args[6], "-env:UserInstallation=" + profile_url(dir / "lo_profile_alt_1"));
    // Worker profiles of their own stay as named.
    auto worker = spawn_soffice("/x/soffice", worker_profile_dir(base, 1), {}, {}, launcher);
    ASSERT_TRUE(worker.ok());
    EXPECT_EQ(worker->profile.folder(), dir / "lo_profile_1");

    // Assigning an error destroys the SofficeChild in `first` and its lease with it, so the base
    // is free for the third start.
    first = make_error("done");
    EXPECT_FALSE(ProfileLease::in_use(base));
    auto third = spawn_soffice("/x/soffice", base, {}, {}, launcher);
    ASSERT_TRUE(third.ok());
    EXPECT_EQ(third->profile.folder(), base);
}

}  // namespace
}  // namespace tesvane
