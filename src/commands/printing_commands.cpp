#include "commands/printing_commands.h"

#include <fmt/format.h>

#include "commands/blocking_pool.h"
#include "commands/reply.h"
#include "printing/stop_print.h"

namespace tesvane {

CommandReply stop_print(CommandEnv const& env, nlohmann::json const&) {
    AppState const& state = env.state;
    // Counted before the flag is set: a print_pdfs that has just cleared the flag sees the count
    // move and starts its run stopped.
    state.print_stop_count->fetch_add(1);
    state.print_stop->store(true);
    auto child_pids = state.print_child_pids->copy();
    auto request = state.purge_request->copy();
    auto stopped = run_blocking([&] { run_stop_print(child_pids, request, state.purge_lock, state.withdrawn_docs); });
    if (!stopped) return make_error(fmt::format("停止打印失败：{}", stopped.error().message));
    return null_reply();
}

}  // namespace tesvane
