#include "dkwait.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

// A pause that misses the flag runs into the test's time-out.
TEST(Pause, EndsWhenAnotherThreadCancels)
{
    bool cancel = false;
    const std::jthread client([&] {
        Dravik::pauseFor(1ms);
        Dravik::setFlag(cancel);
    });
    Dravik::pauseFor(24h, &cancel);
    EXPECT_TRUE(Dravik::isCancelled(&cancel));
}
