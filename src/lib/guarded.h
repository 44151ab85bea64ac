#pragma once
// A value behind a mutex that is poisoned when a task fails (throws) while holding it.

#include <exception>
#include <mutex>
#include <utility>

#include "lib/result.h"

namespace tesvane {

inline constexpr char const* k_poisoned_lock_text = "poisoned lock: another task failed inside";

template <typename T>
class PoisonableGuarded {
public:
    class Guard {
    public:
        Guard(Guard&& other) noexcept
            : m_owner(std::exchange(other.m_owner, nullptr)), m_lock(std::move(other.m_lock)),
              m_exceptions(other.m_exceptions) {}
        Guard(Guard const&) = delete;
        Guard& operator=(Guard const&) = delete;
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (m_owner && std::uncaught_exceptions() > m_exceptions) m_owner->m_poisoned = true;
        }
        T& operator*() { return m_owner->m_value; }
        T* operator->() { return &m_owner->m_value; }
        //! Marks the lock poisoned explicitly (a task that failed without throwing).
        void poison() { m_owner->m_poisoned = true; }

    private:
        friend class PoisonableGuarded;
        Guard(PoisonableGuarded* owner, std::unique_lock<std::mutex> lock)
            : m_owner(owner), m_lock(std::move(lock)), m_exceptions(std::uncaught_exceptions()) {}
        PoisonableGuarded* m_owner;
        std::unique_lock<std::mutex> m_lock;
        int m_exceptions;
    };

    explicit PoisonableGuarded(T value) : m_value(std::move(value)) {}

    //! Waits for the lock; a poisoned lock answers its English text.
    Result<Guard> lock() {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_poisoned) return make_error(k_poisoned_lock_text);
        return Guard(this, std::move(lock));
    }
    //! Waits for the lock and takes it even when poisoned (readers that tolerate a failed writer).
    Guard lock_ignoring_poison() { return Guard(this, std::unique_lock<std::mutex>(m_mutex)); }

private:
    std::mutex m_mutex;
    T m_value;
    bool m_poisoned = false;
};

//! A value behind a plain mutex, held for one operation at a time.
template <typename T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}

    template <typename F>
    decltype(auto) with(F&& f) {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(m_value);
    }
    T copy() {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    std::mutex m_mutex;
    T m_value{};
};

}  // namespace tesvane
