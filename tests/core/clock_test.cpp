#include "core/clock.h"
#include "core/handle.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

TEST(Clock, AdvancingEndsAWaitWithoutSleepingItOut)
{
    const auto start = std::chrono::steady_clock::now();
    bool result = true;
    // The deadline is fixed before the thread starts, which may be late under load.
    const auto deadline = app::Now() + std::chrono::minutes(10);
    std::thread waiter([&] { result = app::WaitUntil(nullptr, deadline); });
    Sleep(50);
    app::AdvanceClock(std::chrono::minutes(10));
    waiter.join();
    EXPECT_FALSE(result);
    // Far under the ten minutes of a wait that was not woken, far over what
    // a loaded machine takes to wake one.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

TEST(Clock, SignalledHandleWinsAndPastDeadlinesStillSeeIt)
{
    app::UniqueHandle ev(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread setter([&] {
        Sleep(30);
        SetEvent(ev.get());
    });
    EXPECT_TRUE(app::WaitUntil(ev.get(), app::Now() + std::chrono::seconds(30)));
    setter.join();
    EXPECT_TRUE(app::WaitUntil(ev.get(), app::Now() - std::chrono::seconds(1)));
    EXPECT_EQ(app::MillisUntil(app::Now() - std::chrono::seconds(1)), 0u);
}

TEST(Clock, AHeldClockMovesOnlyWhenAdvancedAndRunsOnWithoutGoingBack)
{
    app::HoldClock(true);
    const auto held = app::Now();
    Sleep(30);
    EXPECT_EQ(app::Now(), held) << "the wall time that passed is not the held clock's";
    EXPECT_FALSE(app::WaitUntil(nullptr, held)) << "a deadline reached is reached";
    app::AdvanceClock(std::chrono::milliseconds(250));
    EXPECT_EQ(app::Now(), held + std::chrono::milliseconds(250));
    app::HoldClock(false);
    const auto running = app::Now();
    EXPECT_GE(running, held + std::chrono::milliseconds(280)) << "the 30 ms slept count again";
    Sleep(20);
    EXPECT_GT(app::Now(), running);
}

HANDLE g_waitBegan = nullptr;

TEST(Clock, AWaitThatBeginsTellsTheHookSoTheClockCanBeMovedPastItsDeadline)
{
    app::UniqueHandle began(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    g_waitBegan = began.get();
    app::SetClockWaitHookForTesting([] { SetEvent(g_waitBegan); });
    const auto start = std::chrono::steady_clock::now();
    bool result = true;
    // The deadline is set on the thread, whenever it gets to run: no move
    // before the hook has seen the wait begin could end it.
    std::thread waiter([&] { result = app::WaitUntil(nullptr, app::Now() + std::chrono::minutes(10)); });
    ASSERT_EQ(WaitForSingleObject(began.get(), 30000), WAIT_OBJECT_0);
    app::AdvanceClock(std::chrono::minutes(11));
    waiter.join();
    app::SetClockWaitHookForTesting(nullptr);
    EXPECT_FALSE(result);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));

    app::UniqueHandle ev(CreateEventW(nullptr, TRUE, TRUE, nullptr));
    EXPECT_TRUE(app::WaitUntil(ev.get(), app::Now() + std::chrono::seconds(30)));
    EXPECT_EQ(WaitForSingleObject(began.get(), 0), WAIT_TIMEOUT) << "no hook once it is removed";
}

}  // namespace
