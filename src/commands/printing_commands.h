#pragma once
// Printing commands: print_pdfs and stop_print.

#include <nlohmann/json.hpp>
#include <vector>

#include "commands/dispatch.h"
#include "printing/print_job.h"

namespace tesvane {

CommandReply print_pdfs(CommandEnv const& env, nlohmann::json const& args);
CommandReply stop_print(CommandEnv const& env, nlohmann::json const& args);

//! The `items` argument: PrintItem objects {seq, path} or [seq, path] arrays, with the JSON
//! reader's refusals naming "struct PrintItem".
Result<std::vector<PrintItem>> read_print_items(nlohmann::json const& value);

}  // namespace tesvane
