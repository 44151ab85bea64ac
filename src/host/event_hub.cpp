/*
 * Keeps one list of page listeners behind a mutex and turns an event into JavaScript text. Ids
 * from listen are what unlisten needs later, while forget_window clears a whole window at once.
 * Building scripts is separate from running them: deliveries only returns label and script pairs.
 */
#include "host/event_hub.h"

#include <algorithm>

#include <fmt/format.h>

namespace tesvane::host {

std::string script_json(nlohmann::ordered_json const& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string callback_script(std::uint64_t callback, nlohmann::ordered_json const& value) {
    return fmt::format("window.__TESVANE__.runCallback({}, {})", callback, script_json(value));
}

std::uint64_t EventHub::listen(std::string const& window_label, std::string const& event, std::uint64_t handler) {
    std::lock_guard lock(m_mutex);
    std::uint64_t id = m_next_id++;
    m_listeners.push_back(Listener{window_label, event, id, handler});
    return id;
}

void EventHub::unlisten(std::string const& window_label, std::string const& event, std::uint64_t event_id) {
    std::lock_guard lock(m_mutex);
    // Label, event and id must all match, so an id used with another window's label removes
    // nothing.
    std::erase_if(m_listeners, [&](Listener const& l) {
        return l.window_label == window_label && l.event == event && l.id == event_id;
    });
}

void EventHub::forget_window(std::string const& window_label) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_listeners, [&](Listener const& l) { return l.window_label == window_label; });
}

std::vector<ScriptDelivery> EventHub::deliveries(std::string const& event, nlohmann::ordered_json const& payload) {
    // Matches are copied so that sorting and JSON building run without the lock.
    std::vector<Listener> matching;
    {
        std::lock_guard lock(m_mutex);
        for (auto const& l : m_listeners)
            if (l.event == event) matching.push_back(l);
    }
    // Stable, so registration order survives within a label: b/1, a/2, b/3 becomes a/2, b/1, b/3.
    std::stable_sort(matching.begin(), matching.end(),
                     [](Listener const& a, Listener const& b) { return a.window_label < b.window_label; });
    std::vector<ScriptDelivery> out;
    out.reserve(matching.size());
    for (auto const& l : matching) {
        nlohmann::ordered_json message;
        message["event"] = event;
        message["id"] = l.id;
        message["payload"] = payload;
        out.push_back(ScriptDelivery{l.window_label, callback_script(l.handler, message)});
    }
    return out;
}

}  // namespace tesvane::host
