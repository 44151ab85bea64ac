#pragma once
// Printer list and output check commands: list_printers, refresh_printers, detect_existing_files.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "lib/app_state.h"

namespace tesvane {

CommandReply list_printers(CommandEnv const& env, nlohmann::json const& args);
CommandReply refresh_printers(CommandEnv const& env, nlohmann::json const& args);
CommandReply detect_existing_files(CommandEnv const& env, nlohmann::json const& args);

//! The page's form of a printer list: objects with name, isDefault and status, in list order.
nlohmann::ordered_json printers_to_json(std::vector<PrinterInfo> const& printers);

//! For each name, the path of its non-empty output file in `output_dir`, or "" when there is none.
std::vector<std::string> existing_output_files(std::string const& output_dir, std::vector<std::string> const& names,
                                               std::string const& ext);

}  // namespace tesvane
