// zelt-browser.exe itself, driven through the WebView2 runtime's driver
// protocol: start-up, windows, the bridge and the end of the process.
#include "program.h"

#include <gtest/gtest.h>

#include <shlobj.h>

namespace
{

using e2e::json;
using namespace std::chrono_literals;

// Ui::Request in program.h names this same address as the source of every message it posts, so the
// two must change together.
const std::string kStart = "https://zelt-ui.invalid/index.html";

std::filesystem::path Exe()
{
    return e2e::BinDir() / L"zelt-browser.exe";
}

// The defaults decide what happens to an event that lacks a field: it reads as an empty name or
// view 0, so it fails to match instead of throwing.
bool IsEvent(const json& e, const char* name, int view)
{
    return e.value("event", "") == name && e.value("view", 0) == view;
}

TEST(Browser, WindowsBridgeAndTheEndOfTheProcess)
{
    std::error_code ec;
    // The log check at the end searches the whole file, so lines left by an earlier run must go
    // first. The error_code overload keeps a failed removal from throwing.
    std::filesystem::remove(e2e::DataRoot() / L"native.log", ec);
    // The driver comes before the program because its address goes into the program's environment.
    // Locals are destroyed in reverse order, so a program still running is ended while its driver
    // still exists.
    zt::Driver link;
    e2e::Program program(Exe(), L"https://example.test/ --extra",
                         {{L"ZELT_WEBVIEW2_DRIVER", app::W(link.Address())}, {L"ZELT_LOG", L"1"}});
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(link.Accept()) << "the runtime never connected";
    EXPECT_EQ(link.Pid(), static_cast<int>(program.pid()));
    e2e::Ui ui(link);

    // The first window and its UI view, navigated to the start page whatever
    // the command line held.
    const auto created = ui.Event("viewCreated");
    ASSERT_TRUE(created);
    const int first = created->value("view", 0);
    // The handle travels as a number. The 0LL default makes value() return 64 bits, where a plain
    // 0 would read it as an int.
    const HWND firstWindow = reinterpret_cast<HWND>(created->value("parent", 0LL));
    // The default is the wrong answer on purpose: an event without the field fails the check.
    EXPECT_FALSE(created->value("inPrivate", true));
    wchar_t cls[64] = {};
    GetClassNameW(firstWindow, cls, 64);
    EXPECT_STREQ(cls, L"ZELTBrowserNative");
    const auto mapping = ui.Event("hostMapping");
    ASSERT_TRUE(mapping);
    EXPECT_EQ(mapping->value("host", ""), "zelt-ui.invalid");
    EXPECT_EQ(mapping->value("folder", ""), app::U((e2e::BinDir() / L"ui").wstring()));
    const auto navigated = ui.Event([&](const json& e) { return IsEvent(e, "navigate", first); });
    ASSERT_TRUE(navigated);
    EXPECT_EQ(navigated->value("uri", ""), kStart);

    // The handshake.
    ui.Request(first, 1, "app.hello");
    // Message gives an empty optional when nothing arrives within 20 seconds, and that is unequal
    // to the expected value, so silence fails here as well. The extra parentheses keep the commas
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ(ui.Message(first), (json{{"id", 1}, {"ok", true}, {"result", json::object()}}));
    ui.Request(first, 2, "app.info");
    const auto info = ui.Message(first);
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["result"]["primary"], true);
    EXPECT_EQ((*info)["result"]["version"], "0.1.0-native");

    // A second window.
    ui.Request(first, 3, "window.new");
    EXPECT_EQ(ui.Message(first), (json{{"id", 3}, {"ok", true}, {"result", json::object()}}));
    // The first viewCreated was marked as used when it was looked up, so the same name now finds
    // the next one. The reply and this event may arrive in either order, since a lookup leaves the
    // events it passes over for later ones.
    const auto second = ui.Event("viewCreated");
    ASSERT_TRUE(second);
    const int other = second->value("view", 0);
    EXPECT_NE(other, first);
    EXPECT_NE(second->value("parent", 0LL), created->value("parent", 0LL));
    ASSERT_TRUE(ui.Event([&](const json& e) { return IsEvent(e, "navigate", other); }));
    ui.Request(other, 1, "window.list");
    const auto list = ui.Message(other);
    ASSERT_TRUE(list);
    // Window ids are compared as 1 and 2, apart from the view numbers, which are taken from the
    // events. The request came from the second window, so that one is current.
    EXPECT_EQ((*list)["result"]["windows"], (json{{{"id", 1}, {"title", "창 1"}, {"current", false}},
                                                  {{"id", 2}, {"title", "창 2"}, {"current", true}}}));

    // A stored value is announced to the other window only.
    ui.Request(first, 4, "store.set", {{"name", "e2e-probe"}, {"value", "42"}});
    EXPECT_EQ(ui.Message(first), (json{{"id", 4}, {"ok", true}, {"result", json::object()}}));
    EXPECT_EQ(ui.Message(other), (json{{"event", "store.changed"}, {"data", {{"name", "e2e-probe"}}}}));
    ui.Request(other, 2, "store.get", {{"name", "e2e-probe"}});
    EXPECT_EQ(ui.Message(other), (json{{"id", 2}, {"ok", true}, {"result", {{"value", "42"}}}}));
    // Unused returns what has arrived so far without waiting, hence the exchange with the runtime
    // first. Replies 1 to 4 to the first view were taken by Message, so a message still left for
    // it would be an extra one.
    link.Call({{"op", "sync"}});
    for (const auto& e : ui.Unused())
        EXPECT_FALSE(IsEvent(e, "message", first)) << "nothing more for the window that stored: " << e.dump();

    // Closing the primary window hands primacy to the other; closing the last
    // ends the process with 0.
    ui.Request(first, 5, "window.close");
    EXPECT_EQ(ui.Message(first), (json{{"id", 5}, {"ok", true}, {"result", json::object()}}));
    ASSERT_TRUE(ui.Event([&](const json& e) { return IsEvent(e, "viewClosed", first); }));
    EXPECT_EQ(ui.Message(other), (json{{"event", "app.primary"}, {"data", json::object()}}));
    // An empty optional means still running. The check is on the presence of a status, not its
    // value, so an early exit with 0 would fail it too.
    EXPECT_FALSE(program.Exit(300ms)) << "one window is left";
    ui.Request(other, 3, "window.close");
    EXPECT_EQ(program.Exit(), 0u);

    std::string log;
    ASSERT_TRUE(app::ReadAll(e2e::DataRoot() / L"native.log", log));
    // Each search starts where the previous line was found, which checks the order as well as the
    // presence. If env ready is found at 40, window shown at 20 does not count. A missing line
    // leaves the position alone, so the remaining ones are still checked.
    size_t at = 0;
    for (const char* line : {"ms start", "ms env ready", "ms window shown", "ms ui loaded"})
    {
        const size_t found = log.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << " in order in:\n" << log;
        if (found != std::string::npos)
            at = found;
    }
    EXPECT_NE(log.find("ms cmd app.hello"), std::string::npos) << log;
}

TEST(Browser, TheOnlyWindowClosedByItsButtonEndsTheProcessWithZero)
{
    zt::Driver link;
    e2e::Program program(Exe(), L"", {{L"ZELT_WEBVIEW2_DRIVER", app::W(link.Address())}});
    ASSERT_TRUE(link.Accept());
    const auto created = link.WaitEvent("viewCreated");
    ASSERT_TRUE(created);
    const HWND window = reinterpret_cast<HWND>(created->value("parent", 0LL));
    // A press and a release on the close button go through the window's own button handling, which
    // a posted WM_CLOSE would bypass. Posted messages to one window keep their order, so the press
    // is seen first.
    PostMessageW(window, WM_NCLBUTTONDOWN, HTCLOSE, 0);
    PostMessageW(window, WM_NCLBUTTONUP, HTCLOSE, 0);
    EXPECT_EQ(program.Exit(), 0u);
}

// A folder of its own holding a copy of the program and, when given, a file
// in the loader's place.
std::filesystem::path Alone(const char* tag, const std::filesystem::path& loader)
{
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    // The process id keeps test processes that run side by side apart, and the tag keeps the cases
    // of one process apart.
    const auto dir =
        std::filesystem::path(temp) / (L"zt-e2e-" + std::to_wstring(GetCurrentProcessId()) + L"-" + app::W(tag));
    std::error_code ec;
    // copy_file fails on a target that exists, so a folder left by an earlier process with the
    // same id is cleared first.
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(Exe(), dir / L"zelt-browser.exe");
    if (!loader.empty())
        std::filesystem::copy_file(loader, dir / L"WebView2Loader.dll");
    // Program also starts the copy with this folder as its current directory, so the loader is
    // absent there too when none was given.
    return dir / L"zelt-browser.exe";
}

TEST(Browser, StartUpFailuresShowTheirMessageAndEndWithOne)
{
    wchar_t system[MAX_PATH] = {};
    GetSystemDirectoryW(system, MAX_PATH);
    struct Case
    {
        const char* what;
        std::filesystem::path exe;
        std::wstring driver;  // "": none
        const wchar_t* text;
    };
    // A system DLL stands in for a loader that loads but has no WebView2 entry, and it must give
    // the same text as a missing one. Both folders are built here, before the first program
    // starts.
    const Case cases[] = {
        {"loader missing", Alone("noloader", {}), L"", L"WebView2Loader.dll 을 찾지 못했습니다."},
        {"loader without its entry", Alone("noexport", std::filesystem::path(system) / L"version.dll"), L"",
         L"WebView2Loader.dll 을 찾지 못했습니다."},
        // The runtime cannot reach its driver: environment creation fails.
        {"runtime failing to start", Exe(), L"127.0.0.1:1", L"WebView2 런타임을 시작하지 못했습니다."},
    };
    for (const auto& c : cases)
    {
        // The variable is left out, not set to an empty value, for the cases without a driver.
        std::vector<std::pair<std::wstring, std::wstring>> env;
        if (!c.driver.empty())
            env.emplace_back(L"ZELT_WEBVIEW2_DRIVER", c.driver);
        e2e::Program program(c.exe, L"", env);
        ASSERT_TRUE(program.started()) << c.what;
        // The program waits in its message box until OK is pressed, so this must come before the
        // wait for its exit status.
        const auto box = program.PressBox();
        ASSERT_TRUE(box) << c.what << ": no message";
        EXPECT_EQ(box->caption, L"ZELT Browser") << c.what;
        EXPECT_EQ(box->text, c.text) << c.what;
        EXPECT_EQ(program.Exit(), 1u) << c.what;
        EXPECT_TRUE(program.Windows(L"ZELTBrowserNative").empty()) << c.what;
    }
}

TEST(Browser, OnlyAnExactWorkerCommandLineRunsThePdfWorker)
{
    // A worker process ends by itself with the worker's status and never
    // reaches the browser's start-up.
    for (const wchar_t* args : {L"--pdf-text 5000", L"--pdf-text abc"})
    {
        zt::Driver link;
        e2e::Program program(Exe(), args, {{L"ZELT_WEBVIEW2_DRIVER", app::W(link.Address())}});
        const auto status = program.Exit();
        ASSERT_TRUE(status) << app::U(args);
        EXPECT_NE(*status, 0u) << app::U(args);
        // The process has already ended, so no connection can still be on its way and a short
        // limit is enough.
        EXPECT_FALSE(link.Accept(100ms)) << app::U(args);
    }
    // No argument, one too many, or the switch in capitals: these are ordinary command lines, and
    // the browser starts as usual.
    for (const wchar_t* args : {L"--pdf-text", L"--pdf-text 1 2", L"--PDF-TEXT 5"})
    {
        zt::Driver link;
        e2e::Program program(Exe(), args, {{L"ZELT_WEBVIEW2_DRIVER", app::W(link.Address())}});
        ASSERT_TRUE(link.Accept()) << app::U(args);
        const auto created = link.WaitEvent("viewCreated");
        ASSERT_TRUE(created) << "the browser starts: " << app::U(args);
        // Closing the only window ends the process, which the exit status then confirms. The
        // handle comes from viewCreated, so that event has to be awaited first.
        PostMessageW(reinterpret_cast<HWND>(created->value("parent", 0LL)), WM_CLOSE, 0, 0);
        EXPECT_EQ(program.Exit(), 0u) << app::U(args);
    }
}

}  // namespace
