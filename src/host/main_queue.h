#pragma once
// One ordered queue of work for the main thread; the GTK side wakes it with one idle callback.

#include <deque>
#include <functional>
#include <mutex>

namespace tesvane::host {

class MainQueue {
public:
    //! Asks the owner to call drain() soon on the main thread; called when the queue becomes non-empty.
    using Wake = std::function<void()>;

    explicit MainQueue(Wake wake) : m_wake(std::move(wake)) {}

    //! Adds work from any thread; it runs after everything posted before it.
    void post(std::function<void()> work);
    //! Runs the queued work in order, including work posted while draining (main thread).
    void drain();

private:
    Wake m_wake;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
    bool m_scheduled = false;
};

//! The process's queue for the GTK main thread (GLib's default main context).
MainQueue& main_queue();
//! Shorthand for main_queue().post().
void post_to_main(std::function<void()> work);
//! True on the thread that started the host.
bool on_main_thread();
//! Marks the calling thread as the main thread (once, at start-up).
void mark_main_thread();

}  // namespace tesvane::host
