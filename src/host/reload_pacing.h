#pragma once
// When the window loads its page again after the page's process died: soon after a page that
// lived a while, later and later while new pages keep dying quickly, so they never spin.

#include <chrono>
#include <optional>

namespace tesvane::host {

class ReloadPacing {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds k_first_delay{250};
    static constexpr std::chrono::milliseconds k_longest_delay{8000};
    //! A page that lived this long since its load was asked for starts the delays over.
    static constexpr std::chrono::seconds k_settled_after{30};

    //! The wait before loading the page again, for a page whose process died at `now`.
    std::chrono::milliseconds next_delay(Clock::time_point now);

private:
    int m_quick_deaths = 0;
    std::optional<Clock::time_point> m_last_load;  //!< when the current page's load was asked for
};

}  // namespace tesvane::host
