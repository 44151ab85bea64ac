/*
 * Reads /proc once into a map from process id to parent and command name, then climbs from each
 * process with a fitting name towards `root`. The result is a snapshot in ascending order of id.
 */
#include "support/process_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <utility>

namespace tesvane::testing {

namespace {

//! Empty for a process that has gone, even while it is being read (ESRCH, which an ifstream throws).
std::string read_stat(std::filesystem::path const& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    close(fd);
    // `got` is 0 at the end of the file and negative on an error, where the part already read is
    // thrown away.
    return got < 0 ? std::string() : text;
}

}  // namespace

std::vector<pid_t> descendants_named(pid_t root, std::string const& name) {
    std::map<pid_t, std::pair<pid_t, std::string>> processes;  // pid -> (parent, command name)
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::string id = entry.path().filename().string();
        if (id.empty() || !std::all_of(id.begin(), id.end(), ::isdigit)) continue;
        std::string stat = read_stat(entry.path() / "stat");
        // A command name may itself contain spaces and parentheses, so it runs from the first `(`
        // to the last `)`. In `42 (a) b) S 7` the name is `a) b`, and state and parent follow two
        // characters after the last one.
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        processes[std::stoi(id)] = {parent, stat.substr(open + 1, close - open - 1)};
    }
    std::vector<pid_t> out;
    for (auto const& [pid, info] : processes) {
        if (!info.second.starts_with(name)) continue;
        // The climb starts at the parent, so `root` itself is not reported. It ends at process 1
        // or at a parent missing from the map; the count check also keeps the lookup by brackets
        // from adding an empty entry.
        for (pid_t up = info.first; up > 1 && processes.count(up); up = processes[up].first) {
            if (up == root) {
                out.push_back(pid);
                break;
            }
        }
    }
    return out;
}

}  // namespace tesvane::testing
