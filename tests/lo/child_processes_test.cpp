/*
 * Checks the shared list of child process ids, in which each id carries the owner that started it,
 * and the killing of processes by owner or by id. Real sleeping processes are launched wherever a
 * kill has to be observed.
 */
#include "lo/child_processes.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/process_wait.h"

namespace tesvane {
namespace {

using namespace std::chrono_literals;

// Works on a copy of the list and keeps the ids in registration order, duplicates included.
std::vector<std::uint32_t> ids(ChildPidList& list) {
    std::vector<std::uint32_t> out;
    for (auto const& entry : list.copy()) out.push_back(entry.pid);
    return out;
}

TEST(ChildPidListTest, UnregisterRemovesEveryCopyAndKeepsTheOrderOfTheRest) {
    AppState state;
    register_pid(state, 11, ChildOwner::Generation);
    register_pid(state, 22, ChildOwner::Printing);
    register_pid(state, 11, ChildOwner::Generation);
    register_pid(state, 33, ChildOwner::TemplateConversion);
    register_pid(state, 44, ChildOwner::Printing);
    unregister_pid(state, 11);
    EXPECT_EQ(ids(*state.print_child_pids), (std::vector<std::uint32_t>{22, 33, 44}));
    // Removing an id that is not listed changes nothing.
    unregister_pid(state, 99);
    EXPECT_EQ(ids(*state.print_child_pids), (std::vector<std::uint32_t>{22, 33, 44}));
    EXPECT_EQ(listed_pids(*state.print_child_pids, ChildOwner::Printing), (std::vector<std::uint32_t>{22, 44}));
    // The owner stays with its id after the removals: index 1 now holds 33.
    EXPECT_EQ(state.print_child_pids->copy()[1].owner, ChildOwner::TemplateConversion);
}

// Thirty seconds is far longer than any bound used below, so a child that ends in time was killed.
std::unique_ptr<Child> sleeper() {
    auto child = system_launcher().launch(SpawnRequest{"/bin/sleep", {"30"}, -1, {}});
    EXPECT_TRUE(child.ok());
    return child.ok() ? std::move(child).value() : nullptr;
}

bool ended_within(Child& child, std::chrono::milliseconds bound) { return testing::wait_exit(child, bound).has_value(); }

TEST(ChildPidListTest, PrintStopKillsOnlyPrintingsProcesses) {
    AppState state;
    auto printing = sleeper();
    auto generation = sleeper();
    auto conversion = sleeper();
    ASSERT_TRUE(printing && generation && conversion);
    register_pid(state, printing->pid(), ChildOwner::Printing);
    register_pid(state, generation->pid(), ChildOwner::Generation);
    register_pid(state, conversion->pid(), ChildOwner::TemplateConversion);

    kill_owner_processes(state, ChildOwner::Printing);

    EXPECT_TRUE(ended_within(*printing, 3000ms));
    // These 200 ms pass for the conversion process too, so a brief look is enough for it.
    EXPECT_FALSE(ended_within(*generation, 200ms));
    EXPECT_FALSE(ended_within(*conversion, 10ms));
    // The waiting runners unregister their own ids; the kill leaves the list alone.
    EXPECT_EQ(state.print_child_pids->copy().size(), 3u);
}

TEST(ChildPidListTest, KillProcessTreeOfIdZeroDoesNothing) {
    auto child = sleeper();
    ASSERT_TRUE(child);
    // On POSIX, signalling id 0 reaches the caller's whole process group, which would include the
    // test itself.
    kill_process_tree(0);
    EXPECT_FALSE(ended_within(*child, 100ms));
    kill_process_tree(child->pid());
    EXPECT_TRUE(ended_within(*child, 3000ms));
}

}  // namespace
}  // namespace tesvane
