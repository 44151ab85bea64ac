#pragma once
// Log records of the window framework itself, under its own module name.

#include <string_view>

#include "lib/log.h"

namespace tesvane::host {

//! Module name of the framework's records (the application's own are "tesvane_lib").
inline constexpr std::string_view k_host_log_module = "tesvane::host";

inline void host_log_error(std::string_view message) { log_message(LogLevel::Error, k_host_log_module, message); }
inline void host_log_warn(std::string_view message) { log_message(LogLevel::Warn, k_host_log_module, message); }
inline void host_log_info(std::string_view message) { log_message(LogLevel::Info, k_host_log_module, message); }

}  // namespace tesvane::host
