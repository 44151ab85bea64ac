/*
 * Polls every 10 ms against a steady-clock deadline; the condition is tested before the deadline,
 * so even a zero bound gets one check, and a failed poll gives no exit code.
 */
#include "support/process_wait.h"

#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace tesvane::testing {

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
    // The name in parentheses may itself contain ')', so the last one ends it: in "7 (a)b) Z" the
    // state letter sits two places after it.
    auto close = stat.rfind(')');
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

}  // namespace tesvane::testing
