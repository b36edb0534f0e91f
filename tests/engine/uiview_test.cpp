// The program's own UI view on real pages: the window shell creates each
// window's view, maps the UI folder and opens its start page in the engine;
// the page's scripts send bridge requests with `chrome.webview.postMessage`
// and receive the replies and the events the program pushes; frames of other
// origins and navigations away from the UI origin never reach the bridge.
// What the page saw is read back from it through the engine.
#include "support/engineworld.h"

#include "core/shell.h"
#include "core/window.h"
#include "support/bridge.h"
#include "support/engine_view.h"
#include "support/pump.h"
#include "support/tls_front.h"
#include "support/ui.h"
#include "tabs/tabs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace
{

using app::json;

const std::string kStart = std::string(app::kUiOrigin) + "index.html";

// The test UI's bridge client: every text the program posts is kept as the
// page received it; `ask` sends a request, `post` any value as it is.
const char kClient[] = R"(<script>
window.got = [];
chrome.webview.addEventListener('message', e => got.push(e.data));
window.ask = (id, cmd, args) => chrome.webview.postMessage(JSON.stringify({id, cmd, args}));
window.post = v => chrome.webview.postMessage(v);
window.parsed = () => got.map(t => JSON.parse(t));
window.reply = id => parsed().find(m => m.id === id && 'ok' in m) || null;
window.events = name => parsed().filter(m => m.event === name).map(m => m.data);
</script>)";

// A script's text as it may stand inside a script element, which the first
// "</script" would end.
std::string InScript(std::string text)
{
    for (std::size_t at = 0; (at = text.find("</", at)) != std::string::npos; at += 3)
        text.replace(at, 2, "<\\/");
    return text;
}

// One view event as the test saw it, after the program's own handlers ran.
struct Seen
{
    std::string uri;
    bool cancelled = false;
};

class EngineUiView : public ::testing::Test
{
  public:
    struct Watched
    {
        std::vector<Seen> starting, frames;
        int completed = 0;
    };
    // What the UI view of each window raised since it loaded. Window ids are
    // never reused, and the handlers find their record by id: a view's
    // events may outlive the test that watched it.
    static Watched& Of(int window)
    {
        static std::map<int, Watched> watched;
        return watched[window];
    }

  protected:
    static void SetUpTestSuite()
    {
        ASSERT_NE(zt::EnsureBrowser(), nullptr) << "no WebView2 stand-in beside the test";
        zt::InitModule("window");
        zt::InitModule("store");
        // A command that records who reached it, so that a test can tell a
        // request the bridge took from one it never saw.
        app::Register("t.seen",
                      [](app::Call& c)
                      {
                          Reached().push_back(c.args);
                          c.ok();
                      });
    }
    void SetUp() override
    {
        ASSERT_TRUE(zt::EngineMode())
            << "ZELT_WEBVIEW2_ENGINE is not set: run under platform/webview2/engine/engine.py";
        Reached().clear();
    }
    void TearDown() override { zt::CloseBrowserWindows(); }

    static std::vector<json>& Reached()
    {
        static std::vector<json> calls;
        return calls;
    }

    // Makes the UI folder the windows opened from now on show: a program
    // folder of the test's own whose ui\index.html is `body` after the
    // bridge client.
    static void UseUi(const std::string& body)
    {
        app::g_exeDir = zt::FreshDir("program");
        std::filesystem::create_directories(app::g_exeDir / L"ui");
        std::ofstream(app::g_exeDir / L"ui" / L"index.html", std::ios::binary)
            << "<!doctype html><meta charset=utf-8><title>Test UI</title>" << kClient << body;
    }

    // Opens a window and waits until its UI view loaded the start page.
    int OpenUi()
    {
        const int id = app::OpenWindow({}, nullptr);
        const bool loaded = zt::PumpUntil(
            [&]
            {
                const app::Win* w = app::FindWin(id);
                return w && w->uiLoaded;
            });
        EXPECT_TRUE(loaded) << "the UI of window " << id << " never loaded";
        if (const app::Win* w = app::FindWin(id); loaded && w)
            Watch(id, w->view.get());
        return loaded ? id : 0;
    }

    static ICoreWebView2* ViewOf(int window)
    {
        const app::Win* w = app::FindWin(window);
        return w ? w->view.get() : nullptr;
    }
    // A script's value in the window's UI page, run by the engine.
    static json Ui(int window, const std::string& script) { return zt::ScriptValueIn(ViewOf(window), script); }

    // The reply the page got for request `id`, waiting for it; null when
    // none came.
    static json ReplyTo(int window, int id)
    {
        json reply;
        zt::PumpUntil(
            [&]
            {
                reply = Ui(window, "reply(" + std::to_string(id) + ")");
                return !reply.is_null();
            },
            std::chrono::seconds(20));
        return reply;
    }
    // The data of the events of that name the page got, once at least `n` came.
    static json EventsIn(int window, const std::string& name, std::size_t n = 1)
    {
        json data = json::array();
        zt::PumpUntil(
            [&]
            {
                data = Ui(window, "events(" + json(name).dump() + ")");
                return data.size() >= n;
            },
            std::chrono::seconds(20));
        return data;
    }

    // Records the UI view's navigation events from now on, with what the
    // program's handlers (installed first) decided.
    static void Watch(int window, ICoreWebView2* view)
    {
        EventRegistrationToken token{};
        auto record = [window](std::vector<Seen> Watched::*list)
        {
            return app::Handler<ICoreWebView2NavigationStartingEventHandler>(
                [window, list](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args)
                {
                    wchar_t* uri = nullptr;
                    args->get_Uri(&uri);
                    BOOL cancel = FALSE;
                    args->get_Cancel(&cancel);
                    (Of(window).*list).push_back({app::Take(uri), cancel != FALSE});
                    return S_OK;
                });
        };
        view->add_NavigationStarting(record(&Watched::starting), &token);
        view->add_FrameNavigationStarting(record(&Watched::frames), &token);
        view->add_NavigationCompleted(app::Handler<ICoreWebView2NavigationCompletedEventHandler>(
                                          [window](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*)
                                          {
                                              ++Of(window).completed;
                                              return S_OK;
                                          }),
                                      &token);
    }
};

// The frame navigations a window's UI view raised, for messages.
std::string Frames(int window)
{
    std::string out;
    for (const auto& f : EngineUiView::Of(window).frames)
        out += f.uri + (f.cancelled ? " (refused) " : " ");
    return out;
}

TEST_F(EngineUiView, TheShippedUiLoadsAndTalksToTheBridge)
{
    // The program's own ui folder, copied beside the test program.
    wchar_t exe[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    app::g_exeDir = std::filesystem::path(exe).parent_path();
    ASSERT_TRUE(std::filesystem::exists(app::g_exeDir / L"ui" / L"index.html"));

    const int win = OpenUi();
    ASSERT_NE(win, 0);
    EXPECT_EQ(Ui(win, "location.href"), kStart);
    EXPECT_EQ(Ui(win, "document.title"), "ZELT Browser");
    // The shipped page sends nothing itself: the test's script in it does.
    ASSERT_EQ(Ui(win, "window.got = []; chrome.webview.addEventListener('message', e => got.push(e.data));"
                      "chrome.webview.postMessage(JSON.stringify({id: 1, cmd: 'app.hello'})); 1"),
              1);
    EXPECT_TRUE(zt::PumpUntil([&] { return Ui(win, "got.length") == 1; })) << "no reply reached the page";
    EXPECT_EQ(Ui(win, "got"), json::array({R"({"id":1,"ok":true,"result":{}})"}));
}

TEST_F(EngineUiView, EachWellFormedRequestIsAnsweredOnceAndTheRestDropped)
{
    // The UI's first request, sent while its page is still loading.
    UseUi("<script>ask(1000, 'app.hello')</script>");
    const int win = OpenUi();
    ASSERT_NE(win, 0);
    const std::string w = std::to_string(win);
    // Texts as the page posts them, and the exact text of the reply the page
    // must get (empty: none).
    struct Case
    {
        std::string post, reply;
    };
    const Case cases[] = {
        {R"({"id":7,"cmd":"app.hello"})", R"({"id":7,"ok":true,"result":{}})"},
        {R"({"id":-3,"cmd":"app.hello"})", R"({"id":-3,"ok":true,"result":{}})"},
        {R"({"id":8,"cmd":"no.such"})", R"({"error":"알 수 없는 명령","id":8,"ok":false})"},
        {R"({"id":9})", R"({"error":"알 수 없는 명령","id":9,"ok":false})"},
        {R"({"id":10,"cmd":"app.hello","args":[]})", R"({"error":"args 형식 오류","id":10,"ok":false})"},
        {R"({"id":11,"cmd":"app.hello","args":null})", R"({"id":11,"ok":true,"result":{}})"},
        {R"({"id":12,"cmd":"window.frame","args":{}})", R"({"error":"custom 없음","id":12,"ok":false})"},
        {R"({"id":13,"cmd":"window.list"})",
         R"({"id":13,"ok":true,"result":{"windows":[{"current":true,"id":)" + w + R"(,"title":"창 )" + w + R"("}]}})"},
        {R"({"id":14,"cmd":"store.set","args":{"name":"greeting","value":"안녕 😀 \"q\""}})",
         R"({"id":14,"ok":true,"result":{}})"},
        {R"({"id":15,"cmd":"store.get","args":{"name":"greeting"}})",
         R"({"id":15,"ok":true,"result":{"value":"안녕 😀 \"q\""}})"},
        {R"({"id":16,"cmd":"store.set","args":{"name":"Bad Name","value":"x"}})",
         R"({"error":"name 형식 오류","id":16,"ok":false})"},
        // Malformed: no answer at all.
        {"not json", ""},
        {R"({"id":"17","cmd":"app.hello"})", ""},
        {R"({"id":17.5,"cmd":"app.hello"})", ""},
        {R"({"id":18,"cmd":"app.hello"} trailing)", ""},
        {R"([{"id":19,"cmd":"app.hello"}])", ""},
    };
    json expected = json::array({R"({"id":1000,"ok":true,"result":{}})"});
    for (const auto& c : cases)
    {
        ASSERT_EQ(Ui(win, "post(" + json(c.post).dump() + "); 1"), 1) << c.post;
        if (!c.reply.empty())
            expected.push_back(c.reply);
    }
    // A structured value instead of a string is no request either.
    ASSERT_EQ(Ui(win, "post({id: 20, cmd: 'app.hello'}); 1"), 1);
    // The last request's reply comes after every earlier one's.
    ASSERT_EQ(Ui(win, "ask(99, 'app.hello'); 1"), 1);
    ASSERT_FALSE(ReplyTo(win, 99).is_null()) << "the page never got the last reply";
    expected.push_back(R"({"id":99,"ok":true,"result":{}})");
    EXPECT_EQ(Ui(win, "got"), expected) << "the page got exactly these texts, in order";
    EXPECT_EQ(Ui(win, "got.every(t => typeof t === 'string')"), true) << "replies are posted as strings";

    ASSERT_EQ(Ui(win, "ask(21, 'app.info'); 1"), 1);
    const json reply = ReplyTo(win, 21);
    ASSERT_EQ(reply.value("ok", false), true) << reply.dump();
    EXPECT_EQ(reply["result"]["platform"], "windows");
    EXPECT_EQ(reply["result"]["version"], "0.1.0-native");
    EXPECT_EQ(reply["result"]["adopt"], json::array());
}

TEST_F(EngineUiView, ThePageGetsTheEventsTheProgramPushes)
{
    zt::Site site({{"/tab", [](const zt::HttpRequest&) { return zt::Html("<title>A tab</title>"); }}});
    UseUi("");
    const int first = OpenUi();
    const int second = OpenUi();
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);

    // A setting stored by one window is announced to every other.
    ASSERT_EQ(Ui(first, "ask(1, 'store.set', {name: 'theme', value: 'dark'}); 1"), 1);
    EXPECT_EQ(ReplyTo(first, 1).value("ok", false), true);
    EXPECT_EQ(EventsIn(second, "store.changed"), json::array({{{"name", "theme"}}}));
    ASSERT_EQ(Ui(first, "ask(2, 'app.hello'); 1"), 1);
    ASSERT_FALSE(ReplyTo(first, 2).is_null());
    EXPECT_EQ(Ui(first, "events('store.changed')"), json::array()) << "not to the window that stored it";

    // The window's own state.
    ASSERT_EQ(Ui(first, "ask(3, 'window.maximize'); 1"), 1);
    EXPECT_EQ(ReplyTo(first, 3).value("ok", false), true);
    EXPECT_EQ(EventsIn(first, "window.state"), json::array({{{"maximized", true}}}));
    EXPECT_TRUE(IsZoomed(app::WindowHwnd(first)));

    // A tab the page asked for, and the tab engine's events about it.
    ASSERT_EQ(Ui(second, "ask(4, 'tab.create', {url: " + json(site.Url("/tab")).dump() + "}); 1"), 1);
    const json made = ReplyTo(second, 4);
    ASSERT_EQ(made.value("ok", false), true) << made.dump();
    const std::string tab = made["result"]["tabId"];
    EXPECT_NE(app::tb::FindTab(tab), nullptr) << "the program made the tab";
    json states;
    const bool shown = zt::PumpUntil(
        [&]
        {
            states = Ui(second, "events('tab.state').filter(s => s.title === 'A tab' && !s.loading)");
            return !states.empty();
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(shown) << "the page never heard the tab loaded: " << Ui(second, "events('tab.state')").dump();
    EXPECT_EQ(states[0]["tabId"], tab);
    EXPECT_EQ(states[0]["url"], site.Url("/tab"));
    EXPECT_EQ(Ui(second, "parsed().filter(m => 'ok' in m).map(m => m.id)"), json::array({4}))
        << "each reply reaches the window that asked, and only that one";

    // The primary window closes: the next one is told it is primary now.
    EXPECT_EQ(Ui(second, "events('app.primary')"), json::array());
    DestroyWindow(app::WindowHwnd(first));
    EXPECT_EQ(EventsIn(second, "app.primary"), json::array({json::object()}));
}

TEST_F(EngineUiView, FramesOfOtherOriginsCannotReachTheBridge)
{
    zt::Site site({{"/frame", [](const zt::HttpRequest&)
                    { return zt::Html("<script>parent.postMessage('site frame loaded', '*')</script>"); }}});
    // HTTPS: a plain address in a page of the UI's secure origin would be
    // refused by the engine itself, before the program could decide.
    const int front = zt::HttpsFront(site.Port());
    ASSERT_NE(front, 0) << "the run's loopback HTTPS server is up";
    const std::string frameUrl = "https://site.test:" + std::to_string(front) + "/frame";
    // What a frame of another origin tries: the UI's bridge through its
    // parent, and a request through its own document's bridge object.
    const std::string attempt =
        "let parentBridge = 'reached';"
        "try { parent.chrome.webview.postMessage('x'); } catch (e) { parentBridge = 'refused'; }"
        "const has = typeof chrome === 'object' && typeof chrome.webview.postMessage === 'function';"
        "parent.postMessage({has, parentBridge, origin}, '*');"
        "if (has) chrome.webview.postMessage(JSON.stringify({id: 501, cmd: 't.seen', args: {from: 'frame'}}));";
    // The UI adds two frames: one of a loopback site, and one whose document
    // runs at once under an origin of its own (a data: address).
    UseUi("<script>window.reports = []; addEventListener('message', e => reports.push(e.data));"
          "window.addFrames = () => {"
          "  const site = document.createElement('iframe'); site.src = " +
          json(frameUrl).dump() +
          "; document.body.append(site);"
          "  const own = document.createElement('iframe');"
          "  own.src = 'data:text/html,' + encodeURIComponent(" +
          InScript(json("<script>" + attempt + "</script>").dump()) +
          "); document.body.append(own);"
          "};</script>");
    const int win = OpenUi();
    ASSERT_NE(win, 0);
    ASSERT_EQ(Ui(win, "addFrames(); 1"), 1);

    ASSERT_TRUE(zt::PumpUntil([&] { return Ui(win, "reports.length") >= 1; }))
        << "the data: frame never ran; frames started: " << Frames(win);
    const json report = Ui(win, "reports[0]");
    EXPECT_EQ(report["has"], true) << "the frame had a bridge object to post with: " << report.dump();
    EXPECT_EQ(report["parentBridge"], "refused") << "the UI's own bridge is out of the frame's reach";
    EXPECT_EQ(report["origin"], "null");

    // Anything the frame sent has been taken in before this request's reply.
    ASSERT_EQ(Ui(win, "ask(502, 't.seen', {from: 'top'}); 1"), 1);
    ASSERT_FALSE(ReplyTo(win, 502).is_null());
    EXPECT_EQ(Reached(), std::vector<json>({{{"from", "top"}}})) << "only the UI document's request was run";
    EXPECT_TRUE(Ui(win, "reply(501)").is_null());

    const auto& frames = Of(win).frames;
    const auto siteFrame = std::find_if(frames.begin(), frames.end(), [&](const Seen& f) { return f.uri == frameUrl; });
    ASSERT_NE(siteFrame, frames.end()) << "the site's frame never started";
    EXPECT_TRUE(siteFrame->cancelled) << "the program refused the site's frame";
    EXPECT_EQ(Ui(win, "reports.length"), 1) << "the site's frame never loaded: " << Ui(win, "reports").dump();
    EXPECT_TRUE(site.Seen("/frame").empty()) << "the site's frame was refused before its request left";
}

TEST_F(EngineUiView, NavigationsAwayFromTheUiOriginAreRefused)
{
    zt::Site site({{"/away", [](const zt::HttpRequest&) { return zt::Html("<title>Away</title>"); }}});
    UseUi("<a id=out href=\"" + site.Url("/away?by=link") + "\">away</a>");
    const int win = OpenUi();
    ASSERT_NE(win, 0);
    ASSERT_EQ(Ui(win, "window.marker = 'first document'; ask(1, 'tab.create', {}); 1"), 1);
    const json made = ReplyTo(win, 1);
    ASSERT_EQ(made.value("ok", false), true) << made.dump();
    const std::string tab = made["result"]["tabId"];

    struct Case
    {
        const char* name;
        std::function<void()> start;
        std::string uri;
    };
    const Case cases[] = {
        {"the page sets its location",
         [&] { Ui(win, "location.href = " + json(site.Url("/away?by=location")).dump() + "; 1"); },
         site.Url("/away?by=location")},
        {"the user follows a link", [&] { Ui(win, "document.getElementById('out').click(); 1"); },
         site.Url("/away?by=link")},
        {"the view is told to navigate", [&] { ViewOf(win)->Navigate(app::W(site.Url("/away?by=program")).c_str()); },
         site.Url("/away?by=program")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Watched& seen = Of(win);
        const std::size_t from = seen.starting.size();
        const int completed = seen.completed;
        c.start();
        ASSERT_TRUE(zt::PumpUntil([&] { return seen.completed > completed; }, std::chrono::seconds(20)))
            << "the navigation never ended";
        ASSERT_EQ(seen.starting.size(), from + 1);
        EXPECT_EQ(seen.starting[from].uri, c.uri);
        EXPECT_TRUE(seen.starting[from].cancelled) << "the program refused it";
        EXPECT_EQ(Ui(win, "location.href"), kStart) << "the page stayed on the UI origin";
        EXPECT_EQ(Ui(win, "window.marker"), "first document") << "in the same document";
    }
    EXPECT_TRUE(site.Seen("/away").empty()) << "no request left for the other origin";
    EXPECT_NE(app::tb::FindTab(tab), nullptr) << "a refused navigation is no reload of the UI";

    // The UI moving within its own document (its own routes) is no reload
    // either: the tabs stay and replies still reach the page.
    ASSERT_EQ(Ui(win, "history.pushState({}, '', 'settings'); location.hash = 'keys'; ask(2, 'app.hello'); 1"), 1);
    EXPECT_FALSE(ReplyTo(win, 2).is_null()) << "the page still gets its replies";
    EXPECT_EQ(Ui(win, "location.href"), std::string(app::kUiOrigin) + "settings#keys");
    EXPECT_NE(app::tb::FindTab(tab), nullptr) << "the UI's own routes are no reload";
    ASSERT_EQ(Ui(win, "history.replaceState({}, '', 'index.html'); 1"), 1);

    // The UI reloading itself is allowed, and takes the window's tabs along.
    const int completed = Of(win).completed;
    ASSERT_EQ(Ui(win, "location.reload(); 1"), 1);
    ASSERT_TRUE(zt::PumpUntil([&] { return Of(win).completed > completed; }, std::chrono::seconds(20)));
    EXPECT_EQ(Of(win).starting.back().uri, kStart);
    EXPECT_FALSE(Of(win).starting.back().cancelled);
    EXPECT_EQ(Ui(win, "typeof window.marker"), "undefined") << "a new document";
    EXPECT_EQ(app::tb::FindTabAny(tab), nullptr) << "the reload removed the window's tabs";
    ASSERT_EQ(Ui(win, "ask(3, 'app.hello'); 1"), 1);
    EXPECT_FALSE(ReplyTo(win, 3).is_null()) << "the reloaded page talks to the bridge";
}

} // namespace
