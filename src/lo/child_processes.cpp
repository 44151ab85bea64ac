/*
 * Keeps a lock-guarded list of child process ids tagged with their owner, and kills the process
 * groups of one owner on request. Runners register and unregister ids; a kill reads the list
 * without changing it. The AppState overloads forward to the same functions with the state's
 * shared list.
 */
#include "lo/child_processes.h"

#include <algorithm>

#include "platform/process.h"

namespace tesvane {

void register_pid(ChildPidList& list, std::uint32_t pid, ChildOwner owner) {
    list.with([&](auto& pids) { pids.push_back(ChildProcess{pid, owner}); });
}

void register_pid(AppState& state, std::uint32_t pid, ChildOwner owner) {
    register_pid(*state.print_child_pids, pid, owner);
}

void unregister_pid(ChildPidList& list, std::uint32_t pid) {
    list.with([&](auto& pids) {
        std::erase_if(pids, [&](ChildProcess const& entry) { return entry.pid == pid; });
    });
}

void unregister_pid(AppState& state, std::uint32_t pid) { unregister_pid(*state.print_child_pids, pid); }

std::vector<std::uint32_t> listed_pids(ChildPidList& list, ChildOwner owner) {
    return list.with([&](auto& pids) {
        // The ids are copied out under the lock, so callers can use them after it is released.
        std::vector<std::uint32_t> ids;
        for (auto const& entry : pids) {
            if (entry.owner == owner) ids.push_back(entry.pid);
        }
        return ids;
    });
}

void kill_process_tree(std::uint32_t pid) {
    // On POSIX, signalling group 0 reaches the caller's own group, so 0 must not go further.
    if (pid == 0) return;
    kill_process_group(pid);
}

void kill_owner_processes(ChildPidList& list, ChildOwner owner) {
    // Kill from a copy: the lock is never held while signalling.
    for (auto pid : listed_pids(list, owner)) kill_process_tree(pid);
}

void kill_owner_processes(AppState& state, ChildOwner owner) { kill_owner_processes(*state.print_child_pids, owner); }

}  // namespace tesvane
