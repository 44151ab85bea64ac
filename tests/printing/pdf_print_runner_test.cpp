/*
 * Runs the lp submission code against shell scripts that play the part of lp, so exit codes,
 * stderr, job-id answers, deadlines and the stop flag are tested with real child processes but no
 * printer. A test writes a script with stand_in and small PDFs with files_in, calls
 * print_with_sumatra, then compares the returned status, the script's "calls" log and the SentJob
 * values passed to the callback. Building the arguments and parsing the job id are tested
 * directly, without a process.
 */
#include "lo/pdf_print_runner.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/temp_folder.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using testing::write_text_file;

//! A stand-in for lp: records each call's last argument, then runs `body`.
std::filesystem::path stand_in(TempDir const& dir, std::string const& body) {
    auto path = dir / "fake-lp";
    // The empty loop walks the arguments and leaves the last one in $last, which is where
    // lp_arguments puts the file. The call is logged before `body` runs, so a body that fails or
    // hangs still leaves its line, and a missing "calls" file means that no script was started.
    write_text_file(path, "#!/bin/sh\nfor last; do :; done\necho \"$last\" >> \"" + (dir / "calls").string() + "\"\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

// Names count from 1 while the vector counts from 0: files[1] is f2.pdf, the one that scripts
// match with *f2.pdf.
std::vector<std::filesystem::path> files_in(TempDir const& dir, int n) {
    std::vector<std::filesystem::path> files;
    for (int i = 1; i <= n; ++i) {
        files.push_back(dir / ("f" + std::to_string(i) + ".pdf"));
        write_text_file(files.back(), "%PDF");
    }
    return files;
}

// Any entry with this prefix counts, whichever run left it there.
bool runner_logs_left() {
    for (auto const& entry : std::filesystem::directory_iterator(private_temp_dir().value())) {
        if (entry.path().filename().string().starts_with("tesvane_sumatra_")) return true;
    }
    return false;
}

TEST(PrintWithSumatra, ArgumentsNameThePrinterAndTheFullPathAsTitle) {
    EXPECT_EQ(lp_arguments("测试打印机", "/out/001.pdf"),
              (std::vector<std::string>{"-d", "测试打印机", "-t", "/out/001.pdf", "/out/001.pdf"}));
    // Each round adds 13 UTF-8 bytes, so the folder is 521 bytes long and the full path 528. At
    // that length the title shrinks to the bare file name, while the file argument keeps the whole
    // path.
    std::string deep = "/";
    for (int i = 0; i < 40; ++i) deep += "学生成绩/";
    auto args = lp_arguments("P", deep + "001.pdf");
    EXPECT_EQ(args[3], "001.pdf");
    EXPECT_EQ(args[4], deep + "001.pdf");
    // A relative file is passed absolute, so a name like an option stays a file.
    auto relative = lp_arguments("P", "-o-job.pdf");
    auto absolute = (std::filesystem::current_path() / "-o-job.pdf").string();
    EXPECT_EQ(relative, (std::vector<std::string>{"-d", "P", "-t", absolute, absolute}));
}

TEST(PrintWithSumatra, FailuresKeepTheFirstTextWithOrWithoutATail) {
    TempDir dir;
    struct Case {
        char const* body;
        char const* text;
    };
    // A null text expects success. The first script writes nothing to stderr, so its message ends
    // after the exit code; the second writes a blank line first, which must be skipped for the
    // tail to be "lp: no such queue".
    std::vector<Case> cases{
        {"exit 3", "打印组件返回失败（退出码 3）"},
        {"echo '  ' >&2; echo 'lp: no such queue' >&2; exit 1", "打印组件返回失败（退出码 1）：lp: no such queue"},
        {"exit 0", nullptr},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.body);
        // Both files meet the same script, so two equal failures must still give one message, not
        // a joined one.
        auto status = print_with_sumatra(stand_in(dir, c.body), "P", files_in(dir, 2), 10s);
        if (c.text) {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().message, c.text);
        } else {
            EXPECT_TRUE(status.ok());
        }
        EXPECT_FALSE(runner_logs_left());
    }
}

TEST(PrintWithSumatra, EveryFileIsSubmittedInOrderEvenAfterAFailure) {
    TempDir dir;
    auto files = files_in(dir, 3);
    // The second file fails; the third still goes.
    auto lp = stand_in(dir, "case \"$last\" in *f2.pdf) exit 2;; esac; exit 0");
    auto status = print_with_sumatra(lp, "P", files, 10s);
    ASSERT_FALSE(status.ok());
    // The later success of f3 does not clear the failure of f2.
    EXPECT_EQ(status.error().message, "打印组件返回失败（退出码 2）");
    EXPECT_EQ(testing::read_text_file(dir / "calls"),
              files[0].string() + "\n" + files[1].string() + "\n" + files[2].string() + "\n");
}

TEST(PrintWithSumatra, ASetStopFlagStartsNothingAndIsNoSuccess) {
    TempDir dir;
    // Set before the call, so the outcome does not depend on timing; the script itself would
    // succeed.
    std::atomic<bool> stop{true};
    auto status = print_with_sumatra(stand_in(dir, "exit 0"), "P", files_in(dir, 2), 10s, {}, &stop);
    ASSERT_FALSE(status.ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "calls"));
}

TEST(PrintWithSumatra, ReadsTheJobIdFromLpsAnswerInAnyLanguage) {
    struct Case {
        char const* output;
        char const* printer;
        std::optional<std::uint32_t> id;
    };
    // Printer names may contain dashes themselves, as in tesvane-held-12, and "Office-2" in an
    // error line must not win over the real answer. No digits, a number above the 32-bit maximum
    // of 4294967295, or an empty printer name gives nullopt, not 0 or a wrapped value.
    std::vector<Case> table{
        {"request id is Office-17 (1 file(s))\n", "Office", 17},
        {"请求 ID 为 测试打印机-3（1 个文件）\n", "测试打印机", 3},
        {"request id is tesvane-held-12 (1 file(s))\n", "tesvane-held", 12},
        {"request id is tesvane-held-12 (1 file(s))\n", "held", 12},  // the name tail still reads the id
        {"lp: Destination \"Office-2\" is not accepting jobs.\nrequest id is Office-9 (1 file(s))\n", "Office", 9},
        {"lp: Error - unable to access \"x\"\n", "Office", std::nullopt},
        {"request id is Office- (1 file(s))", "Office", std::nullopt},
        {"request id is Office-99999999999 (1 file(s))", "Office", std::nullopt},
        {"request id is Office-5", "", std::nullopt},
    };
    for (auto const& c : table) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(lp_job_id(c.output, c.printer), c.id);
    }
}

using Told = std::vector<std::pair<std::size_t, SentJob>>;

TEST(PrintWithSumatra, TellsEachStartedFileWithItsTitleAndTheIdLpAnswered) {
    TempDir dir;
    auto files = files_in(dir, 3);
    // The second file is refused: it gets no id, and no job can be queued for it.
    auto lp = stand_in(dir, "case \"$last\" in *f2.pdf) echo 'lp: refused' >&2; exit 1;; *f1.pdf) n=5;; *) n=6;; esac\n"
                            "echo \"request id is P-$n (1 file(s))\"");
    Told told;
    auto status = print_with_sumatra(lp, "P", files, 10s, {}, nullptr,
                                     [&](std::size_t i, SentJob const& job) { told.emplace_back(i, job); });
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message, "打印组件返回失败（退出码 1）：lp: refused");  // lp's answer stays out of the tail
    auto title = [&](int i) { return files[static_cast<std::size_t>(i)].string(); };
    // Each file is told twice: at its start with id 0, then at its end. For the refused file the
    // second value is a default SentJob, which takes back the first, so the latest value for an
    // index is the one that holds.
    EXPECT_EQ(told, (Told{{0, {true, 0, title(0)}},
                          {0, {true, 5, title(0)}},
                          {1, {true, 0, title(1)}},
                          {1, {}},
                          {2, {true, 0, title(2)}},
                          {2, {true, 6, title(2)}}}));
    EXPECT_FALSE(runner_logs_left());
}

TEST(PrintWithSumatra, AnLpKilledAtTheDeadlineStillTellsTheIdItAnswered) {
    TempDir dir;
    auto files = files_in(dir, 2);
    // exec lets sleep take over the script's own process, so killing that process leaves no
    // sleeping child behind. The answer is written before the wait begins.
    auto lp = stand_in(dir, "echo 'request id is P-31 (1 file(s))'; exec sleep 30");
    Told told;
    auto status = print_with_sumatra(lp, "P", files, 1s, {}, nullptr,
                                     [&](std::size_t i, SentJob const& job) { told.emplace_back(i, job); });
    ASSERT_FALSE(status.ok());
    // Index 1 is absent: after a deadline the next file is not started, unlike after a plain
    // non-zero exit.
    EXPECT_EQ(told, (Told{{0, {true, 0, files[0].string()}}, {0, {true, 31, files[0].string()}}}));
    EXPECT_FALSE(runner_logs_left());
}

TEST(PrintWithSumatra, ThePauseBetweenPollsEndsWithLp) {
    // Each pause is handed the running lp, so its end is seen (and its job id read) at once
    // instead of at the next 80 ms poll.
    TempDir dir;
    int plain_sleeps = 0;
    std::vector<std::size_t> paused_on;
    WaitClock clock = WaitClock::system();
    // Counts without waiting; a pause taken this way would show up in plain_sleeps.
    clock.sleep = [&](std::chrono::milliseconds) { ++plain_sleeps; };
    clock.sleep_until_exit = [&](std::vector<Child*> const& children, std::chrono::milliseconds bound) {
        paused_on.push_back(children.size());
        wait_for_any_exit(children, bound);
    };
    // The short sleep keeps lp alive long enough for at least one pause, which the check on
    // paused_on needs.
    auto lp = stand_in(dir, "sleep 0.2; echo 'request id is P-8 (1 file(s))'");
    std::vector<std::uint32_t> ids;
    auto status = print_with_sumatra(lp, "P", files_in(dir, 2), 10s, {}, nullptr,
                                     [&](std::size_t, SentJob const& job) { ids.push_back(job.id); }, clock);
    ASSERT_TRUE(status.ok()) << status.error().message;
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 8, 0, 8}));
    EXPECT_EQ(plain_sleeps, 0);
    ASSERT_FALSE(paused_on.empty());
    // Every pause got exactly one child, so the files go through lp one at a time.
    EXPECT_EQ(paused_on, std::vector<std::size_t>(paused_on.size(), 1u));
}

TEST(PrintWithSumatra, NoFilesIsSuccessWithoutAStart) {
    TempDir dir;
    // The script would fail if it were started, so success alone already speaks against a start.
    EXPECT_TRUE(print_with_sumatra(stand_in(dir, "exit 1"), "P", {}, 10s).ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "calls"));
}

}  // namespace
}  // namespace tesvane
