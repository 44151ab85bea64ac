#include "printing/print_queue.h"

#include <gtest/gtest.h>

#include "printing/printers.h"
#include "printing/purge_match.h"

#include <cstdlib>

namespace tesvane {
namespace {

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
        SCOPED_TRACE(output);
        EXPECT_EQ(parse_queue_count(output), count);
    }
}

TEST(PurgeIndexParsing, KeepsEveryNumberLineInOrderIncludingZero) {
    EXPECT_EQ(parse_purge_indexes("3\r\n1\r\nnoise\r\n0\n +2 \n-1\n"), (std::vector<std::uint64_t>{3, 1, 0, 2}));
    EXPECT_TRUE(parse_purge_indexes("").empty());
}

TEST(PurgePrintJobs, AnEmptyListRunsNothingAndWritesNoFile) {
    std::error_code ec;
    std::filesystem::remove(purge_list_path().value(), ec);
    auto result = purge_print_jobs("nowhere", {});
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->empty());
    EXPECT_FALSE(std::filesystem::exists(purge_list_path().value()));
}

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

struct MatchCase {
    char const* job;
    char const* entry;
    bool matches;
};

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
    EXPECT_EQ(matching_entry_position("/o/003.pdf", entries), 2u);
    EXPECT_EQ(matching_entry_position("", entries), std::nullopt);
    EXPECT_EQ(matching_entry_position("/o/004.pdf", entries), std::nullopt);
}

TEST(PurgeListSplitting, ReadsTheLinesThePurgeWrote) {
    EXPECT_EQ(split_purge_list("a.pdf\r\n\r\nc.pdf"), (std::vector<std::string>{"a.pdf", "", "c.pdf"}));
    EXPECT_EQ(split_purge_list("\xEF\xBB\xBF" "a\nb\rc\r\n"), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(split_purge_list("").empty());
}

}  // namespace
}  // namespace tesvane
