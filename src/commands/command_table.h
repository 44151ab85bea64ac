#pragma once
// The commands the page may call, by their exact names: the 19 and get_job_state.

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "commands/dispatch.h"

namespace tesvane {

//! Runs one call on a pool thread and returns its one reply.
using CommandHandler = CommandReply (*)(CommandEnv const& env, nlohmann::json const& args);
//! Runs one call on a pool thread and hands its one reply to `reply`, then or later from any
//! thread, so that a call waiting for something holds no thread.
using AnsweringHandler = void (*)(CommandEnv const& env, nlohmann::json const& args, ReplyFn reply);

//! One of the two handlers is set.
struct CommandEntry {
    std::string_view name;
    CommandHandler handler = nullptr;
    AnsweringHandler answering = nullptr;
};

std::span<CommandEntry const> command_table();
//! Byte-exact lookup; null for a name outside the table.
CommandEntry const* find_command(std::string_view name);

}  // namespace tesvane
