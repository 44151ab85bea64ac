#pragma once
// Printing commands: print_pdfs and stop_print.

#include <nlohmann/json.hpp>

#include "commands/dispatch.h"

namespace tesvane {

CommandReply stop_print(CommandEnv const& env, nlohmann::json const& args);

}  // namespace tesvane
