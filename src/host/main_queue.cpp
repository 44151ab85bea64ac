/*
 * Lets any thread hand work to the main loop: post queues it under a mutex, and one idle callback
 * drains it in order.
 */
#include "host/main_queue.h"

#include <glib.h>

#include <thread>

namespace tesvane::host {

void MainQueue::post(std::function<void()> work) {
    bool wake = false;
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
        if (!m_scheduled) {
            m_scheduled = true;
            wake = true;
        }
    }
    if (wake) m_wake();
}

void MainQueue::drain() {
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(m_mutex);
            if (m_work.empty()) {
                // Cleared under the same lock that saw the queue empty, so a later post schedules
                // a new wake and is not stranded.
                m_scheduled = false;
                return;
            }
            work = std::move(m_work.front());
            m_work.pop_front();
        }
        // Runs unlocked, so work may itself post without deadlocking.
        work();
    }
}

namespace {

std::thread::id g_main_thread;

gboolean drain_main_queue(gpointer) {
    main_queue().drain();
    // One-shot: the next wake adds a new source.
    return G_SOURCE_REMOVE;
}

}  // namespace

MainQueue& main_queue() {
    static MainQueue queue([] { g_idle_add_full(G_PRIORITY_DEFAULT, drain_main_queue, nullptr, nullptr); });
    return queue;
}

void post_to_main(std::function<void()> work) { main_queue().post(std::move(work)); }

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void mark_main_thread() { g_main_thread = std::this_thread::get_id(); }

}  // namespace tesvane::host
