/*
 * Checks what stopping a print run does: printing children are killed, and a purge request, if
 * there is one, is carried out and the removed names are withdrawn. The fixture passes in fakes
 * that record their arguments, so no process or printer is touched. The lock and the withdrawn
 * list are those of a real AppState, which the tests inspect afterwards.
 */
#include "printing/stop_print.h"

#include <gtest/gtest.h>

namespace tesvane {
namespace {

struct StopFixture {
    AppState state;
    std::vector<std::uint32_t> killed;
    std::vector<std::vector<std::string>> purges;
    // What the fake purge returns, a success with nothing removed by default; set it before
    // calling stop().
    Result<PurgeOutcome> purge_answer = PurgeOutcome{};

    void stop(std::vector<ChildProcess> const& pids, std::optional<PurgeRequest> const& request) {
        run_stop_print(
            pids, request, state.purge_lock, state.withdrawn_docs, [&](std::uint32_t pid) { killed.push_back(pid); },
            [&](std::string const& printer, std::vector<std::string> const& docs, std::vector<SentJob> const& jobs) {
                // Reads through `request`, so this fake relies on being called only when there is
                // one.
                EXPECT_EQ(jobs, request->jobs);
                EXPECT_EQ(printer, "Office");
                // The purge runs under purge_lock.
                EXPECT_FALSE(state.purge_lock->try_lock());
                purges.push_back(docs);
                return purge_answer;
            });
    }
};

TEST(RunStopPrint, WithoutARequestOnlyPrintingProcessesAreKilled) {
    StopFixture f;
    f.stop({{11, ChildOwner::Printing}, {12, ChildOwner::Generation}, {13, ChildOwner::Printing},
            {14, ChildOwner::TemplateConversion}},
           std::nullopt);
    EXPECT_EQ(f.killed, (std::vector<std::uint32_t>{11, 13}));
    EXPECT_TRUE(f.purges.empty());
}

TEST(RunStopPrint, WithdrawsTheReportedPositionsInRange) {
    StopFixture f;
    // Positions count from 1: with three names, 2 and 3 give `002.pdf` and `003.pdf`, while 0 and
    // 9 are out of range and dropped.
    f.purge_answer = PurgeOutcome{{2, 0, 3, 9}, {}, {}};
    f.stop({{5, ChildOwner::Printing}}, PurgeRequest{"Office", {"001.pdf", "002.pdf", "003.pdf"}});
    EXPECT_EQ(f.killed, (std::vector<std::uint32_t>{5}));
    ASSERT_EQ(f.purges.size(), 1u);
    EXPECT_EQ(f.state.withdrawn_docs->copy(), (std::vector<std::string>{"002.pdf", "003.pdf"}));
    // Taking the lock shows that the run released it; it is then given back.
    EXPECT_TRUE(f.state.purge_lock->try_lock());
    f.state.purge_lock->unlock();
}

TEST(RunStopPrint, APurgeErrorChangesNothing) {
    StopFixture f;
    f.purge_answer = make_error("退出码 1：x");
    f.stop({}, PurgeRequest{"Office", {"001.pdf"}});
    EXPECT_TRUE(f.state.withdrawn_docs->copy().empty());
}

}  // namespace
}  // namespace tesvane
