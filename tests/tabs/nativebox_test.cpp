#include "tabs/page.h"

#include "core/window.h"
#include "support/pump.h"
#include "support/tabworld.h"
#include "support/webview2_fakes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{

// One page dialog through the real system message box, pressed from another
// thread while the UI thread sits in the box's modal loop.
class NativeBox : public zt::BrowserTest
{
};

TEST_F(NativeBox, APageAlertShowsTheSystemMessageBoxOverItsWindow)
{
    const std::string id = zt::CreateTab(win_);
    ASSERT_FALSE(id.empty());
    ASSERT_EQ(Error("tab.activate", {{"tabId", id}}), "");
    ASSERT_EQ(Error("tab.layout", {{"x", 0}, {"y", 40}, {"width", 300}, {"height", 200}}), "");
    app::tb::FindTab(id)->url = "https://page.example/";
    const HWND top = app::WindowHwnd(win_);

    std::atomic<bool> stop{false};
    HWND seenOwner = nullptr;
    std::wstring seenCaption;
    std::thread presser([&] {
        while (!stop)
        {
            if (const HWND box = FindWindowW(L"#32770", L"page.example"); box && IsWindowVisible(box))
            {
                seenOwner = GetWindow(box, GW_OWNER);
                wchar_t caption[64] = {};
                GetWindowTextW(box, caption, 64);
                seenCaption = caption;
                PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
                return;
            }
            Sleep(10);
        }
    });
    auto args = zt::Make<zt::FakeDialogArgs>();
    args->message = "hello";
    args->uri = "https://page.example/";
    app::tb::OnScriptDialog(id, args.get());
    const bool answered = zt::PumpUntil([&] { return args->deferrals.Completed() > 0; });
    stop = true;
    presser.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(args->accepted, 1);
    EXPECT_EQ(seenCaption, L"page.example");
    EXPECT_EQ(seenOwner, top);
}

}  // namespace
