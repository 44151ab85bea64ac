// The spacing of the page's reloads after its process died.

#include "host/reload_pacing.h"

#include <gtest/gtest.h>

#include <vector>

namespace tesvane::host {
namespace {

using namespace std::chrono_literals;
using Clock = ReloadPacing::Clock;

struct DeathCase {
    char const* name;
    //! How long each page lived, from its load's start to its death (the first: since the start).
    std::vector<std::chrono::milliseconds> lived;
    // The wait expected after each death, index for index with `lived`; the loop runs over
    // `lived`, so this list must be at least as long.
    std::vector<std::chrono::milliseconds> delays;
};

// The cases pin the limit from both sides: a life of 30000 ms brings the wait back to 250 ms,
// while 29999 ms still doubles it from 500 to 1000 ms.
TEST(ReloadPacing, DelaysGrowWhilePagesDieQuicklyAndStartOverAfterOneLived) {
    std::vector<DeathCase> const cases = {
        {"a first death", {3600000ms}, {250ms}},
        {"quick deaths double the wait up to the longest",
         {1000ms, 10ms, 0ms, 5000ms, 100ms, 0ms, 0ms, 20000ms},
         {250ms, 500ms, 1000ms, 2000ms, 4000ms, 8000ms, 8000ms, 8000ms}},
        {"a page that lived long enough starts over",
         {0ms, 0ms, 0ms, 30000ms, 0ms},
         {250ms, 500ms, 1000ms, 250ms, 500ms}},
        {"just short of it does not", {0ms, 0ms, 29999ms}, {250ms, 500ms, 1000ms}},
        {"many quick deaths stay at the longest", std::vector<std::chrono::milliseconds>(200, 0ms),
         [] {
             std::vector<std::chrono::milliseconds> d{250ms, 500ms, 1000ms, 2000ms, 4000ms};
             // Keeps the five growing waits and fills the other 195 places with 8000 ms.
             d.resize(200, 8000ms);
             return d;
         }()},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ReloadPacing pacing;
        Clock::time_point load_asked = Clock::now();
        for (size_t i = 0; i < c.lived.size(); ++i) {
            // Deaths are computed time points, so the hour-long life costs no real waiting.
            auto delay = pacing.next_delay(load_asked + c.lived[i]);
            EXPECT_EQ(delay, c.delays[i]) << "death " << i;
            // The next page's life counts from the end of the wait: dying after 1000 ms with a 250
            // ms delay puts the next load at 1250 ms.
            load_asked += c.lived[i] + delay;
        }
    }
}

}  // namespace
}  // namespace tesvane::host
