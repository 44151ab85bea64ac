#pragma once
// Engine status commands: get_engine_status, get_sumatra_status and pick_sumatra_file.

#include <nlohmann/json.hpp>

#include "commands/dispatch.h"

namespace tesvane {

CommandReply pick_sumatra_file(CommandEnv const& env, nlohmann::json const& args);

}  // namespace tesvane
