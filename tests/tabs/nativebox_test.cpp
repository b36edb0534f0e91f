#include "tabs/page.h"

#include "core/window.h"
#include "support/dialog.h"
#include "support/pump.h"
#include "support/tabworld.h"
#include "support/webview2_fakes.h"

#include <gtest/gtest.h>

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

    zt::DialogPresser presser(IDOK, 0, L"page.example");
    auto args = zt::Make<zt::FakeDialogArgs>();
    args->message = "hello";
    args->uri = "https://page.example/";
    app::tb::OnScriptDialog(id, args.get());
    ASSERT_TRUE(zt::PumpUntil([&] { return args->deferrals.Completed() > 0; }));
    EXPECT_EQ(args->accepted, 1);
    const auto seen = presser.Result();
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->text, L"hello");

    // The runtime's own work keeps flowing after the box's modal loop.
    EXPECT_FALSE(zt::CreateTab(win_).empty());
}

} // namespace
