#pragma once
// Stand-ins for started processes and the launcher, for runner and scheduler tests.

#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace tesvane::testing {

//! A child whose poll answers come from a script; kills are counted.
class FakeChild : public Child {
public:
    std::uint32_t id = 4242;
    //! Called on every poll with the poll's number (1-based).
    std::function<Result<std::optional<int>>(int)> on_poll = [](int) { return std::optional<int>(0); };
    int polls = 0;
    int* kills = nullptr;  //!< outlives the child, for checks after it was consumed

    std::uint32_t pid() const override { return id; }
    Result<std::optional<int>> poll() override { return on_poll(++polls); }
    void kill_tree() override {
        if (kills) ++*kills;
    }
    bool wait(std::chrono::milliseconds) override { return true; }
};

//! Records every request; writes `stderr_text` into the log it was handed.
class FakeLauncher : public Launcher {
public:
    std::vector<SpawnRequest> requests;
    std::string stderr_text;
    std::optional<std::string> fail;
    std::function<std::unique_ptr<FakeChild>()> make = [] { return std::make_unique<FakeChild>(); };

    Result<std::unique_ptr<Child>> launch(SpawnRequest const& request) override {
        requests.push_back(request);
        if (fail) return make_error(*fail);
        if (request.stderr_fd >= 0 && !stderr_text.empty()) {
            [[maybe_unused]] auto written = ::write(request.stderr_fd, stderr_text.data(), stderr_text.size());
        }
        return std::unique_ptr<Child>(make());
    }
};

}  // namespace tesvane::testing
