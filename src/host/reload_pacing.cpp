/*
 * Doubles the reload delay with each quick death, up to a limit.
 */
#include "host/reload_pacing.h"

#include <algorithm>

namespace tesvane::host {

std::chrono::milliseconds ReloadPacing::next_delay(Clock::time_point now) {
    if (m_last_load && now - *m_last_load >= k_settled_after) m_quick_deaths = 0;
    auto delay = k_first_delay;
    // Successive quick deaths wait 250, 500, 1000, 2000, 4000, then 8000 ms.
    for (int i = 0; i < m_quick_deaths && delay < k_longest_delay; ++i) delay *= 2;
    delay = std::min(delay, k_longest_delay);
    m_quick_deaths = std::min(m_quick_deaths + 1, 64);
    m_last_load = now + delay;
    return delay;
}

}  // namespace tesvane::host
