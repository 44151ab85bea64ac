#pragma once
// The body of stop_print: kill printing's processes, then withdraw what the run has queued.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/app_state.h"
#include "lib/guarded.h"
#include "lib/result.h"
#include "printing/print_queue.h"

namespace tesvane {

using ProcessKiller = std::function<void(std::uint32_t pid)>;
using QueuePurger = std::function<Result<PurgeOutcome>(std::string const& printer, std::vector<std::string> const& docs,
                                                       std::vector<SentJob> const& jobs)>;

//! Kills each process of the snapshot in order, then, when a chunk was being sent, purges its
//! printer for every document sent so far, by the job ids the request holds (under purge_lock),
//! and records what was withdrawn.
void run_stop_print(std::vector<ChildProcess> const& child_pids, std::optional<PurgeRequest> const& request,
                    std::shared_ptr<std::mutex> const& purge_lock,
                    std::shared_ptr<Guarded<std::vector<std::string>>> const& withdrawn_docs,
                    ProcessKiller const& kill, QueuePurger const& purge);
//! The same with the real tree kill and queue purge.
void run_stop_print(std::vector<ChildProcess> const& child_pids, std::optional<PurgeRequest> const& request,
                    std::shared_ptr<std::mutex> const& purge_lock,
                    std::shared_ptr<Guarded<std::vector<std::string>>> const& withdrawn_docs);

}  // namespace tesvane
