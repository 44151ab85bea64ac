#pragma once
// The shared list of waited-for child processes (print_child_pids) and the kill of a process tree.

#include <cstdint>
#include <vector>

#include "lib/app_state.h"

namespace tesvane {

using ChildPidList = Guarded<std::vector<ChildProcess>>;

//! Appends the id with its owner; the lock is held only for the append.
void register_pid(ChildPidList& list, std::uint32_t pid, ChildOwner owner);
void register_pid(AppState& state, std::uint32_t pid, ChildOwner owner);
//! Removes every entry with this id, keeping the order of the rest.
void unregister_pid(ChildPidList& list, std::uint32_t pid);
void unregister_pid(AppState& state, std::uint32_t pid);

//! The listed ids of one owner, in list order.
std::vector<std::uint32_t> listed_pids(ChildPidList& list, ChildOwner owner);

//! Kills the process with its whole tree (its process group). Id 0 does nothing; never fails.
void kill_process_tree(std::uint32_t pid);

//! Kills every listed process of one owner (a print stop kills only printing's processes).
//! The list itself is left to the waiting runners, which unregister their own ids.
void kill_owner_processes(ChildPidList& list, ChildOwner owner);
void kill_owner_processes(AppState& state, ChildOwner owner);

}  // namespace tesvane
