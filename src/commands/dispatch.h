#pragma once
// The command surface as the desktop host sees it: a call by name with JSON arguments, one reply.

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/dialogs.h"
#include "lib/app_state.h"
#include "lib/events.h"
#include "lib/result.h"
#include "platform/shell.h"

namespace tesvane {

//! A command's outcome: its JSON value, or the bare error text the page's call is rejected with.
using CommandReply = Result<nlohmann::ordered_json>;
//! Called exactly once per call, from any thread.
using ReplyFn = std::function<void(CommandReply)>;

//! What the framework hands to commands besides their JSON arguments.
struct CommandEnv {
    AppState state;
    std::shared_ptr<EventSink> events;
    std::shared_ptr<DialogService> dialogs;
    std::shared_ptr<ShellService> shell;
    //! The application's resource folder (holds "demo"); empty when there is none.
    std::filesystem::path resource_dir;
};

//! Hands a call to its handler and reports it handled; false for names outside the table (the
//! caller then rejects the call with "Command {name} not found"). Never blocks.
bool dispatch_command(CommandEnv const& env, std::string const& name, nlohmann::json const& args, ReplyFn reply);

}  // namespace tesvane
