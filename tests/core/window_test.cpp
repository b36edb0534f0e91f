/*
 * Drives real top-level windows through the app's own calls and through raw window messages, then
 * checks the frame, caption buttons, sizes and lifetimes that result. A sent message has done its
 * work when SendMessageW returns, so its effects on the window record can be read at once; posted
 * work, such as closing or the drag loop, is waited for with PumpUntil. The frame mode and the
 * replaceable hooks in Seams() belong to the whole process, so they are reset around each test.
 * Quit messages are drained as well, because destroying the last window posts one to the thread
 * that all tests share.
 */
#include "core/app.h"
#include "core/caption.h"
#include "core/hooks.h"
#include "core/shell.h"
#include "core/window.h"
#include "tabs/tabs.h"
#include "support/bridge.h"
#include "support/pump.h"
#include "support/imports.h"
#include "support/ui.h"
#include "support/winend.h"

#include <gtest/gtest.h>

#include <windowsx.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace
{

using app::json;

// Windows made here have no UI view: there is no WebView2 environment.
class Windows : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        zt::EnsureUiThread();
        app::InitWindows(GetModuleHandleW(nullptr));
    }
    void SetUp() override
    {
        // InitWindows takes the mode from a stored frame file, so it is forced here; most button
        // and hit tests need the custom frame.
        app::g_custom = true;
        app::Seams() = {};
    }
    // Also covers tests that stop early at an ASSERT and leave windows open. The hooks in Seams()
    // may capture locals of the test body, which have ended by now, so they must be dropped before
    // another test runs.
    void TearDown() override
    {
        for (int id : app::WindowIds())
            DestroyWindow(app::WindowHwnd(id));
        app::Seams() = {};
        app::InstallEventRoute();
        // Destroying the windows above can post a quit; left in the queue, it would be found by a
        // later test that expects none.
        DropQuit();
    }

    // Removes every queued WM_QUIT and leaves other messages alone. True means the last one
    // removed carried exit code 0; both an empty queue and a nonzero code give false.
    static bool DropQuit()
    {
        MSG msg;
        bool quit = false;
        while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
            quit = msg.wParam == 0;
        return quit;
    }

    // Opens a window with no adopted tabs and no given position, so the default placement applies.
    // Id 0 stands for no window, and the check only records a failure: the test goes on with the
    // id it got.
    static int Open()
    {
        const int id = app::OpenWindow({}, nullptr);
        EXPECT_NE(id, 0);
        return id;
    }

    // A client point of the window in the screen coordinates of WM_NC* messages.
    static LPARAM ScreenPoint(HWND hwnd, int x, int y)
    {
        POINT p{x, y};
        ClientToScreen(hwnd, &p);
        // Each coordinate is cut to 16 bits, so a negative one, as on a monitor left of the
        // primary, survives only if the receiver reads it back as signed.
        return MAKELPARAM(p.x, p.y);
    }

    // Asks the window procedure directly, so neither the real cursor nor a window lying on top
    // affects the answer.
    static LRESULT HitAt(HWND hwnd, int x, int y)
    {
        return SendMessageW(hwnd, WM_NCHITTEST, 0, ScreenPoint(hwnd, x, y));
    }

    // A client rectangle starts at 0, so its right edge is also the width that CaptionLayout
    // takes.
    static int ClientRight(HWND hwnd)
    {
        RECT r{};
        GetClientRect(hwnd, &r);
        return r.right;
    }
};

TEST_F(Windows, IdsCountUpAndOnlyTheFirstIsPrimary)
{
    const int a = Open();
    const int b = Open();
    EXPECT_EQ(b, a + 1);
    EXPECT_TRUE(app::FindWin(a)->primary);
    EXPECT_FALSE(app::FindWin(b)->primary);
    EXPECT_EQ(app::PrimaryWindow(), a);
    EXPECT_EQ(app::WindowIds(), (std::vector<int>{a, b}));

    wchar_t cls[64] = {};
    GetClassNameW(app::WindowHwnd(a), cls, 64);
    EXPECT_STREQ(cls, L"ZELTBrowserNative");
    wchar_t title[64] = {};
    GetWindowTextW(app::WindowHwnd(a), title, 64);
    EXPECT_STREQ(title, L"ZELT Browser");
    EXPECT_TRUE(IsWindowVisible(app::WindowHwnd(a)));

    // Ids are never reused, also after a window has gone.
    DestroyWindow(app::WindowHwnd(b));
    // Window a is still open, so the highest live id is b - 1; an id derived from the open windows
    // would hand out b again.
    EXPECT_EQ(Open(), b + 1);
}

TEST_F(Windows, QueriesOfAnIdWithoutAWindowAnswerEmpty)
{
    const int gone = Open();
    DestroyWindow(app::WindowHwnd(gone));
    // Three ways to have no window: an id whose window was destroyed, the value that means none,
    // and an id not handed out here.
    for (int id : {gone, 0, 9999})
    {
        EXPECT_EQ(app::WindowHwnd(id), nullptr) << id;
        EXPECT_EQ(app::WindowScale(id), GetDpiForSystem() / 96.0) << "the system scale, not 0: " << id;
        // These two return nothing to check; the test is that they cope with an id that has no
        // window.
        app::WindowFocusUi(id);
        app::WindowActivate(id);
    }
    EXPECT_EQ(app::PrimaryWindow(), 0);
    EXPECT_TRUE(app::WindowIds().empty());
    EXPECT_EQ(app::Env(), nullptr);
}

TEST_F(Windows, OpensCentredAt1280By820AndCascadesWrappingAfterEight)
{
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const double scale = GetDpiForSystem() / 96.0;
    const int w = static_cast<int>(1280 * scale), h = static_cast<int>(820 * scale);
    const int step = static_cast<int>(28 * scale);
    // With a 1920 by 1040 work area at 96 DPI this gives offsets of (1920 - 1280) / 2 = 320 and
    // (1040 - 820) / 2 = 110. When the window is larger than the work area the offset would be
    // negative, so it stops at 0 and the window starts at the area's corner.
    const int left = work.left + std::max<int>((work.right - work.left - w) / 2, 0);
    const int top = work.top + std::max<int>((work.bottom - work.top - h) / 2, 0);

    // The windows stay open on purpose, since the cascade depends on how many are open.
    for (int n = 0; n < 10; ++n)
    {
        const int id = Open();
        RECT r{};
        GetWindowRect(app::WindowHwnd(id), &r);
        // At 96 DPI a step is 28 pixels: n = 3 shifts by 84, n = 7 by 196, n = 8 wraps to 0 and n
        // = 9 shifts by 28 again.
        const int shift = n == 0 ? 0 : (n % 8) * step;  // n windows are open before this one
        EXPECT_EQ(r.left, left + shift) << "window " << n + 1;
        EXPECT_EQ(r.top, top + shift) << "window " << n + 1;
        EXPECT_EQ(r.right - r.left, w);
        EXPECT_EQ(r.bottom - r.top, h);
    }

    // A given position is used as it stands, in unscaled pixels and without a cascade shift,
    // although ten windows are already open.
    const POINT at{40, 30};
    const int placed = app::OpenWindow({}, &at);
    RECT r{};
    GetWindowRect(app::WindowHwnd(placed), &r);
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.top, 30);
}

TEST_F(Windows, CustomFrameHasNoTitleBar)
{
    const HWND hwnd = app::WindowHwnd(Open());
    RECT window{}, client{};
    GetWindowRect(hwnd, &window);
    GetClientRect(hwnd, &client);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    EXPECT_EQ(origin.y, window.top) << "the client area reaches the top of the window";
    EXPECT_GT(origin.x, window.left) << "the left frame stays";
}

TEST_F(Windows, HitTestingFindsButtonsAndTheTopEdgeAtEachDpi)
{
    for (UINT dpi : {96u, 144u})
    {
        // Set before the window is opened, so that its creation sees this DPI too. The value is
        // captured by copy, so the hook stays valid after this pass of the loop.
        app::Seams().dpi = [dpi](HWND) { return dpi; };
        const HWND hwnd = app::WindowHwnd(Open());
        const int right = ClientRight(hwnd);
        const auto r = app::CaptionLayout(right, dpi);
        const int frame = GetSystemMetricsForDpi(SM_CYFRAME, dpi);
        const int mid = r.strip.bottom / 2;
        struct Case
        {
            int x, y;
            LRESULT hit;
        };
        // The points sit on both sides of each boundary. A button includes its left edge and the
        // strip excludes its bottom row, while the top sizing edge covers rows 0 to frame - 1 and
        // ends at row frame.
        const Case cases[] = {
            {r.buttons[0].left, mid, HTMINBUTTON},
            {r.buttons[1].left + 1, mid, HTMAXBUTTON},
            {r.buttons[2].left + 1, mid, HTCLOSE},
            {right - 1, r.strip.bottom - 1, HTCLOSE},
            {r.strip.left - 1, 0, HTTOP},
            {100, frame - 1, HTTOP},
            {100, frame, HTCLIENT},
            {r.strip.left - 1, mid, HTCLIENT},
            {r.strip.left + 1, r.strip.bottom, HTCLIENT},
        };
        for (const auto& c : cases)
            EXPECT_EQ(HitAt(hwnd, c.x, c.y), c.hit) << "dpi " << dpi << " at " << c.x << "," << c.y;
        // The three buttons together scale with the DPI: 138 * 144 / 96 = 207.
        EXPECT_EQ(r.strip.right - r.strip.left, dpi == 96 ? 138 : 207);

        // Maximized, the top rows are ordinary client area.
        ShowWindow(hwnd, SW_SHOWMAXIMIZED);
        ASSERT_TRUE(IsZoomed(hwnd));
        EXPECT_EQ(HitAt(hwnd, 100, 0), HTCLIENT) << "dpi " << dpi;
        // Maximizing changes the client width and the buttons sit at the right edge, so the layout
        // has to be computed again.
        const auto rm = app::CaptionLayout(ClientRight(hwnd), dpi);
        EXPECT_EQ(HitAt(hwnd, rm.buttons[2].left + 1, 1), HTCLOSE) << "dpi " << dpi;
        DestroyWindow(hwnd);
    }
}

TEST_F(Windows, StandardFrameAndFullScreenHaveNoNativeButtons)
{
    struct Case
    {
        const char* name;
        bool custom;
        bool fullScreen;
        bool buttons;
    };
    // Native buttons need both a custom frame and no full-screen tab; each of the last two rows
    // breaks one of these conditions.
    const Case cases[] = {
        {"custom frame", true, false, true},
        {"standard frame", false, false, false},
        {"a tab filling the window", true, true, false},
    };
    for (const auto& c : cases)
    {
        const int id = Open();
        const HWND hwnd = app::WindowHwnd(id);
        app::g_custom = c.custom;
        // A tab in page full screen, as the tab engine records it.
        app::tb::WinOf(id).fullScreenTab = c.fullScreen ? "t-full" : "";
        ASSERT_EQ(app::TabsFullScreen(id), c.fullScreen) << c.name;
        // The mode changed after the window was made. SWP_FRAMECHANGED makes the system ask for
        // the client area again; without it the old frame would stay. The zeros are ignored
        // because of the no-move and no-size flags.
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
        const int right = ClientRight(hwnd);
        // Five pixels in from the top right corner lies on the close button when there is one.
        // CaptionAt takes client coordinates, while the hit test below goes through screen
        // coordinates.
        EXPECT_EQ(app::CaptionAt(*app::FindWin(id), POINT{right - 5, 5}),
                  c.buttons ? app::kCloseButton : app::kNoButton)
            << c.name;
        EXPECT_EQ(HitAt(hwnd, right - 5, 5), c.buttons ? HTCLOSE : HTCLIENT) << c.name;
        if (!c.custom)
        {
            RECT window{};
            GetWindowRect(hwnd, &window);
            POINT origin{0, 0};
            ClientToScreen(hwnd, &origin);
            EXPECT_GT(origin.y, window.top) << "the system title bar is back";
        }
        app::tb::WinOf(id).fullScreenTab.clear();
        DestroyWindow(hwnd);
    }
}

TEST_F(Windows, ButtonPressMoveOffAndReleaseStateMachine)
{
    const int id = Open();
    const HWND hwnd = app::WindowHwnd(id);
    // Refers to the live record, which goes away with the window; after the close at the end, only
    // the id may be used.
    app::Win& win = *app::FindWin(id);
    const auto r = app::CaptionLayout(ClientRight(hwnd), app::DpiOf(hwnd));
    // The messages below name the button by the hit code in wParam, not by this point: minimize
    // and close are later pressed with the same coordinates.
    const LPARAM overMax = ScreenPoint(hwnd, r.buttons[1].left + 2, 5);
    const LPARAM overNothing = ScreenPoint(hwnd, 200, 200);

    SendMessageW(hwnd, WM_NCMOUSEMOVE, HTMAXBUTTON, overMax);
    EXPECT_EQ(win.hovered, app::kMaxButton);
    EXPECT_TRUE(win.tracking);

    // Pressed on maximize, released over minimize: nothing happens.
    EXPECT_EQ(SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTMAXBUTTON, overMax), 0);
    EXPECT_EQ(win.pressed, app::kMaxButton);
    // Moving off clears the hover only. The press is kept until the button goes up, and acts only
    // if that happens over the button it began on.
    SendMessageW(hwnd, WM_NCMOUSEMOVE, HTCLIENT, overNothing);
    EXPECT_EQ(win.hovered, app::kNoButton);
    EXPECT_EQ(SendMessageW(hwnd, WM_NCLBUTTONUP, HTMINBUTTON, overNothing), 0);
    EXPECT_EQ(win.pressed, app::kNoButton);
    EXPECT_FALSE(IsZoomed(hwnd));
    EXPECT_FALSE(IsIconic(hwnd));

    // Pressed and released on maximize: maximized; again: restored.
    zt::EventLog log({id});
    SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTMAXBUTTON, overMax);
    SendMessageW(hwnd, WM_NCLBUTTONUP, HTMAXBUTTON, overMax);
    EXPECT_TRUE(IsZoomed(hwnd));
    EXPECT_TRUE(win.maximized) << "the glyph follows this state";
    // In a quick second click Windows sends the double-click message in place of the button-down,
    // so it has to count as a press or every other fast click would be lost.
    SendMessageW(hwnd, WM_NCLBUTTONDBLCLK, HTMAXBUTTON, overMax);
    SendMessageW(hwnd, WM_NCLBUTTONUP, HTMAXBUTTON, overMax);
    EXPECT_FALSE(IsZoomed(hwnd));
    // Waits for at least two events, then requires exactly two, so an extra one that has arrived
    // fails the test instead of being overlooked.
    EXPECT_TRUE(zt::PumpUntil([&] { return log.To("window.state").size() >= 2; }));
    ASSERT_EQ(log.To("window.state").size(), 2u);
    EXPECT_EQ(log.events[0].second["data"], (json{{"maximized", true}}));
    EXPECT_EQ(log.events[1].second["data"], (json{{"maximized", false}}));

    // Leaving the non-client area clears hover, press and tracking.
    SendMessageW(hwnd, WM_NCMOUSEMOVE, HTMAXBUTTON, overMax);
    SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTMAXBUTTON, overMax);
    // The system ends mouse tracking when it sends this message, so the flag must drop too;
    // otherwise the next move would not ask for tracking again.
    SendMessageW(hwnd, WM_NCMOUSELEAVE, 0, 0);
    EXPECT_EQ(win.hovered, app::kNoButton);
    EXPECT_EQ(win.pressed, app::kNoButton);
    EXPECT_FALSE(win.tracking);

    // Minimize, then close through the close button.
    SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTMINBUTTON, overMax);
    SendMessageW(hwnd, WM_NCLBUTTONUP, HTMINBUTTON, overMax);
    EXPECT_TRUE(IsIconic(hwnd));
    ShowWindow(hwnd, SW_RESTORE);
    SendMessageW(hwnd, WM_NCLBUTTONDOWN, HTCLOSE, overMax);
    SendMessageW(hwnd, WM_NCLBUTTONUP, HTCLOSE, overMax);
    EXPECT_TRUE(IsWindow(hwnd)) << "closing is posted";
    EXPECT_TRUE(zt::PumpUntil([&] { return !IsWindow(hwnd); }));
    EXPECT_EQ(app::FindWin(id), nullptr);
}

namespace defaults
{

// The window procedure's calls to default handling: on Windows, default
// handling of a right click in the frame asks for the context menu, which
// over the caption is the system menu.
zt::ImportHook* g_default = nullptr;
// Each message with its wParam, in order of arrival, including those that default handling itself
// sends back to the window.
std::vector<std::pair<UINT, WPARAM>> g_calls;

// Records the call and passes it on, so the window behaves as it would without the hook.
LRESULT WINAPI Default(HWND hwnd, UINT message, WPARAM wp, LPARAM lp)
{
    g_calls.emplace_back(message, wp);
    return g_default->original<decltype(&Default)>()(hwnd, message, wp, lp);
}

}  // namespace defaults

TEST_F(Windows, RightClickOnAButtonGetsNoDefaultHandling)
{
    const HWND hwnd = app::WindowHwnd(Open());
    // From here on Default runs for the window procedure's default calls and reads g_default, so
    // the pointer must be set before another message is handled.
    zt::ImportHook hook("user32.dll", "DefWindowProcW", reinterpret_cast<void*>(&defaults::Default));
    defaults::g_default = &hook;
    struct Case
    {
        WPARAM hit;
        bool byDefault;
    };
    // The caption row is the control: it shows that the hook does see a right click that is passed
    // on.
    const Case cases[] = {{HTMINBUTTON, false}, {HTMAXBUTTON, false}, {HTCLOSE, false}, {HTCAPTION, true}};
    for (const auto& c : cases)
    {
        defaults::g_calls.clear();
        const LRESULT r = SendMessageW(hwnd, WM_NCRBUTTONUP, c.hit, ScreenPoint(hwnd, 5, 5));
        // Looks for this exact pair, because other messages may reach default handling during the
        // same call.
        const bool handled = std::count(defaults::g_calls.begin(), defaults::g_calls.end(),
                                        std::make_pair(static_cast<UINT>(WM_NCRBUTTONUP), c.hit)) != 0;
        EXPECT_EQ(handled, c.byDefault) << "hit " << c.hit;
        if (!c.byDefault)
        {
            EXPECT_EQ(r, 0) << c.hit;
        }
    }
}

TEST_F(Windows, MinimumSizeIs900By600DipsOfTheWindowScale)
{
    for (UINT dpi : {96u, 144u, 0u})
    {
        app::Seams().dpi = [dpi](HWND) { return dpi; };
        const HWND hwnd = app::WindowHwnd(Open());
        MINMAXINFO info{};
        EXPECT_EQ(SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info)), 0);
        // A reported DPI of 0 falls back to the system's, so the minimum never becomes 0. At 144
        // the scale is 1.5 and the minimum is 1350 by 900.
        const double s = (dpi ? dpi : GetDpiForSystem()) / 96.0;
        EXPECT_EQ(info.ptMinTrackSize.x, static_cast<LONG>(900 * s)) << dpi;
        EXPECT_EQ(info.ptMinTrackSize.y, static_cast<LONG>(600 * s)) << dpi;
        // The scale of an open window has no such fallback: a DPI of 0 gives 0 here, unlike an id
        // without a window, which gets the system scale.
        EXPECT_EQ(app::WindowScale(app::WindowIds().back()), dpi / 96.0);
        DestroyWindow(hwnd);
    }
    app::Seams() = {};
    const HWND hwnd = app::WindowHwnd(Open());
    // With the real DPI back, the request for 300 by 200 goes through the system, which raises it
    // to the minimum the window reports.
    SetWindowPos(hwnd, nullptr, 0, 0, 300, 200, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    RECT r{};
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.right - r.left, static_cast<LONG>(900 * (GetDpiForSystem() / 96.0)));
}

TEST_F(Windows, DpiChangeTakesTheSuggestedRectangle)
{
    const HWND hwnd = app::WindowHwnd(Open());
    // 1500 by 1000 lies above the 1350 by 900 minimum at 144 DPI, so the minimum does not alter
    // the result.
    RECT suggested{10, 20, 10 + 1500, 20 + 1000};
    EXPECT_EQ(SendMessageW(hwnd, WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested)), 0);
    RECT r{};
    GetWindowRect(hwnd, &r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 20);
    EXPECT_EQ(r.right - r.left, 1500);
}

TEST_F(Windows, TheDragMessageAsksForTheSystemMoveOrTopSizeLoop)
{
    std::vector<WPARAM> loops;
    // Stands in for the system's modal loop, which would otherwise hold the thread until the mouse
    // button is released.
    app::Seams().systemLoop = [&](HWND, WPARAM command) { loops.push_back(command); };
    const HWND hwnd = app::WindowHwnd(Open());
    PostMessageW(hwnd, app::kDragMessage, 0, 0);
    PostMessageW(hwnd, app::kDragMessage, 1, 0);
    ASSERT_TRUE(zt::PumpUntil([&] { return loops.size() == 2; }));
    EXPECT_EQ(loops[0], 0xF012u) << "SC_MOVE + HTCAPTION";
    EXPECT_EQ(loops[1], 0xF003u) << "SC_SIZE + WMSZ_TOP";
}

TEST_F(Windows, ClosingThePrimaryPassesItToTheLowestIdAndTheLastEndsTheLoop)
{
    const int a = Open(), b = Open(), c = Open();
    zt::EventLog log({a, b, c});
    DestroyWindow(app::WindowHwnd(a));
    EXPECT_EQ(app::PrimaryWindow(), b);
    EXPECT_TRUE(app::FindWin(b)->primary);
    EXPECT_FALSE(app::FindWin(c)->primary);
    // Closing a window that is not primary leaves the role where it is and adds no second event
    // for b.
    DestroyWindow(app::WindowHwnd(c));
    EXPECT_EQ(app::PrimaryWindow(), b);
    EXPECT_TRUE(zt::PumpUntil([&] { return !log.To("app.primary").empty(); }));
    EXPECT_EQ(log.To("app.primary"), (std::vector<int>{b}));
    EXPECT_EQ(log.events.at(0).second["data"], json::object());
    EXPECT_FALSE(DropQuit()) << "windows remain";

    {
        // Has to exist before the window is destroyed. One entry of 0 means that the window's
        // pointer to its record had been cleared by the end.
        zt::LastSlotWatch watch(L"ZELTBrowserNative");
        DestroyWindow(app::WindowHwnd(b));
        EXPECT_EQ(watch.slots(), (std::vector<LONG_PTR>{0})) << "the freed record is not reachable from the window";
    }
    EXPECT_TRUE(app::WindowIds().empty());
    EXPECT_TRUE(DropQuit()) << "the last window posts quit with 0";

    // The next window opened while none exists is primary again.
    const int d = Open();
    // The role depends on no other window being open, not on the id: d is primary although it is
    // the fourth one here.
    EXPECT_TRUE(app::FindWin(d)->primary);
}

TEST_F(Windows, ActivateRestoresAMinimisedWindow)
{
    const int id = Open();
    const HWND hwnd = app::WindowHwnd(id);
    ShowWindow(hwnd, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(hwnd));
    // Only the restoring is checked, since Windows may refuse to bring a window to the foreground.
    app::WindowActivate(id);
    EXPECT_FALSE(IsIconic(hwnd));
}

TEST_F(Windows, PaintingTheCaptionDrawsTheButtonBackgrounds)
{
    const int id = Open();
    const HWND hwnd = app::WindowHwnd(id);
    app::Win& win = *app::FindWin(id);
    win.dimmed = true;
    // RDW_UPDATENOW paints before the call returns, so the pixels can be read without pumping
    // messages.
    RedrawWindow(hwnd, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    const auto r = app::CaptionLayout(ClientRight(hwnd), app::DpiOf(hwnd));
    app::WindowDc dc(hwnd);
    // Near the strip's bottom: under Wine a window manager may own the top rows.
    const int y = r.strip.bottom - 2;
    EXPECT_EQ(GetPixel(dc.get(), r.buttons[0].left + 1, y), app::DimmedBackground(app::g_dark));
    EXPECT_EQ(GetPixel(dc.get(), r.buttons[2].right - 2, y), app::DimmedBackground(app::g_dark));
    // Two pixels left of the strip the normal background must show: dimming covers the buttons and
    // does not spill over. The last sample is well below the caption, where no UI view hides the
    // window.
    EXPECT_EQ(GetPixel(dc.get(), r.strip.left - 2, y), app::WindowBackground(app::g_dark));
    EXPECT_EQ(GetPixel(dc.get(), 10, 200), app::WindowBackground(app::g_dark));
}

}  // namespace
