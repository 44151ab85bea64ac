#pragma once
// Engine status commands: get_engine_status, get_sumatra_status and pick_sumatra_file.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands/dispatch.h"

namespace tesvane {

CommandReply get_engine_status(CommandEnv const& env, nlohmann::json const& args);
CommandReply get_sumatra_status(CommandEnv const& env, nlohmann::json const& args);
CommandReply pick_sumatra_file(CommandEnv const& env, nlohmann::json const& args);

//! The setting sumatra_path, read under the settings lock; "" when absent or unreadable.
std::string configured_print_component(AppState const& state);

//! The framework's resource folder, absent when the host has none.
std::optional<std::filesystem::path> resource_folder(CommandEnv const& env);

}  // namespace tesvane
