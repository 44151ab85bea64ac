#pragma once
// Runs the queue helper program (tesvane-printq, in PowerShell's place) with captured output.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace tesvane {

inline constexpr char const* k_queue_helper_name = "tesvane-printq";

//! What a finished child left: its exit code (a signal death reads 128 + the signal) and both outputs, raw.
struct HelperRun {
    int exit_code = 0;
    std::string out;
    std::string err;
};

using EnvVars = std::vector<std::pair<std::string, std::string>>;

//! Starts `program` (a bare name is looked up on PATH) with `args` in its own process group, the
//! inherited environment plus `env`, standard input empty; captures both outputs and waits, with no
//! time limit. Error: the system's text for a start failure.
Result<HelperRun> run_with_output(std::filesystem::path const& program, std::vector<std::string> const& args,
                                 EnvVars const& env);

//! The helper beside the executable, else the bare name for the PATH search.
std::filesystem::path queue_helper_program();

//! Runs the helper the way PowerShell would be run: "-NoProfile", "-NonInteractive",
//! "-ExecutionPolicy", "Bypass", "-Command" and the script (the helper's command word).
Result<HelperRun> run_queue_helper(std::string const& script, EnvVars const& env);

}  // namespace tesvane
