/*
 * Drives real application windows whose web view comes from a controllable runtime, and checks
 * what the UI view lets in, refuses and sends back. The suite creates the runtime's environment
 * once. Each test then resets the runtime, opens windows through OpenWindow, raises events or
 * messages with requests to the control, and reads the view's recorded state back as JSON. Most
 * requests are followed by Idle, so that queued work has settled before anything is compared.
 * TearDown destroys the windows and empties the parked calls, because the windows, the environment
 * and those calls are shared by the whole process.
 */
#include "core/app.h"
#include "core/shell.h"
#include "core/window.h"
#include "support/bridge.h"
#include "support/dialog.h"
#include "support/freed.h"
#include "support/pump.h"
#include "support/ui.h"
#include "support/winend.h"

#include <WebView2Control.h>
#include <gtest/gtest.h>

#include <cstring>

namespace
{

using app::json;

const std::string kStart = std::string(app::kUiOrigin) + "index.html";

// The static part lives for the whole suite and the per-test part cleans up around it. Tests get
// at the runtime through C(), which relies on SetUpTestSuite having set control_.
class UiView : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        zt::EnsureUiThread();
        wchar_t exe[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        // The view serves its pages from the ui folder beside the program, so this must be set
        // before the first window opens.
        app::g_exeDir = std::filesystem::path(exe).parent_path();
        app::InitWindows(GetModuleHandleW(nullptr));
        zt::InitModule("window");
        zt::InitModule("keys");
        // Parks a copy of the call instead of answering, so a test can reply later, after the page
        // has changed.
        app::Register("t.later", [](app::Call& c) { Later().push_back(c); });

        control_ = new wv2::Control();
        ICoreWebView2Environment* made = nullptr;
        const auto dataDir = zt::FreshDir("wv2");
        const HRESULT hr =
            control_->CreateEnvironment()(nullptr, dataDir.c_str(), nullptr,
                                          app::Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                                              [&](HRESULT, ICoreWebView2Environment* env)
                                              {
                                                  // The environment is handed to the application
                                                  // before made is set, so once the wait below ends
                                                  // windows can be opened.
                                                  app::SetEnvironment(env);
                                                  made = env;
                                                  return S_OK;
                                              }));
        ASSERT_HRESULT_SUCCEEDED(hr);
        // The call succeeding is not enough: the environment arrives through the completion, which
        // may need messages to be pumped.
        ASSERT_TRUE(zt::PumpUntil([&] { return made != nullptr; }));
    }
    void SetUp() override { C().Call({{"op", "reset"}}); }
    void TearDown() override
    {
        // Windows go first, then Idle lets the work their end caused run out, before the message
        // queue is cleaned.
        for (int id : app::WindowIds())
            DestroyWindow(app::WindowHwnd(id));
        C().Idle();
        MSG msg;
        // Takes out any quit message left behind by the windows' end, which would otherwise be
        // found by the next test's message loop.
        while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
        {
        }
        Later().clear();
    }

    static std::vector<app::Call>& Later()
    {
        // Built on first use and shared by the registered handler and the tests, all within this
        // process.
        static std::vector<app::Call> calls;
        return calls;
    }
    static wv2::Control& C() { return *control_; }

    // A window whose UI has loaded; its view number in `view`.
    static int OpenLoaded(int& view)
    {
        const int id = app::OpenWindow({}, nullptr);
        EXPECT_TRUE(zt::PumpUntil(
            [&]
            {
                // Looked up afresh on each round, and checked for null, because the window may be
                // gone before its UI loads.
                const app::Win* w = app::FindWin(id);
                return w && w->uiLoaded;
            }))
            << "the UI never loaded";
        view = C().ViewOf(app::WindowHwnd(id));
        return id;
    }

    // The runtime's control entry itself, for a request text the caller keeps.
    static ZeltWebView2ControlFn ControlEntry()
    {
        // GetModuleHandleW finds a module that is already loaded and loads none, so this works
        // only once the loader DLL is in the process.
        return reinterpret_cast<ZeltWebView2ControlFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"WebView2Loader.dll"), "ZeltWebView2Control")));
    }
    // A snapshot taken at the time of the call. Ask again after each event, as a kept copy does
    // not follow the view.
    static json View(int view) { return C().Call({{"op", "view"}, {"view", view}}); }
    static json Posted(int view) { return View(view)["posted"]; }

    // Delivers the message as a string claiming the given source, then waits for quiet, so that
    // any reply is already in Posted when this returns.
    static void Send(int view, const std::string& source, const json& message)
    {
        C().Call({{"op", "webMessage"}, {"view", view}, {"source", source}, {"text", message.dump()}});
        C().Idle();
    }

    static wv2::Control* control_;
};

wv2::Control* UiView::control_ = nullptr;

TEST_F(UiView, IsSetUpLockedDownAndLoadsTheStartPage)
{
    int view = 0;
    const int id = OpenLoaded(view);
    ASSERT_NE(view, 0);
    const json v = View(view);
    EXPECT_EQ(v["uri"], kStart);
    EXPECT_EQ(v["zoom"], 1.0);
    // Exactly one host is mapped, to the ui folder, with access from other origins denied.
    ASSERT_EQ(v["mappings"].size(), 1u);
    EXPECT_EQ(v["mappings"][0]["host"], "zelt-ui.invalid");
    EXPECT_EQ(v["mappings"][0]["folder"], app::U((app::g_exeDir / L"ui").wstring()));
    EXPECT_EQ(v["mappings"][0]["access"], COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY);
    const bool dark = app::g_dark;
    EXPECT_EQ(v["background"], dark ? json({255, 17, 21, 23}) : json({255, 244, 246, 248}));

    // Refers into v, so v has to stay alive while the settings are checked.
    const json& s = v["settings"];
    // The fallback is the opposite of what is expected, here and in the next loop, so a setting
    // missing from the report fails instead of passing.
    for (const char* on : {"IsScriptEnabled", "IsWebMessageEnabled"})
        EXPECT_TRUE(s.value(on, false)) << on;
    for (const char* off :
         {"AreHostObjectsAllowed", "AreDevToolsEnabled", "AreDefaultContextMenusEnabled", "IsStatusBarEnabled",
          "IsZoomControlEnabled", "IsBuiltInErrorPageEnabled", "AreBrowserAcceleratorKeysEnabled",
          "IsPasswordAutosaveEnabled", "IsGeneralAutofillEnabled", "IsPinchZoomEnabled", "IsSwipeNavigationEnabled"})
        EXPECT_FALSE(s.value(off, true)) << off;

    RECT client{};
    GetClientRect(app::WindowHwnd(id), &client);
    EXPECT_EQ(v["bounds"], json({0, 0, client.right, client.bottom}));
    EXPECT_FALSE(v["focusMoves"].empty()) << "focus moves into the loaded UI";
    for (const char* h : {"NavigationStarting", "FrameNavigationStarting", "NewWindowRequested", "PermissionRequested",
                          "DownloadStarting", "LaunchingExternalUriScheme", "ServerCertificateErrorDetected",
                          "WebMessageReceived", "NavigationCompleted", "ProcessFailed", "AcceleratorKeyPressed"})
        EXPECT_EQ(v["handlers"].value(h, 0), 1) << h;

    const app::Win& win = *app::FindWin(id);
    EXPECT_NE(win.uiChild, nullptr);
    EXPECT_EQ(GetParent(win.uiChild), app::WindowHwnd(id));
}

TEST_F(UiView, DeveloperSwitchOpensDevToolsEvenWhenEmpty)
{
    // An empty value still counts as set, which is the case under test. Passing nullptr below
    // removes the variable, so later windows open without it.
    SetEnvironmentVariableW(L"ZELT_DEVTOOLS", L"");
    int view = 0;
    OpenLoaded(view);
    SetEnvironmentVariableW(L"ZELT_DEVTOOLS", nullptr);
    const json v = View(view);
    const json& s = v["settings"];
    for (const char* on : {"AreDevToolsEnabled", "AreDefaultContextMenusEnabled", "AreBrowserAcceleratorKeysEnabled"})
        EXPECT_TRUE(s.value(on, false)) << on;
}

TEST_F(UiView, OnlyStringMessagesFromTheUiOriginReachTheBridge)
{
    int view = 0;
    OpenLoaded(view);
    const json hello = {{"id", 1}, {"cmd", "app.hello"}};
    // Four sources that resemble the real one or do not: the host as a mere prefix, another letter
    // case, plain http, and a foreign site.
    Send(view, "https://zelt-ui.invalid.evil.test/index.html", hello);
    Send(view, "https://ZELT-UI.invalid/index.html", hello);
    Send(view, "http://zelt-ui.invalid/index.html", hello);
    Send(view, "https://example.test/", hello);
    // The right source, but the message is a JSON object and not a string, so it too must go
    // unanswered.
    C().Call({{"op", "webMessage"}, {"view", view}, {"source", kStart}, {"json", hello}});
    C().Idle();
    EXPECT_EQ(Posted(view), json::array()) << "nothing is answered";

    Send(view, kStart, hello);
    // Exactly one reply in the list, so the five messages before it left nothing behind, not even
    // a late answer.
    EXPECT_EQ(Posted(view), json::array({{{"text", R"({"id":1,"ok":true,"result":{}})"}}}));
}

TEST_F(UiView, SecretTextsOfTheBridgeLeaveNoCopyInFreedMemory)
{
    // Gives this test a root folder of its own before keys are stored.
    app::g_root = zt::FreshDir("uiview-secrets");
    int view = 0;
    OpenLoaded(view);
    int id = 100;
    // Short enough for a string's inline buffer, and a long one; the watch
    // sees any piece of either, in the wide form the runtime hands over too.
    // What the runtime does with its own copies (the message it raised, the
    // reply posted to it) happens inside its DLL, out of the watch's sight.
    for (const std::string secret : {"kit-short-9", "kit-a-long-secret-past-the-inline-buffer-42"})
    {
        // 520 more characters bring the 11-character secret to 531 and the 43-character one to
        // 563, both refused as too long while still containing the secret.
        const std::string tooLong = secret + std::string(520, 'x');
        // One accepted request, the refusals at different stages, and a save followed by a load.
        // The order matters: kit.load has to return what the case before it saved, which puts the
        // secret into a reply as well as a request.
        const struct
        {
            json message;
            json result; // a text: the refusal's message
        } cases[] = {
            {{{"id", ++id},
              {"cmd", "keys.set"},
              {"args", {{"provider", "demo"}, {"key", secret}, {"origin", "https://api.example"}}}},
             json::object()},
            {{{"id", ++id},
              {"cmd", "keys.set"},
              {"args", {{"provider", "demo"}, {"key", secret}, {"origin", "http://api.example"}}}},
             "키는 https 또는 이 컴퓨터(localhost) 주소에만 저장합니다"},
            {{{"id", ++id},
              {"cmd", "keys.set"},
              {"args", {{"provider", "demo"}, {"key", secret}, {"origin", std::string(3000, 'o')}}}},
             "origin 길이 오류"},
            {{{"id", ++id},
              {"cmd", "keys.set"},
              {"args", {{"provider", "demo"}, {"key", tooLong}, {"origin", "https://api.example"}}}},
             "key 길이 오류"},
            {{{"id", ++id}, {"cmd", "kit.save"}, {"args", json::array({secret})}}, "args 형식 오류"},
            {{{"id", ++id}, {"cmd", "kit.save"}, {"args", {{"value", secret}}}}, json::object()},
            {{{"id", ++id}, {"cmd", "kit.load"}}, {{"value", secret}}},
        };
        for (const auto& c : cases)
        {
            // The runtime raises the message's event inside the control
            // request, so the whole flow runs there: the request goes in as a
            // text made before the watch, and its reply (which echoes the
            // message) is never copied here, so that the test's own copies
            // stay out of the watch and none of the program's do.
            const std::string request =
                json{{"op", "webMessage"}, {"view", view}, {"source", kStart}, {"text", c.message.dump()}}.dump();
            // Everything inside the callback is watched for freed memory that still holds the
            // secret. Building the request above and reading the reply below are kept outside it.
            const zt::Freed freed = zt::FreedWhile({secret},
                                                   [&]
                                                   {
                                                       // The raw reply is searched in place with strstr,
                                                       // since turning it into a string would make a copy
                                                       // that the watch could count.
                                                       char* reply = ControlEntry()(request.c_str());
                                                       EXPECT_NE(std::strstr(reply, R"("ok":true)"), nullptr)
                                                           << c.message["cmd"];
                                                       CoTaskMemFree(reply);
                                                       C().Idle();
                                                   });
            const json posted = Posted(view);
            ASSERT_FALSE(posted.empty()) << c.message["cmd"];
            // A text in result stands for a refusal and becomes the error field, anything else is
            // a success. No success here has a plain text as its result, so the two cannot be
            // confused.
            const json expected = c.result.is_string()
                                      ? json{{"id", c.message["id"]}, {"ok", false}, {"error", c.result}}
                                      : json{{"id", c.message["id"]}, {"ok", true}, {"result", c.result}};
            // The newest reply belongs to this case. It is compared as parsed JSON, so the order
            // of its fields does not matter.
            EXPECT_EQ(json::parse(posted.back()["text"].get<std::string>()), expected) << c.message["cmd"];
            EXPECT_EQ(freed.hits, 0) << c.message.dump().substr(0, 120) << ", " << secret
                                     << ": a copy was freed unzeroed: " << freed.report;
        }
    }
}

TEST_F(UiView, OtherAddressesNeverLoadInTheUiView)
{
    int view = 0;
    OpenLoaded(view);
    C().Call({{"op", "navigate"}, {"view", view}, {"uri", "https://example.test/"}});
    C().Idle();
    EXPECT_EQ(View(view)["uri"], kStart);
}

TEST_F(UiView, GuardsRefuseEverythingButTheUiItself)
{
    int view = 0;
    OpenLoaded(view);
    // One event to raise: args go into it, and key names the field of the outcome that must equal
    // expected. An event with two fields to check takes two rows.
    struct Case
    {
        const char* event;
        json args;
        const char* key;
        json expected;
    };
    // The host in capitals is refused although it names the same host, while a frame may load the
    // start page with a query added.
    const Case cases[] = {
        {"NavigationStarting", {{"uri", "https://example.test/"}}, "cancel", true},
        {"NavigationStarting", {{"uri", "https://ZELT-UI.invalid/index.html"}}, "cancel", true},
        {"FrameNavigationStarting", {{"uri", "https://example.test/frame"}}, "cancel", true},
        {"FrameNavigationStarting", {{"uri", kStart + "?frame"}}, "cancel", false},
        {"NewWindowRequested", {{"uri", "https://example.test/popup"}}, "handled", true},
        {"PermissionRequested", {{"kind", 3}}, "state", COREWEBVIEW2_PERMISSION_STATE_DENY},
        {"DownloadStarting", json::object(), "cancel", true},
        {"DownloadStarting", json::object(), "handled", true},
        {"LaunchingExternalUriScheme", {{"uri", "mailto:someone@example.test"}}, "cancel", true},
        {"ServerCertificateErrorDetected", json::object(), "action",
         COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL},
    };
    for (const auto& c : cases)
    {
        const json r = C().Call({{"op", "fire"}, {"view", view}, {"event", c.event}, {"args", c.args}})["result"];
        // A field missing from the outcome reads as null, which equals none of the expected
        // values, so an unhandled event fails here.
        EXPECT_EQ(r.value(c.key, json()), c.expected) << c.event << " " << c.args.dump() << " -> " << r.dump();
    }
    C().Idle();
    // After all the refused attempts the view must still show the start page.
    EXPECT_EQ(View(view)["uri"], kStart);
}

TEST_F(UiView, ALostRendererGetsTheStartPageAgain)
{
    int view = 0;
    const int id = OpenLoaded(view);
    struct Case
    {
        int kind;
        bool reload;
    };
    // Render process exited (1) and unresponsive (2) reload; the browser
    // process exiting (0) and other kinds are only logged.
    for (const Case& c : {Case{0, false}, {1, true}, {2, true}, {3, false}})
    {
        // The window counts its documents, so a reload shows as a difference of 1 even though the
        // address stays the same. The count is copied before the event, since it changes under it.
        const auto documents = app::FindWin(id)->document;
        C().Call({{"op", "fire"}, {"view", view}, {"event", "ProcessFailed"}, {"args", {{"kind", c.kind}}}});
        C().Idle();
        EXPECT_EQ(app::FindWin(id)->document - documents, c.reload ? 1u : 0u) << "kind " << c.kind;
        EXPECT_EQ(View(view)["uri"], kStart);
    }
}

TEST_F(UiView, RepliesForAnEarlierDocumentAreDroppedAndEventsReachTheNewOne)
{
    int view = 0;
    const int id = OpenLoaded(view);
    Send(view, kStart, {{"id", 5}, {"cmd", "t.later"}});
    // The call is parked unanswered and belongs to the document that is about to be replaced.
    ASSERT_EQ(Later().size(), 1u);

    // The UI reloads itself and numbers its requests from 1 again.
    C().Call({{"op", "navigate"}, {"view", view}, {"uri", kStart}});
    C().Idle();
    // The new document must be in place before the second request, or both would belong to the
    // same page.
    ASSERT_TRUE(app::FindWin(id)->uiNavigated);
    Send(view, kStart, {{"id", 5}, {"cmd", "t.later"}});
    ASSERT_EQ(Later().size(), 2u);

    // Both calls carry id 5, so the new page could not tell the old answer from its own. The first
    // reply has to be dropped on this side.
    Later()[0].ok(json{{"from", "old page"}});
    Later()[1].ok(json{{"from", "new page"}});
    app::EmitTo(id, "t.event", json::object());
    C().Idle();
    // The exact list shows three things: the old reply is absent, the new one arrived, and the
    // event came after it.
    EXPECT_EQ(Posted(view), json::array({{{"text", R"({"id":5,"ok":true,"result":{"from":"new page"}})"}},
                                         {{"text", R"({"data":{},"event":"t.event"})"}}}));
}

TEST_F(UiView, ShortcutsBecomeEventsAndAreKeptFromThePage)
{
    int view = 0;
    const int id = OpenLoaded(view);
    // The keys are sent to the view's own window, as they would be with the focus in the page.
    const HWND host = reinterpret_cast<HWND>(View(view)["hwnd"].get<long long>());
    BYTE keys[256] = {};
    // 0x80 marks a key as held. Sent messages do not change the keyboard state themselves, so the
    // modifiers are set by hand before each group.
    keys[VK_CONTROL] = keys[VK_LCONTROL] = 0x80;
    SetKeyboardState(keys);
    SendMessageW(host, WM_KEYDOWN, 'T', 1);             // first press
    // Bit 30 says the key was already down, which marks an auto-repeat: it is kept from the page
    // but raises no second event.
    SendMessageW(host, WM_KEYDOWN, 'T', 1 | (1 << 30)); // auto-repeat
    SendMessageW(host, WM_KEYDOWN, VK_NUMPAD9, 1);      // not a shortcut
    keys[VK_MENU] = keys[VK_LMENU] = 0x80;              // Ctrl+Alt, as AltGr
    SetKeyboardState(keys);
    SendMessageW(host, WM_KEYDOWN, 'T', 1);
    // Releases the modifiers, so that F5 arrives alone and later tests find no key held.
    keys[VK_CONTROL] = keys[VK_LCONTROL] = keys[VK_MENU] = keys[VK_LMENU] = 0;
    SetKeyboardState(keys);
    SendMessageW(host, WM_KEYDOWN, VK_F5, 1);
    // Bits 30 and 31 together mark a release, which must not raise the reload event again.
    SendMessageW(host, WM_KEYUP, VK_F5, 1u | (3u << 30));
    C().Idle();

    // Five key presses give two events: the repeat, the number key and the Ctrl+Alt press add
    // none.
    EXPECT_EQ(Posted(view), json::array({{{"text", R"({"data":{"name":"newTab"},"event":"app.shortcut"})"}},
                                         {{"text", R"({"data":{"name":"reload"},"event":"app.shortcut"})"}}}));
    const json journal = C().Call({{"op", "journal"}})["events"];
    // Pairs of key and whether the page saw it. The release of F5 is left out by the filter on
    // WM_KEYDOWN.
    std::vector<std::pair<int, bool>> keysToPage;
    for (const auto& e : journal)
        if (e.value("event", "") == "key" && e.value("message", 0) == WM_KEYDOWN)
            keysToPage.emplace_back(e["key"].get<int>(), e["toPage"].get<bool>());
    EXPECT_EQ(keysToPage, (std::vector<std::pair<int, bool>>{
                              {'T', false}, {'T', false}, {VK_NUMPAD9, true}, {'T', true}, {VK_F5, false}}));
    (void)id;
}

TEST_F(UiView, FailedCreationShowsTheMessageAndClosesTheWindow)
{
    // Refused at once by the call, or reported later to the completion.
    for (bool async : {true, false})
    {
        // Created before the failure is triggered, so it is in place when the message box appears,
        // and anew for each round.
        zt::DialogPresser presser;
        // Arms a single failure, so the next window's view fails and nothing after it does.
        C().Call({{"op", "fail"},
                  {"call", async ? "controllerCompleted" : "CreateCoreWebView2Controller"},
                  {"async", async},
                  {"times", 1}});
        zt::LastSlotWatch watch(L"ZELTBrowserNative");
        // Window ids follow this counter, so the next window is before + 1. The test needs that
        // number because OpenWindow returns 0 when the failure is immediate.
        const int before = app::g_winSeq;
        const int id = app::OpenWindow({}, nullptr);
        if (async)
            EXPECT_EQ(id, before + 1) << "the window stands until its view fails";
        else
            EXPECT_EQ(id, 0) << "a window already gone has no id to hand out";
        // In the late case the failure arrives while messages are pumped; in the immediate one the
        // condition already holds.
        ASSERT_TRUE(zt::PumpUntil([&] { return app::FindWin(before + 1) == nullptr; })) << "async " << async;
        // One window ended in this round and its user-data slot read 0 at that point.
        EXPECT_EQ(watch.slots(), (std::vector<LONG_PTR>{0})) << "no freed record in the slot; async " << async;
        const auto seen = presser.Result();
        ASSERT_TRUE(seen) << "async " << async;
        EXPECT_EQ(seen->caption, L"ZELT Browser");
        EXPECT_EQ(seen->text, L"화면을 띄우지 못했습니다.");
        EXPECT_TRUE(app::WindowIds().empty());
    }
}

TEST_F(UiView, AViewThatArrivesForAWindowGoneMeanwhileIsClosed)
{
    // The record leaves the window table (as the window's end does) while
    // the view is being made; the system window itself stays so that the
    // runtime can complete the view.
    const int id = app::OpenWindow({}, nullptr);
    const HWND hwnd = app::WindowHwnd(id);
    // Keeps the record alive outside the table, because its window handle is still needed for the
    // view's parent and for the clean-up below.
    std::unique_ptr<app::Win> record = std::move(app::g_wins.at(id));
    app::g_wins.erase(id);
    // Clears the window's link to the record, so messages that arrive from now on find none, as
    // after a real end.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    C().Idle();
    const auto views = C().Call({{"op", "views"}}); // held: the loop reads into it
    int made = 0;
    for (const auto& v : views["views"])
    {
        // Other views may still be listed, so just those made for this window are counted.
        if (v["parent"].get<std::int64_t>() != reinterpret_cast<std::int64_t>(hwnd))
            continue;
        ++made;
        EXPECT_TRUE(v["closed"].get<bool>()) << v.dump();
    }
    // Without this count the loop would also pass if no view had been made at all.
    EXPECT_EQ(made, 1) << views.dump();
    EXPECT_EQ(app::FindWin(id), nullptr);
    // Destroys the system window here, since TearDown walks the window table and the record is no
    // longer in it.
    record->window.reset();
}

} // namespace
