#pragma once
// Waiting on child processes in tests: until a child ends, until a process id is gone.

#include <sys/types.h>

#include <chrono>
#include <optional>

#include "platform/process.h"

namespace tesvane::testing {

//! Polls until the child ends (its exit code) or `bound` passes (nothing).
std::optional<int> wait_exit(Child& child, std::chrono::milliseconds bound = std::chrono::milliseconds(5000));

//! True when the process no longer runs (gone, or a zombie nobody reaped yet).
bool process_gone(pid_t pid);

//! Polls process_gone until true or `bound` passes.
bool becomes_gone(pid_t pid, std::chrono::milliseconds bound = std::chrono::milliseconds(3000));

}  // namespace tesvane::testing
