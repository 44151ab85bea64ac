#pragma once
// The page's event listeners, per window, and the scripts that deliver an event to them.

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tesvane::host {

//! JSON text of a value, safe to place into a script (invalid UTF-8 is replaced, never thrown on).
std::string script_json(nlohmann::ordered_json const& value);

//! "window.__TESVANE__.runCallback(<callback>, <value>)".
std::string callback_script(std::uint64_t callback, nlohmann::ordered_json const& value);

//! One script to run in one window's page.
struct ScriptDelivery {
    std::string window_label;
    std::string script;
};

class EventHub {
public:
    //! Registers `handler` (a page callback id) for `event` in a window; returns the event id.
    std::uint64_t listen(std::string const& window_label, std::string const& event, std::uint64_t handler);
    void unlisten(std::string const& window_label, std::string const& event, std::uint64_t event_id);
    void forget_window(std::string const& window_label);
    //! One runCallback(handler, {event, id, payload}) per listener, windows by label, listeners in order.
    std::vector<ScriptDelivery> deliveries(std::string const& event, nlohmann::ordered_json const& payload);

private:
    struct Listener {
        std::string window_label;
        std::string event;
        std::uint64_t id = 0;
        std::uint64_t handler = 0;
    };

    std::mutex m_mutex;
    std::vector<Listener> m_listeners;
    std::uint64_t m_next_id = 1;
};

}  // namespace tesvane::host
