#pragma once
// Runs the queue helper program (tesvane-printq, in PowerShell's place) with both outputs captured.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace tesvane {

inline constexpr char const* k_queue_helper_name = "tesvane-printq";

//! What a finished helper left: its exit code and both outputs, as bytes.
struct HelperRun {
    int exit_code = 0;
    std::string out;
    std::string err;
};

using EnvVars = std::vector<std::pair<std::string, std::string>>;

//! The helper beside the executable, else the first one in an absolute folder of PATH; absent
//! when neither has it. Empty and relative PATH entries are skipped: they name the working folder,
//! where any file of that name would run.
std::optional<std::filesystem::path> queue_helper_program();

//! Runs the helper the way PowerShell would be run: "-NoProfile", "-NonInteractive",
//! "-ExecutionPolicy", "Bypass", "-Command" and the script (the helper's command word), with the
//! inherited environment plus `env`; waits without a time limit. Error: the system's start text
//! ("No such file or directory" when no helper is found).
Result<HelperRun> run_queue_helper(std::string const& script, EnvVars const& env);

}  // namespace tesvane
