// The shipping build started from its release folder: the program compiled
// against a header in the SDK's form and laid out with the loader and pdfium
// it was given (tests/release/build-shipping makes the folder first). Here the
// loader is the simulated runtime, whose driver shows what the program does.
#include "core/program.h"

#include <gtest/gtest.h>

namespace
{

using e2e::json;
using namespace std::chrono_literals;

// build/shipping/release/zelt-browser, beside this build's bin folder.
std::filesystem::path ReleaseFolder()
{
    return e2e::BinDir().parent_path() / L"shipping" / L"release" / L"zelt-browser";
}

TEST(Release, TheProgramStartsFromItsFolderShowsItsWindowAndAnswersTheUi)
{
    const auto folder = ReleaseFolder();
    for (const wchar_t* name : {L"zelt-browser.exe", L"WebView2Loader.dll", L"pdfium.dll", L"ui\\index.html"})
        ASSERT_TRUE(std::filesystem::exists(folder / name)) << app::U(name) << " in " << app::U(folder.wstring());

    zt::Driver link;
    e2e::Program program(folder / L"zelt-browser.exe", L"", {{L"ZELT_WEBVIEW2_DRIVER", app::W(link.Address())}});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(link.Accept()) << "the loader beside the released program never connected";
    EXPECT_EQ(link.Pid(), static_cast<int>(program.pid()));
    e2e::Ui ui(link);

    // Its window, with the UI view inside, the UI folder beside it mapped and
    // the start page loading.
    const auto created = ui.Event("viewCreated");
    ASSERT_TRUE(created);
    const int view = created->value("view", 0);
    const HWND window = reinterpret_cast<HWND>(created->value("parent", 0LL));
    std::vector<HWND> shown;
    for (int i = 0; i < 200 && shown.empty(); ++i, Sleep(100))
        shown = program.Windows(L"ZELTBrowserNative");
    ASSERT_EQ(shown.size(), 1u) << "one visible browser window";
    EXPECT_EQ(shown[0], window) << "the UI view sits in that window";
    const auto mapping = ui.Event("hostMapping");
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->value("host", ""), "zelt-ui.invalid");
    EXPECT_EQ(mapping->value("folder", ""), app::U((folder / L"ui").wstring()));
    const auto navigated = ui.Event("navigate");
    ASSERT_TRUE(navigated);
    EXPECT_EQ(navigated->value("uri", ""), "https://zelt-ui.invalid/index.html");

    // The UI's first request and the bridge's reply.
    ui.Request(view, 1, "app.hello");
    EXPECT_EQ(ui.Message(view), (json{{"id", 1}, {"ok", true}, {"result", json::object()}}));

    ui.Request(view, 2, "window.close");
    EXPECT_EQ(ui.Message(view), (json{{"id", 2}, {"ok", true}, {"result", json::object()}}));
    EXPECT_EQ(program.Exit(), 0u);
}

} // namespace
