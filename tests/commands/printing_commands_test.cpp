// print_pdfs and stop_print.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "command_harness.h"

extern char** environ;

namespace tesvane::testing {
namespace {

using json = nlohmann::ordered_json;

//! A `sleep` in a process group of its own, killed and reaped at the end whatever happened.
class SleepingChild {
public:
    SleepingChild() {
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        char const* argv[] = {"sleep", "60", nullptr};
        int rc = posix_spawnp(&m_pid, "sleep", nullptr, &attr, const_cast<char**>(argv), environ);
        posix_spawnattr_destroy(&attr);
        if (rc != 0) m_pid = 0;
    }
    ~SleepingChild() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(-m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    std::uint32_t pid() const { return static_cast<std::uint32_t>(m_pid); }
    //! True once the child has died (it is reaped then); waits up to `timeout`.
    bool died_within(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) return m_reaped = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

private:
    pid_t m_pid = 0;
    bool m_reaped = false;
};

class StopPrint : public CommandTest {
protected:
    FakeQueueHelper m_helper{m_dir.path() / "bin"};
};

TEST_F(StopPrint, WithNoRunSetsTheFlagCountsAndAnswersNull) {
    EXPECT_REPLY_VALUE(call("stop_print"), nullptr);
    EXPECT_TRUE(m_env.state.print_stop->load());
    EXPECT_EQ(m_env.state.print_stop_count->load(), 1u);
    EXPECT_REPLY_VALUE(call("stop_print", {{"unused", 1}}), nullptr);
    EXPECT_EQ(m_env.state.print_stop_count->load(), 2u);
    // Nothing was being sent: no purge runs.
    EXPECT_TRUE(m_helper.runs().empty());
}

TEST_F(StopPrint, KillsPrintingsProcessesOnlyAndLeavesTheListAlone) {
    SleepingChild printing, generation;
    ASSERT_NE(printing.pid(), 0u);
    ASSERT_NE(generation.pid(), 0u);
    std::vector<ChildProcess> listed = {{printing.pid(), ChildOwner::Printing},
                                        {generation.pid(), ChildOwner::Generation}};
    m_env.state.print_child_pids->with([&](auto& pids) { pids = listed; });

    EXPECT_REPLY_VALUE(call("stop_print"), nullptr);
    EXPECT_TRUE(printing.died_within(std::chrono::seconds(10)));
    EXPECT_FALSE(generation.died_within(std::chrono::milliseconds(300)));
    auto after = m_env.state.print_child_pids->copy();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].pid, printing.pid());
}

TEST_F(StopPrint, PurgesTheChunkBeingSentAndRecordsWhatWasWithdrawn) {
    m_env.state.purge_request->with([](auto& request) { request = PurgeRequest{"Lab 打印机", {"1.pdf", "2.pdf", "3.pdf"}}; });
    m_env.state.withdrawn_docs->with([](auto& docs) { docs = {"earlier.pdf"}; });
    // Positions out of range are reported but withdraw nothing.
    m_helper.answer("purge", "3\r\n0\r\n2\r\n9\r\n");
    EXPECT_REPLY_VALUE(call("stop_print"), nullptr);
    EXPECT_EQ(m_helper.runs(), std::vector<std::string>{"purge Lab 打印机"});
    EXPECT_EQ(m_env.state.withdrawn_docs->copy(), (std::vector<std::string>{"earlier.pdf", "3.pdf", "2.pdf"}));
    // The stop copies the request; the job clears it itself.
    EXPECT_TRUE(m_env.state.purge_request->copy().has_value());
}

TEST_F(StopPrint, AFailedPurgeIsLoggedAndTheStopStillAnswersNull) {
    m_env.state.purge_request->with([](auto& request) { request = PurgeRequest{"Lab", {"1.pdf"}}; });
    m_helper.fail("purge");
    EXPECT_REPLY_VALUE(call("stop_print"), nullptr);
    EXPECT_EQ(m_helper.runs().size(), 1u);
    EXPECT_TRUE(m_env.state.withdrawn_docs->copy().empty());
}

}  // namespace
}  // namespace tesvane::testing
