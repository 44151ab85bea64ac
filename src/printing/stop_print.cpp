/*
 * Ends printing's processes from a snapshot of child processes and then, if a request is given,
 * withdraws its queued documents and adds their names to a shared list. The longer overload takes
 * the kill and the purge as callables, and the shorter one fills in kill_process_tree and
 * purge_print_jobs. A failed purge is logged and leaves the list as it was.
 */
#include "printing/stop_print.h"

#include <fmt/format.h>

#include "lib/log.h"
#include "lo/child_processes.h"
#include "printing/print_queue.h"

namespace tesvane {

void run_stop_print(std::vector<ChildProcess> const& child_pids, std::optional<PurgeRequest> const& request,
                    std::shared_ptr<std::mutex> const& purge_lock,
                    std::shared_ptr<Guarded<std::vector<std::string>>> const& withdrawn_docs,
                    ProcessKiller const& kill, QueuePurger const& purge) {
    // A print stop must not break a running generation: only printing's processes go.
    for (auto const& child : child_pids) {
        if (child.owner == ChildOwner::Printing) kill(child.pid);
    }
    if (!request) return;
    // Held until return, so two stops sharing this lock purge and record one after the other.
    std::lock_guard lock(*purge_lock);
    auto positions = purge(request->printer, request->names, request->jobs);
    if (!positions.ok()) {
        log_warn(fmt::format("停止打印：撤回打印队列失败：{}", positions.error().message));
        return;
    }
    withdrawn_docs->with([&](auto& withdrawn) {
        for (auto p : positions->withdrawn) {
            // Positions count from 1: with names {"a", "b"}, position 2 adds "b", while 0 and 3
            // are skipped.
            if (p >= 1 && p <= request->names.size()) withdrawn.push_back(request->names[p - 1]);
        }
        if (!positions->withdrawn.empty()) {
            log_info(fmt::format("停止打印：已从队列撤回 {} 份还没出纸的作业", positions->withdrawn.size()));
        }
    });
}

void run_stop_print(std::vector<ChildProcess> const& child_pids, std::optional<PurgeRequest> const& request,
                    std::shared_ptr<std::mutex> const& purge_lock,
                    std::shared_ptr<Guarded<std::vector<std::string>>> const& withdrawn_docs) {
    run_stop_print(child_pids, request, purge_lock, withdrawn_docs, kill_process_tree, purge_print_jobs);
}

}  // namespace tesvane
