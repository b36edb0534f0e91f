#include "core/thread.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{

// A detached thread that never runs loses the only answer of the command it
// carried. With a std::thread detached at once this was seen about once in a
// few thousand starts under Wine, so thousands are started here, one after
// another, each waited for.
TEST(Threads, EveryDetachedThreadRuns)
{
    constexpr int kStarts = 4000;
    std::atomic<int> count{0};
    for (int i = 0; i < kStarts; ++i)
    {
        // Polled, not waited on, and the thread yields once after counting:
        // the next start then overlaps the end of the thread before it,
        // where the loss was seen.
        app::StartDetached(
            [&count]
            {
                ++count;
                Sleep(0);
            });
        const ULONGLONG limit = GetTickCount64() + 60000;
        while (count.load() == i && GetTickCount64() < limit)
            Sleep(0);
        ASSERT_EQ(count.load(), i + 1) << "start " << i << " never ran";
    }
}

TEST(Threads, TheHandleIsSignalledOnceTheWorkHasEnded)
{
    const app::UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::atomic<bool> finished{false};
    const app::UniqueHandle thread = app::StartThread(
        [&, event = go.get()]
        {
            WaitForSingleObject(event, INFINITE);
            finished = true;
        });
    ASSERT_TRUE(thread);
    EXPECT_EQ(WaitForSingleObject(thread.get(), 200), static_cast<DWORD>(WAIT_TIMEOUT)) << "still waiting";
    SetEvent(go.get());
    ASSERT_EQ(WaitForSingleObject(thread.get(), 60000), WAIT_OBJECT_0);
    EXPECT_TRUE(finished);
}

} // namespace
