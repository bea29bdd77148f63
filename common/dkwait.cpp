/*
 * Sleeps until a fixed end time, in short steps when there is a cancel flag to watch.
 */
#include "dkwait.h"

#include <algorithm>
#include <thread>

namespace Dravik {

void pauseFor(std::chrono::milliseconds duration, const bool *cancel)
{
    using Clock = std::chrono::steady_clock;
    constexpr std::chrono::milliseconds kCancelPoll{20};

    const auto end = Clock::now() + duration;
    // With a flag, 50 ms are slept as 20, 20 and 10; without one, in a single sleep.
    while (Clock::now() < end && !isCancelled(cancel))
        std::this_thread::sleep_until(cancel ? std::min(end, Clock::now() + kCancelPoll) : end);
}

} // namespace Dravik
