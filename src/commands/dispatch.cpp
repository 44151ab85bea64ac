/*
 * Looks a call up by name on the caller's thread and runs its handler on the command pool. A
 * returned value and one passed to a callback go through the same UTF-8 repair before `reply`, and
 * an exception escaping the handler becomes an error text.
 */
#include "commands/dispatch.h"

#include "commands/blocking_pool.h"
#include "commands/command_table.h"
#include "commands/reply.h"
#include "lib/unicode_text.h"

namespace tesvane {

namespace {

CommandReply repaired(CommandReply reply) {
    if (!reply) return make_error(repair_utf8(reply.error().message));
    repair_reply_text(reply.value());
    return reply;
}

CommandReply run_handler(CommandHandler handler, CommandEnv const& env, nlohmann::json const& args) {
    try {
        return repaired(handler(env, args));
    } catch (...) {
        return make_error(describe_task_failure(std::current_exception()));
    }
}

// `env` and `args` belong to the queued task, so a handler that answers later must copy what it
// needs. It must not throw after answering, or the catch would reply again.
void run_answering(AnsweringHandler handler, CommandEnv const& env, nlohmann::json const& args, ReplyFn reply) {
    try {
        handler(env, args, [reply](CommandReply r) { reply(repaired(std::move(r))); });
    } catch (...) {
        reply(make_error(describe_task_failure(std::current_exception())));
    }
}

}  // namespace

bool dispatch_command(CommandEnv const& env, std::string const& name, nlohmann::json const& args, ReplyFn reply) {
    CommandEntry const* entry = find_command(name);
    // Nothing is queued for an unknown name, and `reply` is not called.
    if (!entry) return false;
    // Each call gets a thread of its own until it has answered or handed its reply on, so calls
    // never wait for each other.
    command_pool().submit([entry, env, args, reply = std::move(reply)] {
        if (entry->answering) run_answering(entry->answering, env, args, reply);
        else reply(run_handler(entry->handler, env, args));
    });
    return true;
}

}  // namespace tesvane
