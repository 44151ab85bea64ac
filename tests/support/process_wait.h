#pragma once
// Waiting on child processes in tests: until a child ends, until a process id is gone.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace tesvane::testing {

//! Polls until the child ends (its exit code) or `bound` passes (nothing).
std::optional<int> wait_exit(Child& child, std::chrono::milliseconds bound = std::chrono::milliseconds(5000));

//! True when the process no longer runs (gone, or a zombie nobody reaped yet).
bool process_gone(pid_t pid);

//! Polls process_gone until true or `bound` passes.
bool becomes_gone(pid_t pid, std::chrono::milliseconds bound = std::chrono::milliseconds(3000));

struct GroupMember {
    pid_t pid;
    std::string name;  //!< the command name as /proc lists it
};

//! The live processes of a process group (zombies count as ended).
std::vector<GroupMember> group_members(pid_t group);

//! True when a live member of the group has this command name.
bool has_member_named(pid_t group, std::string const& name);

//! Polls `condition` until it holds (true) or `bound` passes (false).
bool eventually(std::function<bool()> const& condition, std::chrono::milliseconds bound);

}  // namespace tesvane::testing
