// What the print integration tests share around a run: its events and a stop as stop_print makes it.
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/app_state.h"
#include "lib/events.h"
#include "printing/stop_print.h"

namespace tesvane::testing {

//! Keeps every event of a run; `on_event` runs on the job's thread after each is kept.
class RecordingEvents : public EventSink {
public:
    void emit(std::string const&, nlohmann::ordered_json const& payload) override {
        {
            std::lock_guard lock(m_mutex);
            payloads.push_back(payload);
        }
        if (on_event) on_event(payload);
    }
    std::function<void(nlohmann::ordered_json const&)> on_event;
    std::vector<std::string> phases() {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (auto const& p : payloads) {
            if (p.contains("phase")) out.push_back(p["phase"]);
        }
        return out;
    }
    bool seen(std::string const& phase) {
        auto all = phases();
        return std::find(all.begin(), all.end(), phase) != all.end();
    }
    std::vector<nlohmann::ordered_json> payloads;

private:
    std::mutex m_mutex;
};

//! What stop_print does: set the flag, take the snapshots, run the stop body.
inline void stop_print_run(AppState& state) {
    state.print_stop->store(true);
    auto pids = state.print_child_pids->copy();
    auto request = state.purge_request->copy();
    run_stop_print(pids, request, state.purge_lock, state.withdrawn_docs);
}

}  // namespace tesvane::testing
