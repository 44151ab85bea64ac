/*
 * Waits by repeating a check every 10 ms until a deadline on the steady clock, which changes to
 * the system time do not move. The check comes before the deadline test, so even a bound of zero
 * checks once. Process states come from the child handle or from the stat files in /proc.
 */
#include "support/process_wait.h"

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace tesvane::testing {

// Nothing stands for a failed poll as well as for a passed deadline; the caller cannot tell them
// apart.
std::optional<int> wait_exit(Child& child, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (true) {
        auto state = child.poll();
        if (!state.ok()) return std::nullopt;
        if (state.value()) return state.value();
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool process_gone(pid_t pid) {
    std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    auto close = stat.rfind(')');
    // The state letter is two characters after the last `)`: in `42 (sh) Z 1` that is index 6,
    // then `Z` at 8. The size check keeps a cut-off text from being read past its end.
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

bool becomes_gone(pid_t pid, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!process_gone(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

std::vector<GroupMember> group_members(pid_t group) {
    std::vector<GroupMember> members;
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename().string();
        // Only folders named with digits alone are processes, and std::stol below relies on that.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_text_file(entry.path() / "stat");
        auto open = stat.find('(');
        auto close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        char state = 0;
        long ppid = 0, pgrp = 0;
        // After the name come state, parent and group: `42 (sh) S 7 40` is in group 40. Requiring
        // all three conversions skips a damaged line.
        if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &ppid, &pgrp) == 3 && pgrp == group &&
            state != 'Z') {
            members.push_back({static_cast<pid_t>(std::stol(name)), stat.substr(open + 1, close - open - 1)});
        }
    }
    return members;
}

bool has_member_named(pid_t group, std::string const& name) {
    for (auto const& member : group_members(group)) {
        // The whole name must be equal, unlike the prefix test in descendants_named. Linux cuts
        // command names to 15 characters, so a longer `name` finds nothing.
        if (member.name == name) return true;
    }
    return false;
}

bool eventually(std::function<bool()> const& condition, std::chrono::milliseconds bound) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    // The condition runs on the calling thread, so one that blocks can outlast the bound.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace tesvane::testing
