#include "core/app.h"
#include "core/shell.h"
#include "core/window.h"
#include "support/bridge.h"
#include "support/pump.h"
#include "support/ui.h"

#include <gtest/gtest.h>

namespace
{

using app::json;

class WindowCommands : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        zt::EnsureUiThread();
        app::InitWindows(GetModuleHandleW(nullptr));
        zt::InitModule("window");
    }
    void SetUp() override
    {
        app::g_root = zt::FreshDir("wincmd");
        app::g_custom = true;
        app::Seams() = {};
    }
    void TearDown() override
    {
        ReleaseLeftButton();
        SwapMouseButton(FALSE);
        for (int id : app::WindowIds())
            DestroyWindow(app::WindowHwnd(id));
        app::Seams() = {};
        MSG msg;
        while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        {
        }
    }

    static json Run(int window, const std::string& cmd, const json& args = json::object())
    {
        auto reply = zt::Request(window, cmd, args);
        EXPECT_TRUE(reply) << cmd;
        if (!reply)
            return json();
        reply->erase("id");
        return *reply;
    }
    static json Ok(json result) { return json{{"ok", true}, {"result", std::move(result)}}; }
    static json Err(const char* text) { return json{{"ok", false}, {"error", text}}; }

    static bool HasTitleBar(HWND hwnd)
    {
        RECT window{};
        GetWindowRect(hwnd, &window);
        POINT origin{0, 0};
        ClientToScreen(hwnd, &origin);
        return origin.y > window.top;
    }

    // A physical mouse button as the system's input state sees it, held
    // over no window of ours.
    void PressLeftButton() { PressButton(false); }
    void PressButton(bool right)
    {
        SetCursorPos(2, 2);
        INPUT in{};
        in.type = INPUT_MOUSE;
        in.mi.dwFlags = right ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_LEFTDOWN;
        SendInput(1, &in, sizeof in);
        const int key = right ? VK_RBUTTON : VK_LBUTTON;
        pressed_ = zt::PumpUntil([key] { return (GetAsyncKeyState(key) & 0x8000) != 0; }, std::chrono::seconds(2));
        right_ = right;
    }
    void ReleaseLeftButton()
    {
        if (!pressed_)
            return;
        INPUT in{};
        in.type = INPUT_MOUSE;
        in.mi.dwFlags = right_ ? MOUSEEVENTF_RIGHTUP : MOUSEEVENTF_LEFTUP;
        SendInput(1, &in, sizeof in);
        const int key = right_ ? VK_RBUTTON : VK_LBUTTON;
        zt::PumpUntil([key] { return (GetAsyncKeyState(key) & 0x8000) == 0; }, std::chrono::seconds(2));
        pressed_ = false;
    }

    bool pressed_ = false;
    bool right_ = false;
};

TEST_F(WindowCommands, HelloAndInfo)
{
    const int first = app::OpenWindow({}, nullptr);
    const int second = app::OpenWindow({"t7", "t9"}, nullptr);
    EXPECT_EQ(Run(first, "app.hello"), Ok(json::object()));

    app::g_textScale = 0;
    const json info = Run(first, "app.info");
    ASSERT_TRUE(info["ok"].get<bool>()) << info.dump();
    const json& r = info["result"];
    EXPECT_EQ(r["platform"], "windows");
    EXPECT_EQ(r["version"], "0.1.0-native");
    EXPECT_EQ(r["primary"], true);
    EXPECT_EQ(r["adopt"], json::array());
    EXPECT_TRUE(r["native"].is_string() && !r["native"].get<std::string>().empty());
    EXPECT_TRUE(r["textScale"].is_number());
    EXPECT_EQ(r["caps"],
              (json{"screenshot", "point", "platformLaunch", "privateTabs", "agentFill", "textScale", "backGesture"}));
    EXPECT_GT(app::g_textScale, 0) << "from now on text scale changes are announced";

    // A window opened for detached tabs lists only those that are still there
    // (none here: no tab engine holds them), and only in its first "app.info";
    // tabs/commands_test has the tabs that are.
    const json adopted = Run(second, "app.info")["result"];
    EXPECT_EQ(adopted["primary"], false);
    EXPECT_EQ(adopted["adopt"], json::array());
    EXPECT_EQ(Run(second, "app.info")["result"]["adopt"], json::array());

    EXPECT_EQ(Run(4242, "app.info")["result"]["primary"], false) << "a window that is gone";
}

TEST_F(WindowCommands, FrameModeIsStoredAndAppliedToEveryWindow)
{
    const int a = app::OpenWindow({}, nullptr);
    const int b = app::OpenWindow({}, nullptr);
    EXPECT_EQ(Run(a, "window.frame"), Err("custom 없음"));
    EXPECT_EQ(Run(a, "window.frame", {{"custom", nullptr}}), Err("custom 없음"));
    EXPECT_EQ(Run(a, "window.frame", {{"custom", "no"}}), Err("custom 형식 오류"));
    EXPECT_FALSE(HasTitleBar(app::WindowHwnd(a)));

    EXPECT_EQ(Run(a, "window.frame", {{"custom", false}}), Ok({{"custom", false}, {"maximized", false}}));
    std::string stored;
    ASSERT_TRUE(app::ReadAll(app::g_root / L"frame.txt", stored));
    EXPECT_EQ(stored, "standard");
    EXPECT_FALSE(app::g_custom);
    EXPECT_TRUE(HasTitleBar(app::WindowHwnd(a)));
    EXPECT_TRUE(HasTitleBar(app::WindowHwnd(b)));

    // The next start reads the stored mode.
    app::g_custom = true;
    app::InitWindows(GetModuleHandleW(nullptr));
    EXPECT_FALSE(app::g_custom);

    ShowWindow(app::WindowHwnd(b), SW_SHOWMAXIMIZED);
    EXPECT_EQ(Run(b, "window.frame", {{"custom", true}}), Ok({{"custom", true}, {"maximized", true}}));
    ASSERT_TRUE(app::ReadAll(app::g_root / L"frame.txt", stored));
    EXPECT_EQ(stored, "custom");
    EXPECT_FALSE(HasTitleBar(app::WindowHwnd(a)));

    // The mode changes for this run even when it cannot be stored.
    app::g_root = zt::FreshDir("wincmd-nofile");
    std::filesystem::create_directories(app::g_root / L"frame.txt" / L"inner");
    EXPECT_EQ(Run(a, "window.frame", {{"custom", false}}), Ok({{"custom", false}, {"maximized", false}}));
    EXPECT_FALSE(app::g_custom);
}

TEST_F(WindowCommands, FrameFileStartingWithStandardMeansStandard)
{
    struct Case
    {
        const char* content;  // nullptr: no file
        bool custom;
    };
    const Case cases[] = {
        {nullptr, true}, {"custom", true}, {"standard", false}, {"standard\r\n", false}, {"Standard", true}, {"", true},
    };
    for (const auto& c : cases)
    {
        app::g_root = zt::FreshDir("frame");
        if (c.content)
        {
            ASSERT_TRUE(app::WriteAtomic(app::g_root / L"frame.txt", c.content));
        }
        // A file that cannot be read keeps whatever mode the process has.
        app::g_custom = c.content ? !c.custom : true;
        app::InitWindows(GetModuleHandleW(nullptr));
        EXPECT_EQ(app::g_custom, c.custom) << (c.content ? c.content : "(none)");
    }
}

TEST_F(WindowCommands, CaptionMinimizeMaximizeAndClose)
{
    const int id = app::OpenWindow({}, nullptr);
    const HWND hwnd = app::WindowHwnd(id);
    EXPECT_EQ(Run(id, "window.caption", {{"dim", true}}), Ok({{"native", true}}));
    EXPECT_TRUE(app::FindWin(id)->dimmed);
    EXPECT_EQ(Run(id, "window.caption"), Ok({{"native", true}}));
    EXPECT_FALSE(app::FindWin(id)->dimmed) << "dim defaults to false";
    EXPECT_EQ(Run(id, "window.caption", {{"dim", 1}}), Err("dim 형식 오류"));

    EXPECT_EQ(Run(id, "window.maximize"), Ok(json::object()));
    EXPECT_TRUE(IsZoomed(hwnd));
    EXPECT_EQ(Run(id, "window.maximize"), Ok(json::object()));
    EXPECT_FALSE(IsZoomed(hwnd));
    EXPECT_EQ(Run(id, "window.minimize"), Ok(json::object()));
    EXPECT_TRUE(IsIconic(hwnd));
    ShowWindow(hwnd, SW_RESTORE);

    // Commands of a window that has gone are answered and do nothing.
    for (const char* cmd : {"window.minimize", "window.maximize", "window.close"})
        EXPECT_EQ(Run(777, cmd), Ok(json::object())) << cmd;
    EXPECT_EQ(Run(777, "window.caption", {{"dim", true}}), Ok({{"native", true}}));

    // The reply leaves before the window closes.
    bool openAtReply = false;
    app::Dispatch(id, R"({"id":1,"cmd":"window.close"})",
                  [&](const std::string&) { openAtReply = IsWindow(hwnd) != FALSE; });
    EXPECT_TRUE(openAtReply);
    EXPECT_TRUE(zt::PumpUntil([&] { return !IsWindow(hwnd); }));
    EXPECT_EQ(app::FindWin(id), nullptr);
}

TEST_F(WindowCommands, NewAndList)
{
    const int first = app::OpenWindow({}, nullptr);
    EXPECT_EQ(Run(first, "window.new"), Ok(json::object()));
    const auto ids = app::WindowIds();
    ASSERT_EQ(ids.size(), 2u);
    const int second = ids[1];
    EXPECT_EQ(second, first + 1);
    EXPECT_FALSE(app::FindWin(second)->primary);

    const auto name = [](int id) { return "창 " + std::to_string(id); };
    EXPECT_EQ(Run(second, "window.list"), Ok({{"windows",
                                               {{{"id", first}, {"title", name(first)}, {"current", false}},
                                                {{"id", second}, {"title", name(second)}, {"current", true}}}}}));
}

TEST_F(WindowCommands, DragStartsOnlyWithTheButtonDownOverACustomFrame)
{
    std::vector<WPARAM> loops;
    app::Seams().systemLoop = [&](HWND, WPARAM command) { loops.push_back(command); };
    const int id = app::OpenWindow({}, nullptr);
    const HWND hwnd = app::WindowHwnd(id);

    // Without the button nothing is read: even a wrong edge is no error.
    EXPECT_EQ(Run(id, "window.drag", {{"edge", "left"}}), Ok({{"started", false}}));

    PressLeftButton();
    ASSERT_TRUE(pressed_) << "the left button could not be pressed";
    EXPECT_EQ(Run(id, "window.drag", {{"edge", "left"}}), Err("edge 오류"));
    EXPECT_EQ(Run(id, "window.drag", {{"edge", 5}}), Err("edge 형식 오류"));
    EXPECT_EQ(Run(id, "window.drag", {{"edge", "toplonger"}}), Err("edge 길이 오류"));
    EXPECT_EQ(Run(777, "window.drag", {{"edge", "left"}}), Ok({{"started", false}}));

    // A second press at the same place in time is a double click: it toggles
    // maximized instead; a third starts a drag again. The press is made to
    // look just past and at the cursor, so that a loaded machine or another
    // program moving the cursor cannot turn it into two presses.
    app::Win& win = *app::FindWin(id);
    const auto justPressedAt = [&](int dx) {
        GetCursorPos(&win.lastDragPoint);
        win.lastDragPoint.x += dx;
        win.lastDragTime = GetTickCount64();
    };
    EXPECT_EQ(Run(id, "window.drag"), Ok({{"started", true}}));
    EXPECT_NE(win.lastDragTime, 0u);
    justPressedAt(4);
    EXPECT_EQ(Run(id, "window.drag", {{"edge", nullptr}}), Ok({{"started", false}}));
    EXPECT_EQ(win.lastDragTime, 0u);
    EXPECT_TRUE(IsZoomed(hwnd));
    EXPECT_EQ(Run(id, "window.drag"), Ok({{"started", true}}));
    ASSERT_TRUE(zt::PumpUntil([&] { return loops.size() == 2; }));
    EXPECT_EQ(loops[0], 0xF012u) << "SC_MOVE + HTCAPTION";

    // The top edge of a maximized window does not size it; of a restored one
    // it does.
    EXPECT_EQ(Run(id, "window.drag", {{"edge", "top"}}), Ok({{"started", false}}));
    ShowWindow(hwnd, SW_RESTORE);
    EXPECT_EQ(Run(id, "window.drag", {{"edge", "top"}}), Ok({{"started", true}}));
    ASSERT_TRUE(zt::PumpUntil([&] { return loops.size() == 3; }));
    EXPECT_EQ(loops[2], 0xF003u) << "SC_SIZE + WMSZ_TOP";

    // A double click further away than 4 pixels is two drags.
    justPressedAt(5);
    EXPECT_EQ(Run(id, "window.drag"), Ok({{"started", true}}));
    EXPECT_FALSE(IsZoomed(hwnd));

    app::g_custom = false;
    EXPECT_EQ(Run(id, "window.drag", {{"edge", "left"}}), Ok({{"started", false}}));
}

TEST_F(WindowCommands, DragAndDoubleClickFollowThePrimaryButtonWhenButtonsAreSwapped)
{
    std::vector<WPARAM> loops;
    app::Seams().systemLoop = [&](HWND, WPARAM command) { loops.push_back(command); };
    const int id = app::OpenWindow({}, nullptr);
    const HWND hwnd = app::WindowHwnd(id);
    SwapMouseButton(TRUE);
    ASSERT_TRUE(GetSystemMetrics(SM_SWAPBUTTON));

    // The physical left button is the secondary one now: no drag.
    PressButton(false);
    ASSERT_TRUE(pressed_);
    EXPECT_EQ(Run(id, "window.drag"), Ok({{"started", false}}));
    ReleaseLeftButton();

    // The physical right one is the primary: a drag, then a double click.
    PressButton(true);
    ASSERT_TRUE(pressed_) << "the right button could not be pressed";
    EXPECT_EQ(Run(id, "window.drag"), Ok({{"started", true}}));
    ASSERT_TRUE(zt::PumpUntil([&] { return loops.size() == 1; }));
    app::Win& win = *app::FindWin(id);
    GetCursorPos(&win.lastDragPoint);
    win.lastDragTime = GetTickCount64();
    EXPECT_EQ(Run(id, "window.drag"), Ok({{"started", false}}));
    EXPECT_TRUE(IsZoomed(hwnd)) << "the double click toggles maximized";
}

}  // namespace
