#pragma once
// Where jobs send their progress events; the desktop host delivers them to every window.

#include <nlohmann/json.hpp>
#include <string>

namespace tesvane {

class EventSink {
public:
    virtual ~EventSink() = default;
    //! Sends one event (for example "print-progress") with its payload; callable from any thread.
    virtual void emit(std::string const& name, nlohmann::ordered_json const& payload) = 0;
};

}  // namespace tesvane
