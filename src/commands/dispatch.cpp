#include "commands/dispatch.h"

namespace tesvane {

// The command table grows here as the command groups land.
bool dispatch_command(CommandEnv const&, std::string const&, nlohmann::json const&, ReplyFn) { return false; }

}  // namespace tesvane
