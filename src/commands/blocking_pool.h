#pragma once
// The threads commands run on: a pool that grows whenever every thread is busy, so a long job or
// an open picker never holds up a short command such as stop_print.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "lib/result.h"

namespace tesvane {

class BlockingPool {
public:
    //! Threads left idle longer than `idle_timeout` end; the pool starts one whenever none is free.
    explicit BlockingPool(std::chrono::milliseconds idle_timeout = std::chrono::seconds(10));
    ~BlockingPool();
    BlockingPool(BlockingPool const&) = delete;
    BlockingPool& operator=(BlockingPool const&) = delete;

    //! Runs `task` on a free thread, starting a new one when none is free. Never blocks.
    void submit(std::function<void()> task);
    //! Threads alive right now (busy or idle).
    size_t thread_count() const;
    //! Threads running a task right now.
    size_t busy_count() const;

    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};

//! The process-wide pool of the command surface; never destroyed, so a job still running at exit
//! is not waited for.
BlockingPool& command_pool();

//! The runtime's description of a task that ended abnormally (an escaped exception).
std::string describe_task_failure(std::exception_ptr failure);

//! Runs one blocking step and turns an abnormal end into its description as an error.
template <typename F>
auto run_blocking(F&& step) -> Result<std::invoke_result_t<F>> {
    using T = std::invoke_result_t<F>;
    try {
        if constexpr (std::is_void_v<T>) {
            std::forward<F>(step)();
            return {};
        } else {
            return std::forward<F>(step)();
        }
    } catch (...) {
        return make_error(describe_task_failure(std::current_exception()));
    }
}

}  // namespace tesvane
