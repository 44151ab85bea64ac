#include "commands/dispatch.h"

#include "commands/blocking_pool.h"
#include "commands/command_table.h"
#include "commands/reply.h"
#include "lib/unicode_text.h"

namespace tesvane {

namespace {

CommandReply run_handler(CommandHandler handler, CommandEnv const& env, nlohmann::json const& args) {
    try {
        CommandReply reply = handler(env, args);
        if (!reply) return make_error(repair_utf8(reply.error().message));
        repair_reply_text(reply.value());
        return reply;
    } catch (...) {
        return make_error(describe_task_failure(std::current_exception()));
    }
}

}  // namespace

bool dispatch_command(CommandEnv const& env, std::string const& name, nlohmann::json const& args, ReplyFn reply) {
    CommandHandler handler = find_command(name);
    if (!handler) return false;
    // Each call gets a thread of its own for its whole life, so calls never wait for each other.
    command_pool().submit([handler, env, args, reply = std::move(reply)] {
        reply(run_handler(handler, env, args));
    });
    return true;
}

}  // namespace tesvane
