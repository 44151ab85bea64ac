#pragma once
// The storage half of start-up, shared by the windowed program and the tests.

#include <string>

#include "lib/app_state.h"

namespace tesvane {

inline constexpr char const* k_app_identifier = "com.orvek.tesvane";
inline constexpr int k_startup_failure_status = 101;

//! Steps 1-6 of start-up beside the executable; on failure writes the text to standard error
//! and to the log, and ends the process with status 101.
AppState start_storage_or_exit();

//! Sets up the log in data/logs (before the first line of the run), GLib's records included.
void start_logging();

//! "Tesvane 启动 v{version} | 数据目录: {data folder}".
std::string start_line(std::string const& version);

}  // namespace tesvane
