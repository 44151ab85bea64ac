#pragma once
// Generation commands: load_excel, scan_template, start_generate and pause_generate.

#include <nlohmann/json.hpp>

#include "commands/dispatch.h"

namespace tesvane {

CommandReply load_excel(CommandEnv const& env, nlohmann::json const& args);
CommandReply pause_generate(CommandEnv const& env, nlohmann::json const& args);

}  // namespace tesvane
