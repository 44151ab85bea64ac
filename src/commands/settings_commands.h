#pragma once
// Settings, dialog and shell commands: get_settings, save_settings, the three pickers,
// reveal_in_explorer and open_path.

#include <nlohmann/json.hpp>
#include <string>

#include "commands/dispatch.h"

namespace tesvane {

CommandReply get_settings(CommandEnv const& env, nlohmann::json const& args);
CommandReply save_settings(CommandEnv const& env, nlohmann::json const& args);
CommandReply pick_excel_file(CommandEnv const& env, nlohmann::json const& args);
CommandReply pick_template_file(CommandEnv const& env, nlohmann::json const& args);
CommandReply pick_output_dir(CommandEnv const& env, nlohmann::json const& args);
CommandReply reveal_in_explorer(CommandEnv const& env, nlohmann::json const& args);
CommandReply open_path(CommandEnv const& env, nlohmann::json const& args);

//! The file:// address of a path (made absolute), with every byte outside the unreserved
//! characters and "/" percent-encoded, so the opener gets exactly this path.
std::string file_uri(std::string const& path);

}  // namespace tesvane
