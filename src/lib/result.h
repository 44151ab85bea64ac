#pragma once
// Errors as values: an Error carries the user's text (the outermost message); Result<T> is a value or an Error.

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace tesvane {

struct Error {
    std::string message;  //!< the text shown to the user, exactly as the product texts give it
};

inline Error make_error(std::string message) { return Error{std::move(message)}; }

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_value(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return m_value.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { assert(ok()); return std::get<0>(m_value); }
    T const& value() const& { assert(ok()); return std::get<0>(m_value); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(m_value)); }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }

    Error const& error() const { assert(!ok()); return std::get<1>(m_value); }
    Error&& take_error() { assert(!ok()); return std::get<1>(std::move(m_value)); }

private:
    std::variant<T, Error> m_value;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    Error const& error() const { assert(m_failed); return m_error; }
    Error&& take_error() { assert(m_failed); return std::move(m_error); }

private:
    Error m_error;
    bool m_failed = false;
};

using Status = Result<void>;

}  // namespace tesvane

// Propagates the error of an expression returning Result<...>; yields nothing.
#define TRY_STATUS(expr)                              \
    do {                                              \
        auto&& tesvane_try_ = (expr);                 \
        if (!tesvane_try_.ok()) return tesvane_try_.take_error(); \
    } while (0)
