#include "support/process_tree.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <utility>

namespace tesvane::testing {

namespace {

std::string read_stat(std::filesystem::path const& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::vector<pid_t> descendants_named(pid_t root, std::string const& name) {
    std::map<pid_t, std::pair<pid_t, std::string>> processes;  // pid -> (parent, command name)
    std::error_code ec;
    for (auto const& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::string id = entry.path().filename().string();
        if (id.empty() || !std::all_of(id.begin(), id.end(), ::isdigit)) continue;
        std::string stat = read_stat(entry.path() / "stat");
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
