/*
 * Checks the prompt box in two ways: the pure layout numbers for a given scale, and the real
 * window while PromptBox blocks the test. Each window test builds a PromptDriver first, because
 * its callback must be ready when the box shows; the callback reads or changes the controls and
 * then triggers what ends the box. Results travel through captured locals, which are compared
 * after PromptBox has returned. In the box, control 1 is OK, 2 is Cancel and 3 is the edit field.
 */
#include "tabs/dialogs.h"

#include "support/dialog.h"
#include "support/ui.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

// A child control's rectangle in its parent's client coordinates, as x, y,
// width, height.
RECT ChildBox(HWND child)
{
    RECT r{};
    GetWindowRect(child, &r);
    // GetWindowRect answers in screen coordinates, which the null source window stands for; the
    // count of 2 maps both corners of the rectangle as points.
    MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
    // From here on right and bottom hold the width and height, so ok.right == 126 below is a width
    // and not an edge.
    return RECT{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// Acts on the prompt window once it shows, while the test thread sits in the
// prompt's own message loop.
struct PromptDriver : zt::WindowActor
{
    explicit PromptDriver(std::function<void(HWND box)> act) : zt::WindowActor(L"ZELTPrompt", std::move(act)) {}
};

class Prompt : public ::testing::Test
{
  protected:
    void SetUp() override { zt::EnsureUiThread(); }
};

TEST(PromptLayout, ScalesEveryLengthSeparately)
{
    const auto g = app::tb::PromptLayout(1.5);
    EXPECT_EQ(g.client.cx, 660);
    EXPECT_EQ(g.client.cy, 300);
    EXPECT_EQ(g.text.left, 18);
    // A width again: the client's 660 less a margin of 18 on both sides.
    EXPECT_EQ(g.text.right, 660 - 36);
    EXPECT_EQ(g.edit.top, 156);
    // The buttons are placed from the right edge: 660 - 18 - 126 = 516 for Cancel, then a gap of
    // 12 and another 126 put OK at 378.
    EXPECT_EQ(g.ok.left, 378);
    EXPECT_EQ(g.cancel.left, 516);
    EXPECT_EQ(g.ok.top, 228);
    EXPECT_EQ(g.ok.right, 126);
    EXPECT_EQ(g.ok.bottom, 45);
    const auto one = app::tb::PromptLayout(1.25); // 12 * 1.25 = 15, 84 * 1.25 = 105
    EXPECT_EQ(one.text.left, 15);
    EXPECT_EQ(one.text.bottom, 105);
    // Two buttons of 105 and a gap of 10 make 220, and the margin is 15, so OK starts at 315 of
    // 550.
    EXPECT_EQ(one.ok.left, 550 - 220 - 15);
}

TEST_F(Prompt, At144DpiTheRealWindowMatchesTheLayoutAndEnterAnswers)
{
    SIZE client{};
    RECT ok{};
    RECT cancel{};
    RECT edit{};
    std::wstring caption;
    // The locals the callback fills are declared before the driver, so they outlive it.
    PromptDriver driver(
        [&](HWND box)
        {
            RECT c{};
            GetClientRect(box, &c);
            client = SIZE{c.right, c.bottom};
            ok = ChildBox(GetDlgItem(box, 1));
            cancel = ChildBox(GetDlgItem(box, 2));
            edit = ChildBox(GetDlgItem(box, 3));
            wchar_t text[64] = {};
            GetWindowTextW(box, text, 64);
            caption = text;
            const HWND field = GetDlgItem(box, 3);
            SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"typed 답"));
            // Posted, so that the key passes through the box's message loop; a sent key would go
            // straight to the field's window procedure. The text above is sent and so is in place
            // before the key is read.
            PostMessageW(field, WM_KEYDOWN, VK_RETURN, 0);
        });
    std::wstring answer;
    // 144 DPI is 1.5 times 96, so the numbers below are those of PromptLayout(1.5).
    const auto result = app::tb::PromptBox(nullptr, 144, L"ex.com", L"Name?", L"def", answer);
    EXPECT_EQ(result, app::tb::PromptResult::Ok);
    EXPECT_EQ(answer, L"typed 답");
    EXPECT_EQ(caption, L"ex.com");
    // The caption's height follows the DPI the system really runs at, so only
    // the width is exact when 144 is asked for on a 96 DPI display.
    EXPECT_EQ(client.cx, 660);
    EXPECT_GE(client.cy, 300);
    EXPECT_EQ(ok.left, 378);
    EXPECT_EQ(ok.top, 228);
    EXPECT_EQ(ok.right, 126);
    EXPECT_EQ(ok.bottom, 45);
    EXPECT_EQ(cancel.left, 516);
    EXPECT_EQ(edit.left, 18);
    EXPECT_EQ(edit.top, 156);
    EXPECT_EQ(zt::FindOwnWindow(L"ZELTPrompt"), nullptr) << "the box is destroyed when it ends";
}

TEST_F(Prompt, EscapeCancelsAndTheDefaultTextIsOffered)
{
    std::wstring offered;
    PromptDriver driver(
        [&](HWND box)
        {
            const HWND field = GetDlgItem(box, 3);
            wchar_t text[64] = {};
            SendMessageW(field, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(text));
            offered = text;
            PostMessageW(field, WM_KEYDOWN, VK_ESCAPE, 0);
        });
    // A value set beforehand shows that a cancel leaves the caller's string alone; an empty one
    // could not reveal that it had been cleared.
    std::wstring answer = L"untouched";
    EXPECT_EQ(app::tb::PromptBox(nullptr, 96, L"t", L"m", L"기본값", answer), app::tb::PromptResult::Cancelled);
    EXPECT_EQ(answer, L"untouched");
    EXPECT_EQ(offered, L"기본값");
}

TEST_F(Prompt, PasteIsLimitedTo8192Characters)
{
    PromptDriver driver(
        [&](HWND box)
        {
            const HWND field = GetDlgItem(box, 3);
            const std::wstring big(10000, L'x');
            SendMessageW(field, EM_SETSEL, 0, -1);
            // An edit control's text limit does not bind WM_SETTEXT, so the text goes in as a
            // replaced selection, the way a paste does. Of the 10000 characters 8192 remain.
            SendMessageW(field, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(big.c_str()));
            // The command that a click on OK would deliver: id 1 with notification code 0.
            PostMessageW(box, WM_COMMAND, 1, 0);
        });
    std::wstring answer;
    EXPECT_EQ(app::tb::PromptBox(nullptr, 96, L"t", L"m", L"", answer), app::tb::PromptResult::Ok);
    EXPECT_EQ(answer.size(), 8192u);
}

TEST_F(Prompt, OwnerIsDisabledWhileOpenAndAQuitEndsTheBoxUnanswered)
{
    const HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                       nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(owner);
    std::atomic<bool> ownerDisabled{false};
    // Taken here because the quit must reach the thread that runs PromptBox, whichever thread the
    // callback runs on.
    const DWORD ui = GetCurrentThreadId();
    PromptDriver driver(
        [&](HWND)
        {
            ownerDisabled = !IsWindowEnabled(owner);
            PostThreadMessageW(ui, WM_QUIT, 7, 0);
        });
    std::wstring answer;
    EXPECT_EQ(app::tb::PromptBox(owner, 96, L"t", L"m", L"", answer), app::tb::PromptResult::Quit);
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // The quit is passed on to the loop that runs next.
    MSG msg{};
    // Removing the message also keeps it from ending the message loop of a later test on this
    // thread.
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 7u);
    DestroyWindow(owner);
}

TEST_F(Prompt, AnOwnerClosedUnderTheBoxEndsItAsACancel)
{
    const HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                       nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(owner);
    // The owner's default handling of WM_CLOSE destroys it, and the box with it.
    PromptDriver driver([&](HWND) { PostMessageW(owner, WM_CLOSE, 0, 0); });
    std::wstring answer = L"untouched";
    EXPECT_EQ(app::tb::PromptBox(owner, 96, L"t", L"m", L"typed", answer), app::tb::PromptResult::Cancelled);
    EXPECT_EQ(answer, L"untouched");
    // Owner and box are both gone by now, so unlike the test above this one has no window left to
    // destroy.
    EXPECT_FALSE(IsWindow(owner));
    EXPECT_EQ(zt::FindOwnWindow(L"ZELTPrompt"), nullptr);
}

} // namespace
