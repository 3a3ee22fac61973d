// The sleep of the port engine's thread, on this system: a wake-up from
// another thread ends it, or the next one if none is under way; a deadline
// ends it, never before its time.
#include "waker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using platform::Clock;

TEST(Waker, AWakeUpFromAnotherThreadEndsASleepWithoutDeadline)
{
    const auto waker = platform::makeWaker();
    ASSERT_TRUE(waker);
    std::thread other([&] {
        std::this_thread::sleep_for(20ms);
        waker->wake();
    });
    waker->sleep({}, std::nullopt); // for ever, were it not woken
    other.join();
}

TEST(Waker, AWakeUpBeforeTheSleepEndsTheNextSleepAndOnlyThatOne)
{
    const auto waker = platform::makeWaker();
    ASSERT_TRUE(waker);
    waker->wake();
    waker->wake();
    const auto far = Clock::now() + 60s;
    waker->sleep({}, far);
    EXPECT_LT(Clock::now(), far) << "the wake-up was lost";

    // Two wake-ups before a sleep are one: the sleep after it lasts.
    const auto deadline = Clock::now() + 30ms;
    waker->sleep({}, deadline);
    EXPECT_GE(Clock::now(), deadline) << "a wake-up counted twice";
}

TEST(Waker, ADeadlineEndsTheSleepNotBeforeItsTime)
{
    const auto waker = platform::makeWaker();
    ASSERT_TRUE(waker);
    for (const auto wait : {1ms, 5ms, 20ms}) {
        const auto deadline = Clock::now() + wait;
        waker->sleep({}, deadline);
        EXPECT_GE(Clock::now(), deadline) << "woke early from a sleep of " << wait.count() << " ms";
    }
    // A deadline that has passed ends the sleep at once.
    waker->sleep({}, Clock::now() - 1s);
}

} // namespace
