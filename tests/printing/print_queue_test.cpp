/*
 * Checks the code around a printer's queue: reading the helper's output, starting the helper, and
 * deciding which listed entry a queued job belongs to. The parsing and matching cases are pure
 * checks on strings and tables. The two helper cases change PATH, and one the working folder too,
 * which the whole test process shares. The list case near the end makes the round trip: texts
 * built from job records are split into lines, turned into entries and matched against jobs.
 */
#include "printing/print_queue.h"

#include <gtest/gtest.h>

#include "printing/printers.h"
#include "printing/purge_match.h"
#include "printing/queue_helper.h"
#include "support/temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>

namespace tesvane {
namespace {

// The whole output is trimmed first, ideographic spaces (U+3000) included, and then its last line
// must be a plain number with an optional plus. So a warning above `3` is ignored, but `7 jobs`
// gives 0. The value 18446744073709551616 is one more than 64 bits hold and gives 0 instead of
// wrapping or stopping at the maximum. A 0 can therefore mean an empty queue or an unreadable
// answer.
TEST(QueueCountParsing, ReadsTheLastLineAsAnUnsignedNumber) {
    std::vector<std::pair<std::string, std::uint64_t>> table{
        {"2\r\n", 2},
        {"WARNING: slow spooler\r\n3\r\n", 3},
        {"+7", 7},
        {"7 jobs", 0},
        {"-1", 0},
        {"", 0},
        {"+", 0},
        {"  \u3000 12 \u3000\n", 12},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 0},
        {"5\n\n", 5},  // trimmed first, so the trailing blank lines go
    };
    for (auto const& [output, count] : table) {
        // A failed EXPECT does not stop the loop, so the trace tells which row failed.
        SCOPED_TRACE(output);
        EXPECT_EQ(parse_queue_count(output), count);
    }
}

TEST(PurgeIndexParsing, KeepsEveryNumberLineInOrderIncludingZero) {
    // `noise` and `-1` are dropped without ending the read, while ` +2 ` is trimmed and taken as
    // 2. The 0 survives parsing although positions count from 1; run_stop_print is what discards
    // positions out of range.
    EXPECT_EQ(parse_purge_indexes("3\r\n1\r\nnoise\r\n0\n +2 \n-1\n"), (std::vector<std::uint64_t>{3, 1, 0, 2}));
    EXPECT_TRUE(parse_purge_indexes("").empty());
}

TEST(PurgeIndexParsing, KeptJobsComeWithTheFirstReason) {
    // Fields are split by tabs: the word `kept`, the position, the reason. The line with `x` as
    // its position is dropped whole, and the plain 5 after the kept lines still counts as removed.
    // The first reason loses its trailing space, and the second one, `Not authorized`, is not
    // reported.
    auto outcome = parse_purge_outcome("2\nkept\t4\tForbidden \r\nkept\t1\tNot authorized\nkept\tx\tjunk\n5\n");
    EXPECT_EQ(outcome, (PurgeOutcome{{2, 5}, {4, 1}, "Forbidden"}));
    // A kept line without a third field still counts; its reason is just empty.
    EXPECT_EQ(parse_purge_outcome("kept\t3\n"), (PurgeOutcome{{}, {3}, ""}));
}

TEST(PurgePrintJobs, AnEmptyListRunsNothingAndWritesNoFile) {
    std::error_code ec;
    // A list left by an earlier run would make the last check fail although this call wrote
    // nothing.
    std::filesystem::remove(purge_list_path().value(), ec);
    auto result = purge_print_jobs("nowhere", {});
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result.value(), PurgeOutcome{});
    EXPECT_FALSE(std::filesystem::exists(purge_list_path().value()));
}

TEST(QueueHelper, NeverRunsAHelperFromTheWorkingFolder) {
    // A file of the helper's name in the working folder, reachable only through empty or relative
    // PATH entries (or as a bare name).
    testing::TempDir dir;
    // Both scripts print a valid count, so running either one would give count_queued_jobs an
    // answer where the test demands an error.
    testing::write_text_file(dir / k_queue_helper_name, "#!/bin/sh\necho 7\n");
    std::filesystem::create_directory(dir / "bin");
    testing::write_text_file(dir / "bin" / k_queue_helper_name, "#!/bin/sh\necho 8\n");
    ::chmod((dir / k_queue_helper_name).c_str(), 0755);
    ::chmod((dir / "bin" / k_queue_helper_name).c_str(), 0755);
    auto old_cwd = std::filesystem::current_path();
    // Copied into a string because setenv may change the storage that getenv points to. The null
    // check is needed since a std::string cannot be built from a null pointer.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    std::filesystem::current_path(dir.path());
    ::setenv("PATH", ":bin:.", 1);
    // In `:bin:.` the leading empty entry and the dot both mean the working folder, and `bin` is
    // looked up below it, so each of the three entries leads to a script.
    auto program = queue_helper_program();
    auto counted = count_queued_jobs("any");
    ::setenv("PATH", (dir.path().string() + "/bin").c_str(), 1);
    // The script in `bin` is accepted once an absolute entry leads to it: the kind of PATH entry
    // decides, not the file.
    auto absolute = queue_helper_program();
    ::setenv("PATH", old_path.c_str(), 1);
    // Folder and PATH are put back before the first check, because a failing ASSERT leaves the
    // test at once and later tests would inherit both.
    std::filesystem::current_path(old_cwd);
    EXPECT_EQ(program, std::nullopt);
    ASSERT_FALSE(counted.ok());
    EXPECT_EQ(counted.error().message, "启动 PowerShell 失败：No such file or directory");
    EXPECT_EQ(absolute, dir / "bin" / k_queue_helper_name);
}

// The only PATH entry is absolute but does not exist, so the search finds nothing. Running a
// script and counting jobs must both report this with the same text, which ends in the system's
// message for ENOENT.
TEST(QueueHelper, AHelperThatCannotBeStartedGivesThePowerShellStartText) {
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", "/nonexistent-tesvane", 1);
    auto listed = run_powershell(PRINTERS_CIM_SCRIPT);
    auto counted = count_queued_jobs("any");
    ::setenv("PATH", old_path.c_str(), 1);
    ASSERT_FALSE(listed.ok());
    EXPECT_EQ(listed.error().message, "启动 PowerShell 失败：No such file or directory");
    ASSERT_FALSE(counted.ok());
    EXPECT_EQ(counted.error().message, "启动 PowerShell 失败：No such file or directory");
}

// One row: `job` is the title seen in the queue, `entry` the listed file name. The two are not
// interchangeable, since only the job may carry a folder in front.
struct MatchCase {
    char const* job;
    char const* entry;
    bool matches;
};

// Two rules apply. The whole title may equal the entry with case folded, or the title may end with
// a separator and the entry, case included. `/out/1001.pdf` does end with `001.pdf`, but the
// character before it is `1` and not a separator, so it fails.
TEST(PurgeMatching, EqualIgnoringCaseOrEndingWithSeparatorAndEntry) {
    std::vector<MatchCase> table{
        {"001.pdf", "001.pdf", true},
        {"001.PDF", "001.pdf", true},
        {"/out/001.pdf", "001.pdf", true},
        {"/out/001.PDF", "001.pdf", false},  // the tail test respects case
        {"/out/1001.pdf", "001.pdf", false},  // not another row's file
        {"1001.pdf", "001.pdf", false},
        {"/out/001_张三.pdf", "001_张三.pdf", true},
        {"ÄRGER.pdf", "ärger.pdf", true},  // full case folding, not ASCII only
        {"anything", "", false},
    };
    for (auto const& c : table) {
        SCOPED_TRACE(std::string(c.job) + " / " + c.entry);
        EXPECT_EQ(job_name_matches_entry(c.job, c.entry), c.matches);
    }
}

TEST(PurgeMatching, ReportsTheFirstMatchingNonEmptyEntry) {
    std::vector<std::string> entries{"001.pdf", "", "003.pdf", "003.pdf"};
    // Positions count from 0 here. Entries 2 and 3 both match, and the lower one is reported.
    EXPECT_EQ(matching_entry_position("/o/003.pdf", entries), 2u);
    // An empty title would equal the empty entry at position 1, so empty entries have to be
    // skipped.
    EXPECT_EQ(matching_entry_position("", entries), std::nullopt);
    EXPECT_EQ(matching_entry_position("/o/004.pdf", entries), std::nullopt);
}

// An equal id settles the match, whatever the title or owner. Otherwise the job must be the user's
// own and the entry must have no id. An entry with a title then needs exactly that title, and one
// without falls back to the name rule. In both cases the job's id must lie above the entry's
// floor, its last field.
TEST(PurgeMatching, AJobBelongsToTheEntryWithItsIdOrElseToAnOwnTitleOrNameMatchWithoutId) {
    // Entries as a run sends them: two lp files with ids, one LibreOffice file without, one not
    // handed over yet (its name left empty), a repeated name, and an lp file whose lp has not
    // answered its id yet (known by the title it was given).
    std::vector<PurgeEntry> entries{{"001.pdf", 41, "/out/001.pdf"}, {"002.pdf", 42, "/out/002.pdf"},
                                    {"003.docx", 0, ""},             {"", 0, ""},
                                    {"001.pdf", 0, ""},              {"005.pdf", 0, "/out/005.pdf"},
                                    {"006.pdf", 0, "/out/006.pdf", 30},
                                    // LibreOffice files: queued after job 50; after an unreadable queue.
                                    {"007.docx", 0, "", 50},        {"008.docx", 0, "", 0x7fffffff}};
    struct Case {
        char const* what;
        QueuedJob job;
        // Index into `entries` counted from 0, or nothing when the job belongs to no entry.
        std::optional<std::size_t> position;
    };
    // Two rows traced: job 7 titled `/out/001.pdf` passes over entry 0, which holds id 41, and
    // lands on entry 4, the repeated name without id or title. For entry 6 with floor 30, job 3 is
    // refused and job 31 accepted, although both carry the same title.
    std::vector<Case> table{
        {"our lp job by its id", {42, "/out/002.pdf", true}, 1},
        {"the id decides, not the title", {41, "anything", true}, 0},
        {"our earlier job with the same full path", {7, "/out/001.pdf", true}, 4},
        {"our LibreOffice job by its bare name", {9, "003.DOCX", true}, 2},
        {"another user's job with the same name", {10, "003.docx", false}, std::nullopt},
        {"another user's job with a listed id", {42, "/out/002.pdf", false}, 1},
        {"our job of a name whose entry has an id", {11, "/other/002.pdf", true}, std::nullopt},
        {"an unlisted name", {12, "/out/004.pdf", true}, std::nullopt},
        {"our lp job by its exact title", {13, "/out/005.pdf", true}, 5},
        {"our older job of that name from another folder", {14, "/old/005.pdf", true}, std::nullopt},
        {"our job titled with the bare name", {15, "005.pdf", true}, std::nullopt},
        {"the title in another case", {16, "/out/005.PDF", true}, std::nullopt},
        {"another user's job with that title", {17, "/out/005.pdf", false}, std::nullopt},
        {"our older job of that very title, queued before row 6's file", {3, "/out/006.pdf", true}, std::nullopt},
        {"our job of row 6 by its title", {31, "/out/006.pdf", true}, 6},
        {"our LibreOffice job above its floor", {55, "007.DOCX", true}, 7},
        {"our older job of that bare name", {20, "007.docx", true}, std::nullopt},
        {"our older job of that name in another folder", {21, "/old/007.docx", true}, std::nullopt},
        {"no job passes the floor of an unreadable queue", {60000, "008.docx", true}, std::nullopt},
    };
    for (auto const& c : table) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(purge_entry_of(c.job, entries), c.position);
    }
}

TEST(PurgeMatching, IdAndTitleLinesRunBesideTheNames) {
    // The three lists run in parallel and the names set the length. A plain number is an id, and
    // `>40` means the id is unknown but must be above 40. Since 0 stands for no id, the texts
    // `x9`, `0` and a bare `>` all leave the entry without one.
    auto entries = purge_entries({"a.pdf", "b.pdf", "c.pdf", "d.pdf", "e.pdf"}, {"17", ">40", "x9", "0", ">"},
                                 {"", "/o/b.pdf"});
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].job_id, 17u);
    EXPECT_EQ(entries[1].job_id, 0u);
    EXPECT_EQ(entries[1].newer_than, 40u);
    EXPECT_EQ(entries[2].job_id, 0u);  // not a number: no id
    EXPECT_EQ(entries[3].job_id, 0u);
    EXPECT_EQ(entries[4].job_id, 0u);
    EXPECT_EQ(entries[4].newer_than, 0u);
    EXPECT_EQ(entries[1].title, "/o/b.pdf");
    EXPECT_EQ(entries[2].title, "");  // past the title list's end: no title
    EXPECT_EQ(purge_entries({"a.pdf", "b.pdf"}, {}).at(1).name, "b.pdf");  // no id list at all
}

TEST(PurgeListTexts, NamesOfFilesNotHandedOverAreLeftEmptyAndUnknownIdsAndTitlesBlank) {
    // A record holds whether the file was handed over, its job id, its title and the floor. The
    // second file has no id yet, so its floor is written as `>501`. The third was not handed over
    // and leaves a blank line in each text, which keeps later files on their own line numbers.
    auto lists = purge_list_texts({"001.pdf", "002.pdf", "003.pdf", "004.pdf"},
                                  {{true, 501, "/o/001.pdf"}, {true, 0, "/o/002.pdf", 501}, {false, 0, "/o/003.pdf"}});
    EXPECT_EQ(lists.names, "001.pdf\r\n002.pdf\r\n\r\n004.pdf");  // the fourth has no job record: as handed over
    EXPECT_EQ(lists.ids, "501\r\n>501\r\n\r\n");
    EXPECT_EQ(lists.titles, "/o/001.pdf\r\n/o/002.pdf\r\n\r\n");
    // Splitting drops an empty last line, so the ids and titles come back with fewer lines than
    // the names; purge_entries fills the gap with blanks.
    auto entries = purge_entries(split_purge_list(lists.names), split_purge_list(lists.ids),
                                 split_purge_list(lists.titles));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].job_id, 501u);
    EXPECT_EQ(entries[1].title, "/o/002.pdf");
    EXPECT_EQ(entries[2].name, "");
    EXPECT_EQ(purge_entry_of({3, "/o/003.pdf", true}, entries), std::nullopt);
    // 502 is above the floor of 501 and the title is the same, so this job is taken for the second
    // file.
    EXPECT_EQ(purge_entry_of({502, "/o/002.pdf", true}, entries), 1u);
    EXPECT_EQ(purge_entry_of({4, "/o/002.pdf", true}, entries), std::nullopt);  // older than row 1's job
    EXPECT_EQ(purge_entry_of({5, "/x/004.pdf", true}, entries), 3u);  // no title known: the name rule
}

TEST(PurgeListSplitting, ReadsTheLinesThePurgeWrote) {
    // The blank line in the middle must survive, because a line's number is what ties a name to
    // its id and title.
    EXPECT_EQ(split_purge_list("a.pdf\r\n\r\nc.pdf"), (std::vector<std::string>{"a.pdf", "", "c.pdf"}));
    // A leading byte order mark is removed, and LF, CR and CRLF each end a line. The literal is in
    // two pieces because a hex escape takes every hex digit that follows, and `a` is one.
    EXPECT_EQ(split_purge_list("\xEF\xBB\xBF" "a\nb\rc\r\n"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(split_purge_list("").empty());
}

}  // namespace
}  // namespace tesvane
