/*
 * Runs submitted tasks on detached threads that start on demand and end after an idle timeout.
 * submit() queues a task and either wakes a waiting worker or starts a new one; worker_loop()
 * takes tasks in queue order and runs them outside the mutex. The two meet in Shared, whose queue
 * and counters are used under that mutex.
 */
#include "commands/blocking_pool.h"

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "lib/log.h"

namespace tesvane {

// Each worker's thread owns a reference, so this state outlives the pool object if workers are
// still running.
struct BlockingPool::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    size_t threads = 0;
    size_t idle = 0;
    std::chrono::milliseconds idle_timeout;
};

namespace {

void worker_loop(std::shared_ptr<BlockingPool::Shared> const& shared_ptr_) {
    auto& shared = *shared_ptr_;
    std::unique_lock lock(shared.mutex);
    for (;;) {
        ++shared.idle;
        // The predicate is checked once more at the timeout, so a task queued just then is still
        // taken.
        bool has_work = shared.wake.wait_for(lock, shared.idle_timeout, [&] { return !shared.queue.empty(); });
        --shared.idle;
        if (!has_work) {
            // Done under the lock that found the queue empty, so submit() cannot count on a worker
            // that is leaving.
            --shared.threads;
            return;
        }
        auto task = std::move(shared.queue.front());
        shared.queue.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // Tasks report their own failures; one that escapes must not take the thread down.
            log_error(fmt::format("后台任务异常结束：{}", describe_task_failure(std::current_exception())));
        }
        // Destroys the task's captures before relocking; a destructor among them that calls
        // submit() would otherwise deadlock.
        task = nullptr;
        lock.lock();
    }
}

}  // namespace

BlockingPool::BlockingPool(std::chrono::milliseconds idle_timeout) : m_shared(std::make_shared<Shared>()) {
    m_shared->idle_timeout = idle_timeout;
}

BlockingPool::~BlockingPool() = default;

void BlockingPool::submit(std::function<void()> task) {
    bool start_thread = false;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->queue.push_back(std::move(task));
        // Every queued task needs an idle thread of its own; otherwise one more thread.
        if (m_shared->idle < m_shared->queue.size()) {
            // A woken worker counts as idle until it has the lock again, and its task is still
            // queued: with one idle worker and two queued tasks, 1 < 2 starts another thread.
            start_thread = true;
            ++m_shared->threads;
        }
    }
    if (start_thread) {
        std::thread([shared = m_shared] { worker_loop(shared); }).detach();
    } else {
        m_shared->wake.notify_one();
    }
}

size_t BlockingPool::thread_count() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->threads;
}

size_t BlockingPool::busy_count() const {
    std::lock_guard lock(m_shared->mutex);
    return m_shared->threads - m_shared->idle;
}

BlockingPool& command_pool() {
    // Never deleted, so the pool stays usable while static objects are destroyed at exit.
    static auto* pool = new BlockingPool();
    return *pool;
}

std::string describe_task_failure(std::exception_ptr failure) {
    try {
        // Rethrowing a null exception_ptr is undefined, so null falls through to the plain text.
        if (failure) std::rethrow_exception(failure);
    } catch (std::exception const& e) {
        return fmt::format("task panicked with message \"{}\"", e.what());
    } catch (...) {
    }
    return "task panicked";
}

}  // namespace tesvane
