#pragma once
// The process tree as /proc shows it, for tests that look for a program's children.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tesvane::testing {

//! Processes below `root` (children, grandchildren, ...) whose command name starts with `name`.
std::vector<pid_t> descendants_named(pid_t root, std::string const& name);

}  // namespace tesvane::testing
