#include "tabs/timers.h"

#include "core/app.h"
#include "support/pump.h"
#include "support/ui.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace
{

class TabTimers : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The log reads this once per process, so it is set before anything logs.
        SetEnvironmentVariableW(L"ZELT_LOG", L"1");
        zt::EnsureUiThread();
    }
};

// The first two timers of the process, armed before any test runs, whatever
// order the tests then run in.
std::uint64_t g_first = 0;
std::uint64_t g_second = 0;

class FirstTimers : public ::testing::Environment
{
  public:
    void SetUp() override
    {
        SetEnvironmentVariableW(L"ZELT_LOG", L"1");
        zt::EnsureUiThread();
        g_first = app::tb::After(10000, [] {});
        g_second = app::tb::After(10000, [] {});
        app::tb::CancelTimer(g_first);
        app::tb::CancelTimer(g_second);
    }
};
::testing::Environment* const g_firstTimers = ::testing::AddGlobalTestEnvironment(new FirstTimers);

TEST_F(TabTimers, IdsCountUpFrom4097)
{
    EXPECT_EQ(g_first, 4097u);
    EXPECT_EQ(g_second, 4098u);
    const auto a = app::tb::After(10000, [] {});
    const auto b = app::tb::After(10000, [] {});
    EXPECT_GT(a, g_second);
    EXPECT_EQ(b, a + 1);
    app::tb::CancelTimer(a);
    app::tb::CancelTimer(b);
}

TEST_F(TabTimers, ZeroDelayNeverRunsInsideTheCall)
{
    bool ran = false;
    app::tb::After(0, [&] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(zt::PumpUntil([&] { return ran; }));
}

TEST_F(TabTimers, CancelledTimerNeverRunsAndCancelIsHarmless)
{
    int runs = 0;
    const auto id = app::tb::After(20, [&] { ++runs; });
    app::tb::CancelTimer(id);
    app::tb::CancelTimer(id);
    app::tb::CancelTimer(0);
    app::tb::CancelTimer(999999);
    bool later = false;
    app::tb::After(60, [&] { later = true; });
    ASSERT_TRUE(zt::PumpUntil([&] { return later; }));
    EXPECT_EQ(runs, 0);
}

TEST_F(TabTimers, FiresOnceAndMayArmAFreshTimerFromInside)
{
    int outer = 0;
    int inner = 0;
    std::uint64_t outerId = 0;
    std::uint64_t innerId = 0;
    outerId = app::tb::After(5,
                             [&]
                             {
                                 ++outer;
                                 app::tb::CancelTimer(outerId); // already spent: no effect on this call
                                 innerId = app::tb::After(5, [&] { ++inner; });
                             });
    ASSERT_TRUE(zt::PumpUntil([&] { return inner == 1; }));
    zt::PumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(outer, 1);
    EXPECT_EQ(inner, 1);
    EXPECT_GT(innerId, outerId);
}

TEST_F(TabTimers, DeferredTasksRunLaterInPostingOrder)
{
    std::vector<int> order;
    for (int i = 0; i < 3; ++i)
        app::tb::Defer([&order, i] { order.push_back(i); });
    EXPECT_TRUE(order.empty());
    ASSERT_TRUE(zt::PumpUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// This process's timer window: test programs running side by side each have
// one of the class.
HWND OwnTimerWindow()
{
    HWND window = nullptr;
    while ((window = FindWindowExW(HWND_MESSAGE, window, L"ZELTTabsMsg", nullptr)) != nullptr)
    {
        DWORD pid = 0;
        GetWindowThreadProcessId(window, &pid);
        if (pid == GetCurrentProcessId())
            return window;
    }
    return nullptr;
}

TEST_F(TabTimers, AForgedDeferMessageRunsNothing)
{
    // Another process can find the window and post the message with any
    // value it likes; here the value is a callable of this process, so a
    // window procedure that ran what the message names would run it.
    bool ran = false;
    auto* forged = new std::function<void()>([&ran] { ran = true; });
    bool first = false;
    app::tb::Defer([&first] { first = true; }); // makes the window
    const HWND window = OwnTimerWindow();
    ASSERT_NE(window, nullptr);
    for (const LPARAM lp : {reinterpret_cast<LPARAM>(forged), LPARAM(0)})
        ASSERT_TRUE(PostMessageW(window, app::tb::kDeferMessage, 0, lp));
    // Deferred after the forgeries: it cannot run before the first of them
    // has been handled.
    bool last = false;
    app::tb::Defer([&last] { last = true; });
    ASSERT_TRUE(zt::PumpUntil([&] { return last; }));
    EXPECT_TRUE(first);
    EXPECT_FALSE(ran) << "the forged message ran the callable it named";
    if (!ran)
        delete forged; // a procedure that ran it has also freed it
}

TEST_F(TabTimers, AForgedTimerMessageRunsNoTimerBeforeItsTime)
{
    // Timer ids are small and count up, and any process can post WM_TIMER to
    // the window: a timer runs once its own time has come, and only then.
    using Steady = std::chrono::steady_clock;
    struct Ran
    {
        int runs = 0;
        Steady::time_point at{};
    } distant, soon;
    const auto armed = Steady::now();
    const auto distantId = app::tb::After(600000, [&] { ++distant.runs; });
    const auto soonId = app::tb::After(200, [&] { ++soon.runs, soon.at = Steady::now(); });
    const HWND window = OwnTimerWindow();
    ASSERT_NE(window, nullptr);
    for (const auto id : {distantId, soonId})
        ASSERT_TRUE(PostMessageW(window, WM_TIMER, static_cast<WPARAM>(id), 0));
    // Deferred after the forgeries: it runs once they have been handled.
    bool handled = false;
    app::tb::Defer([&handled] { handled = true; });
    ASSERT_TRUE(zt::PumpUntil([&] { return handled; }));
    EXPECT_EQ(distant.runs, 0) << "ran ten minutes early";

    // A forged message does not cost a timer its run.
    ASSERT_TRUE(zt::PumpUntil([&] { return soon.runs > 0; }));
    EXPECT_GE(soon.at - armed, std::chrono::milliseconds(200)) << "ran before its time";
    zt::PumpFor(std::chrono::milliseconds(300));
    EXPECT_EQ(soon.runs, 1);
    app::tb::CancelTimer(distantId);
}

TEST_F(TabTimers, ThrowingCallablesAreLoggedAndOthersStillRun)
{
    bool other = false;
    bool task = false;
    app::tb::After(1, [] { throw std::runtime_error("boom"); });
    app::tb::After(1, std::function<void()>());
    app::tb::Defer([] { throw std::runtime_error("bang"); });
    app::tb::Defer([&] { task = true; });
    app::tb::After(30, [&] { other = true; });
    ASSERT_TRUE(zt::PumpUntil([&] { return other && task; }));
    std::string log;
    ASSERT_TRUE(app::ReadAll(app::g_root / L"native.log", log));
    EXPECT_NE(log.find("tab timer failed: boom"), std::string::npos) << log;
    EXPECT_NE(log.find("tab task failed: bang"), std::string::npos) << log;
    // The empty callable counts as a thrown exception too: two timer lines.
    std::size_t lines = 0;
    for (std::size_t at = log.find("tab timer failed: "); at != std::string::npos;
         at = log.find("tab timer failed: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << log;
}

} // namespace
