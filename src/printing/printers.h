#pragma once
// The system's printers: enumeration through the queue helper, the status words, the sort and the cache.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_state.h"
#include "lib/result.h"

namespace tesvane {

//! The helper's command words, in the places of the enumeration scripts.
inline constexpr char const* PRINTERS_CIM_SCRIPT = "printers";
inline constexpr char const* PRINTERS_FALLBACK_SCRIPT = "printers-fallback";

//! Runs the helper with the script; its standard output (UTF-8 repaired, untrimmed), or
//! "启动 PowerShell 失败：{}" / "PowerShell 退出码 {}：{}".
Result<std::string> run_powershell(std::string const& script);

//! The status word of a Win32 PrinterStatus number ("" for 0, "未知" for anything unlisted).
std::string printer_status_text(long long code);

//! Full Unicode lower-casing (root locale).
std::string unicode_lower(std::string_view text);

//! Default printers first; then by lower-cased names compared as UTF-8 bytes.
bool printer_sort_order(PrinterInfo const& a, PrinterInfo const& b);

//! Turns the enumeration output into the sorted list. Error: "解析打印机列表失败：{}".
Result<std::vector<PrinterInfo>> parse_printer_list(std::string const& output);

//! Enumerates (first way, then the fallback); the list may be empty.
Result<std::vector<PrinterInfo>> list_system_printers();

//! Replaces the cache with a copy of a non-empty list; an empty list changes nothing.
void store_printer_cache(AppState const& state, std::vector<PrinterInfo> const& printers);

//! A copy of the cached list, or absent.
std::optional<std::vector<PrinterInfo>> cached_printers(AppState const& state);

//! Body of the start-up warm-up thread: one enumeration, stored when it succeeds.
void warm_printer_cache(AppState const& state);

}  // namespace tesvane
