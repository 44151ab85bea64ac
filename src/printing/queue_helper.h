#pragma once
// Runs the queue helper program (tesvane-printq, in PowerShell's place) with both outputs captured.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace tesvane {

inline constexpr char const* k_queue_helper_name = "tesvane-printq";

//! How long one call of the helper may take: a print server that has not answered by then is
//! taken as not answering at all, so a stop or a queue check never waits on it for minutes.
inline constexpr std::chrono::seconds k_queue_helper_limit{10};

//! What a finished helper left: its exit code and both outputs, as bytes.
struct HelperRun {
    int exit_code = 0;
    std::string out;
    std::string err;
    bool timed_out = false;  //!< ended at k_queue_helper_limit: the print server did not answer
};

//! The error of a helper call that was ended at its limit: "打印服务超过 {} 秒没有应答".
Error queue_helper_silent_error();

using EnvVars = std::vector<std::pair<std::string, std::string>>;

//! The helper beside the executable, else the first one in an absolute folder of PATH; absent
//! when neither has it. Empty and relative PATH entries are skipped: they name the working folder,
//! where any file of that name would run.
std::optional<std::filesystem::path> queue_helper_program();

//! Runs the helper the way PowerShell would be run: "-NoProfile", "-NonInteractive",
//! "-ExecutionPolicy", "Bypass", "-Command" and the script (the helper's command word), with the
//! inherited environment plus `env`; waits at most k_queue_helper_limit, then kills it
//! (timed_out). Error: the system's start text ("No such file or directory" when no helper is
//! found).
Result<HelperRun> run_queue_helper(std::string const& script, EnvVars const& env);

}  // namespace tesvane
