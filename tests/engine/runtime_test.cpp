// The stand-in runtime in engine mode, driven directly (no system code): real
// pages served from loopback raise the WebView2 navigation sequence, scripts
// run in the page and answer as JSON text, document-created scripts run
// before the page's own, DevTools calls and events are the engine's own,
// CapturePreview writes a picture of what the page shows, and profiles keep
// their storage apart.
#include <gtest/gtest.h>

#include "support/engine_suite.h"
#include "support/engine_view.h"
#include "support/picture.h"
#include "support/pump.h"
#include "support/reply_server.h"
#include "support/tls_front.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace
{

using json = nlohmann::json;

using zt::HtmlPage;

// The site every test uses: each path a page of its own.
zt::HttpResponse Site(const zt::HttpRequest& q)
{
    // The query plays no part in the routing, so "/first?third" shows the first page while the
    // server still counts it under its own target. Tests use this to get fresh addresses for the
    // same content.
    const std::string path = q.target.substr(0, q.target.find('?'));
    if (path == "/first")
        return HtmlPage(
            "<html><head><title>First page</title></head><body>"
            "<a id=next href=\"/second\">next</a><a id=blocked href=\"/blocked-by-link\">no</a></body></html>");
    if (path == "/second")
        return HtmlPage("<title>Second page</title><p>two</p>");
    // The target is relative, so the redirect stays on the host that was asked.
    if (path == "/redirect")
    {
        zt::HttpResponse r = HtmlPage("moved", 302);
        r.headers.push_back({"Location", "/second"});
        return r;
    }
    // The page reports through its own title whether a global was there when its first script ran.
    if (path == "/early")
        return HtmlPage("<title>x</title><script>document.title = typeof window.earlyMark === 'string' ? "
                        "'seen ' + window.earlyMark : 'missed';</script>");
    if (path == "/untitled")
        return HtmlPage("<p>no title</p>");
    if (path == "/retitled")
        return HtmlPage("<title>Before</title><button id=b onclick=\"document.title='After'\">t</button>");
    // The background is #00c000, that is 0, 192, 0 in decimal, the colour the capture test expects
    // in the lower half.
    if (path == "/quarters") // red and blue above, green below, fixed to the viewport
        return HtmlPage("<title>Quarters</title><style>html, body { margin: 0; height: 100%; background: #00c000 }"
                        "div { position: fixed; width: 50vw; height: 50vh; top: 0 }"
                        "#red { left: 0; background: #ff0000 } #blue { right: 0; background: #0000ff }</style>"
                        "<div id=red></div><div id=blue></div>");
    if (path == "/refresh") // moves on by itself while it loads
        return HtmlPage("<title>Refresh</title><meta http-equiv=\"refresh\" content=\"0;url=/second?refreshed\">"
                        "<p>moving on</p>");
    // Whole paragraphs are added until the length reaches 1000000, so the page ends slightly above
    // that.
    if (path == "/big") // about 1 MB, as a long article
    {
        std::string html = "<title>Big</title>";
        while (html.size() < 1000000)
            html += "<p>A paragraph with words enough to fill a line of the page, and a <a href=/x>link</a>.</p>";
        return HtmlPage(html);
    }
    if (path == "/leave") // asks to stay once the user has touched it
        return HtmlPage("<title>Leave</title><p>leave</p><script>addEventListener('beforeunload', e => { "
                        "e.preventDefault(); e.returnValue = 'stay'; });</script>");
    // The attachment header makes the browser download the answer instead of showing it. Both
    // paths send 5000 bytes and differ only in sendLength.
    if (path == "/sized" || path == "/unsized") // a download, its length told or not
    {
        zt::HttpResponse r;
        r.headers = {{"Content-Type", "application/octet-stream"},
                     {"Content-Disposition", "attachment; filename=\"file.bin\""}};
        r.body = std::string(5000, 'x');
        r.sendLength = path == "/sized";
        return r;
    }
    // The backslash is escaped in C++, so the page's script receives the escape and builds the
    // lone surrogate itself. The bytes sent over the network stay plain ASCII.
    if (path == "/halftitle")
        return HtmlPage("<title>x</title><script>document.title = 't\\udc00';</script>");
    return HtmlPage("<title>Not found</title>", 404);
}

// The tests share this site and the "main" profile. They act through the suite's page_, whose
// event list records what the view raised as lines of text, so most tests note the list's length
// first and compare what came after.
class Engine : public zt::EngineSuite<Engine>
{
  public:
    static constexpr auto Serve = &Site;
    static constexpr const char* kProfile = "main";

  protected:
    // Takes the whole target with its query: "/second?stay" and "/second" are counted apart.
    static int Seen(const std::string& path) { return server_->seenCount(path); }
};

// Decimal text, as the ids stand in the recorded event lines.
std::string Id(UINT64 id)
{
    return std::to_string(id);
}

TEST_F(Engine, ProgramNavigationRaisesTheSequenceFromTheRealPage)
{
    auto& p = *page_;
    // The list may already hold events from before this test's navigation, so only those from this
    // index on are compared.
    const size_t from = p.events.size();
    const auto end = p.Navigate(Url("/first"));
    ASSERT_TRUE(end.done);
    const std::string id = Id(end.id);
    // The id comes from the completion, so the comparison also proves that start, content and
    // completion carry the same one. As whole lists are compared, an extra event or a changed
    // order fails too.
    const std::vector<std::string> expected = {
        "NavigationStarting " + id + " " + Url("/first") + " user=1 redirected=0",
        "SourceChanged new=1",
        "ContentLoading " + id + " error=0",
        "HistoryChanged",
        "DocumentTitleChanged First page",
        "DOMContentLoaded",
        "NavigationCompleted " + id + " ok=1 status=200 error=0",
    };
    EXPECT_EQ(p.EventsSince(from), expected);
    EXPECT_EQ(p.Source(), Url("/first"));
    EXPECT_EQ(p.Title(), "First page");
    const auto seen = server_->seen();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().headers.at("host"), "site.test:" + std::to_string(server_->port()))
        << "the page's own host name reached the loopback server";
    // Starts as TRUE so that a getter that left it untouched would fail the check. The link test
    // starts its flags at FALSE for the same reason.
    BOOL back = TRUE;
    p.view->get_CanGoBack(&back);
    EXPECT_FALSE(back) << "the first page of a new view has nothing behind it";
}

TEST_F(Engine, LinkClickIsANavigationOfThePageWithItsOwnId)
{
    auto& p = *page_;
    const auto first = p.Navigate(Url("/first"));
    ASSERT_TRUE(first.ok);
    const size_t from = p.events.size();
    // The click is made inside the action, so the completion waited for is the one this click
    // causes.
    const auto second = p.NextCompleted([&] { p.Script("document.getElementById('next').click()"); });
    ASSERT_TRUE(second.done);
    EXPECT_TRUE(second.ok);
    EXPECT_NE(second.id, first.id);
    const auto events = p.EventsSince(from);
    ASSERT_FALSE(events.empty());
    // A click made by script is no gesture of the user, hence user=0, whereas the program's own
    // Navigate is reported with user=1.
    EXPECT_EQ(events.front(), "NavigationStarting " + Id(second.id) + " " + Url("/second") + " user=0 redirected=0");
    EXPECT_EQ(p.Source(), Url("/second"));
    EXPECT_EQ(p.Title(), "Second page");

    BOOL back = FALSE;
    p.view->get_CanGoBack(&back);
    ASSERT_TRUE(back);
    // Going back is awaited like any other navigation; only after it is there an entry to go
    // forward to.
    const auto returned = p.NextCompleted([&] { p.view->GoBack(); });
    EXPECT_TRUE(returned.ok);
    EXPECT_EQ(p.Source(), Url("/first"));
    BOOL forward = FALSE;
    p.view->get_CanGoForward(&forward);
    EXPECT_TRUE(forward);
}

TEST_F(Engine, RedirectAsksAgainUnderTheSameId)
{
    auto& p = *page_;
    const size_t from = p.events.size();
    const auto end = p.Navigate(Url("/redirect"));
    ASSERT_TRUE(end.done);
    EXPECT_TRUE(end.ok);
    EXPECT_EQ(end.http, 200) << "the status of the page the redirect led to";
    const auto events = p.EventsSince(from);
    ASSERT_GE(events.size(), 2u);
    // The two starts stand directly one after the other, since the redirect's own answer is never
    // loaded as content. Both carry the id of the single completion.
    EXPECT_EQ(events[0], "NavigationStarting " + Id(end.id) + " " + Url("/redirect") + " user=1 redirected=0");
    EXPECT_EQ(events[1], "NavigationStarting " + Id(end.id) + " " + Url("/second") + " user=1 redirected=1");
    EXPECT_EQ(p.Source(), Url("/second"));
}

TEST_F(Engine, CancelInNavigationStartingKeepsTheRequestFromTheServer)
{
    auto& p = *page_;
    // The first page has to be shown before cancelling is switched on, as it holds the link
    // clicked below.
    ASSERT_TRUE(p.Navigate(Url("/first")).ok);
    // One fragment covers both "/blocked-by-program" and "/blocked-by-link".
    p.cancelContaining = {"/blocked"};

    // A cancelled navigation still completes: it is done but not ok, and the error tells why.
    const auto program = p.Navigate(Url("/blocked-by-program"));
    ASSERT_TRUE(program.done);
    EXPECT_FALSE(program.ok);
    EXPECT_EQ(program.error, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);

    const auto link = p.NextCompleted([&] { p.Script("document.getElementById('blocked').click()"); });
    ASSERT_TRUE(link.done);
    EXPECT_FALSE(link.ok);
    EXPECT_EQ(link.error, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);

    // The page is still the first one, and it still runs.
    EXPECT_EQ(p.Source(), Url("/first"));
    // Source is the view's account of where it is; this asks the live document as well.
    EXPECT_EQ(p.Script("location.pathname"), "\"/first\"");
    EXPECT_EQ(Seen("/blocked-by-program"), 0) << "a cancelled navigation sends nothing";
    EXPECT_EQ(Seen("/blocked-by-link"), 0) << "a cancelled link sends nothing";
}

TEST_F(Engine, NavigationMethodsRaiseNothingBeforeTheyReturn)
{
    auto& p = *page_;
    // Two entries are needed in the history so that GoBack, the first case below, has somewhere to
    // go.
    ASSERT_TRUE(p.Navigate(Url("/first")).ok);
    ASSERT_TRUE(p.Navigate(Url("/second")).ok);
    struct Case
    {
        const char* name;
        std::function<HRESULT(ICoreWebView2*)> call;
        bool ok; // how the navigation ends
    };
    // Kept in a variable of its own because the case's lambda uses its pointer later, when the
    // loop calls it.
    const std::wstring third = zt::WideOf(Url("/first?third"));
    // The order matters: GoBack leads from the second page to the first, which makes GoForward
    // possible, and the later cases start from wherever the one before ended.
    const Case cases[] = {
        {"GoBack", [](ICoreWebView2* v) { return v->GoBack(); }, true},
        {"GoForward", [](ICoreWebView2* v) { return v->GoForward(); }, true},
        {"Reload", [](ICoreWebView2* v) { return v->Reload(); }, true},
        {"Navigate", [&](ICoreWebView2* v) { return v->Navigate(third.c_str()); }, true},
        {"NavigateToString", [](ICoreWebView2* v) { return v->NavigateToString(L"<title>s</title>"); }, true},
    };
    for (const auto& c : cases)
    {
        const size_t before = p.events.size();
        const auto end = p.NextCompleted(
            [&]
            {
                // The call and the count are made inside the action, with no pumping between them,
                // so an event raised during the call itself would show as a longer list.
                EXPECT_EQ(c.call(p.view.get()), S_OK) << c.name;
                EXPECT_EQ(p.events.size(), before) << c.name << " raised an event before it returned";
            });
        ASSERT_TRUE(end.done) << c.name;
        EXPECT_EQ(end.ok, c.ok) << c.name;
        const auto events = p.EventsSince(before);
        ASSERT_FALSE(events.empty()) << c.name;
        // rfind with position 0 can match only at the start of the text, so this tests for a
        // prefix.
        EXPECT_EQ(events.front().rfind("NavigationStarting ", 0), 0u) << c.name << ": " << events.front();
    }

    // Stop from a NavigationStarting handler: the navigation ends cancelled,
    // after Stop returned.
    bool stop = true;
    // Stop is called while an event is being handled, so the list's length is noted directly
    // before and after it. The optional stays empty if the handler never ran, which plain equal
    // numbers would hide.
    size_t atStop = 0;
    std::optional<size_t> afterStop;
    EventRegistrationToken token{};
    ASSERT_EQ(p.view->add_NavigationStarting(app::Handler<ICoreWebView2NavigationStartingEventHandler>(
                                                 [&](ICoreWebView2* v, ICoreWebView2NavigationStartingEventArgs*)
                                                 {
                                                     // The exchange returns true once and false from then
                                                     // on, so only the first navigation start is stopped.
                                                     if (!std::exchange(stop, false))
                                                         return S_OK;
                                                     atStop = p.events.size();
                                                     v->Stop();
                                                     afterStop = p.events.size();
                                                     return S_OK;
                                                 }),
                                             &token),
              S_OK);
    const auto stopped = p.Navigate(Url("/second?stopped"));
    // The handler refers to this test's local variables, so it is taken off the view once the
    // navigation has ended.
    p.view->remove_NavigationStarting(token);
    ASSERT_TRUE(stopped.done);
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.error, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED);
    ASSERT_TRUE(afterStop.has_value()) << "the handler ran";
    EXPECT_EQ(*afterStop, atStop) << "Stop raised an event before it returned";
}

TEST_F(Engine, APageThatNavigatesItselfWhileItLoadsNeverStallsTheView)
{
    auto& p = *page_;
    // The page's own navigation races the runtime's reads of the document
    // it leaves: a loop gives the race its chances.
    for (int round = 0; round < 25; ++round)
    {
        // Each round uses addresses of its own, from "/refresh?0" and "/first?0" up to number 24.
        const std::string tag = std::to_string(round);
        // The plain interface call does not wait, because the state to wait for is the last one,
        // after the page has moved itself, and not the first completion that arrives.
        ASSERT_EQ(p.view->Navigate(zt::WideOf(Url("/refresh?" + tag)).c_str()), S_OK);
        ASSERT_TRUE(zt::PumpUntil(
            [&]
            {
                // The address alone is not enough, since the source changes before the navigation
                // completes; the last event must be a completion too. The round before ended on
                // "/first", so its state cannot satisfy this.
                return p.Source() == Url("/second?refreshed") && !p.events.empty() &&
                       p.events.back().rfind("NavigationCompleted ", 0) == 0;
            }))
            << "round " << round << ": the page never arrived where it moved itself to; last event: "
            << (p.events.empty() ? "" : p.events.back());
        // The real check of the round: a view that had stalled would not bring this ordinary
        // navigation to its end.
        const auto end = p.Navigate(Url("/first?" + tag));
        ASSERT_TRUE(end.done) << "round " << round << ": the view no longer navigates";
        EXPECT_TRUE(end.ok) << "round " << round;
        EXPECT_EQ(p.Source(), Url("/first?" + tag));
    }
}

// A controller made straight from the environment, with nothing but a
// NavigationCompleted handler (no helper of the tests' own view): its first
// navigation runs to completion.
TEST_F(Engine, ABareControllerNavigatesToCompletion)
{
    // STATIC is a window class of the system, so the parent needs no registration or window
    // procedure.
    const HWND parent = CreateWindowExW(0, L"STATIC", L"bare", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 480,
                                        nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    app::Ptr<ICoreWebView2Controller> controller;
    // Separate from the controller, so that a failed creation also ends the wait; the empty
    // controller then fails the next assertion.
    bool made = false;
    ASSERT_EQ(env_->get()->CreateCoreWebView2Controller(
                  parent, app::Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                              [&](HRESULT hr, ICoreWebView2Controller* c)
                              {
                                  made = true;
                                  // The pointer is only lent for the callback, so keeping the
                                  // controller takes a reference of its own.
                                  if (SUCCEEDED(hr))
                                      controller = app::Ptr<ICoreWebView2Controller>::Share(c);
                                  return S_OK;
                              })),
              S_OK);
    ASSERT_TRUE(zt::PumpUntil([&] { return made; }));
    ASSERT_TRUE(controller);
    app::Ptr<ICoreWebView2> view;
    ASSERT_EQ(controller->get_CoreWebView2(view.put()), S_OK);
    // Empty means that no completion came; a value tells how the navigation ended.
    std::optional<BOOL> ok;
    EventRegistrationToken token{};
    view->add_NavigationCompleted(app::Handler<ICoreWebView2NavigationCompletedEventHandler>(
                                      [&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* a)
                                      {
                                          BOOL success = FALSE;
                                          a->get_IsSuccess(&success);
                                          ok = success;
                                          return S_OK;
                                      }),
                                  &token);
    // The suite's view loads the same page first. If the page or the server were at fault, the
    // test would stop here and not blame the bare controller.
    ASSERT_TRUE(page_->Navigate(Url("/big")).ok);
    ASSERT_EQ(view->Navigate(zt::WideOf(Url("/big")).c_str()), S_OK);
    EXPECT_TRUE(zt::PumpUntil([&] { return ok.has_value(); })) << "the bare controller's navigation never completed";
    // value_or turns a missing completion into a failed check instead of reading an empty
    // optional.
    EXPECT_EQ(ok.value_or(FALSE), TRUE);
    // The controller is closed while its parent window still exists.
    controller->Close();
    DestroyWindow(parent);
}

// The program navigates away from a page that asks to stay. The leave-page
// dialog comes first (the request waits for it), the user's answer decides,
// and whatever is announced ends: a navigation the user stayed against never
// makes its request, and every NavigationStarting gets its
// NavigationCompleted, so the view goes on navigating.
TEST_F(Engine, LeavingAPageThatAsksToStayFollowsTheUsersAnswer)
{
    auto& p = *page_;
    app::Ptr<ICoreWebView2Settings> settings;
    ASSERT_EQ(p.view->get_Settings(settings.put()), S_OK);
    // With the built-in dialogs switched off, the view raises ScriptDialogOpening and the handler
    // below gives the user's answer.
    ASSERT_EQ(settings->put_AreDefaultScriptDialogsEnabled(FALSE), S_OK);
    bool accept = false;
    EventRegistrationToken token{};
    ASSERT_EQ(p.view->add_ScriptDialogOpening(app::Handler<ICoreWebView2ScriptDialogOpeningEventHandler>(
                                                  [&](ICoreWebView2*, ICoreWebView2ScriptDialogOpeningEventArgs* a)
                                                  {
                                                      COREWEBVIEW2_SCRIPT_DIALOG_KIND kind{};
                                                      a->get_Kind(&kind);
                                                      // The dialog goes into the same list as the view's
                                                      // events, so one index separates the dialogs and the
                                                      // navigations of each part.
                                                      p.events.push_back("ScriptDialogOpening " + std::to_string(kind));
                                                      // A leave-page dialog that is not accepted counts as
                                                      // the choice to stay.
                                                      if (accept)
                                                          a->Accept();
                                                      return S_OK;
                                                  }),
                                              &token),
              S_OK);
    // Counts the starts whose address contains `path`, beginning at a noted index.
    const auto started = [&](size_t from, const std::string& path)
    {
        int n = 0;
        for (const auto& e : p.EventsSince(from))
            n += e.rfind("NavigationStarting ", 0) == 0 && e.find(path) != std::string::npos ? 1 : 0;
        return n;
    };
    const auto dialogs = [&](size_t from)
    {
        // 3 is the value of COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD, so alerts or prompts
        // would not be counted.
        return std::count_if(p.events.begin() + static_cast<std::ptrdiff_t>(from), p.events.end(),
                             [](const std::string& e) { return e == "ScriptDialogOpening 3"; });
    };

    ASSERT_TRUE(p.Navigate(Url("/leave")).ok);
    // A click made by script would not count as the user's, and the engine asks before leaving
    // only after real interaction with the page.
    ASSERT_TRUE(zt::RealClick(p.view.get(), 20, 20)) << "the page needs the user's touch to ask";

    // Stay: the page stays, its server never sees the other page.
    const size_t stayFrom = p.events.size();
    // Called without the helper that waits for a completion: the dialog is what must come, whether
    // or not this navigation was announced.
    ASSERT_EQ(p.view->Navigate(zt::WideOf(Url("/second?stay")).c_str()), S_OK);
    ASSERT_TRUE(zt::PumpUntil([&] { return dialogs(stayFrom) == 1; })) << "no leave-page dialog";
    // The page still runs and is the same page.
    EXPECT_EQ(p.Script("location.pathname"), "\"/leave\"");

    // Leave: the dialog again, then the navigation.
    accept = true;
    const size_t leaveFrom = p.events.size();
    // The same page is left again, now with acceptance, so a normal completion can be awaited.
    const auto left = p.Navigate(Url("/second?leave"));
    ASSERT_TRUE(left.done);
    EXPECT_TRUE(left.ok);
    EXPECT_EQ(dialogs(leaveFrom), 1);
    EXPECT_EQ(p.Source(), Url("/second?leave"));
    EXPECT_EQ(Seen("/second?stay"), 0) << "the navigation the user stayed against made no request";
    // Whatever the stayed navigation announced has ended.
    int starts = 0, ends = 0;
    // Counts from before the refused navigation to the end of the accepted one. If the refused one
    // was announced, its completion must be in this span as well.
    for (const auto& e : p.EventsSince(stayFrom))
    {
        // A redirect announces itself under the id it already has and gets no completion of its
        // own, so it is left out of the starts.
        starts += e.rfind("NavigationStarting ", 0) == 0 && e.find("redirected=1") == std::string::npos ? 1 : 0;
        ends += e.rfind("NavigationCompleted ", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(starts, ends) << "a navigation was announced and never ended";
    EXPECT_EQ(started(leaveFrom, "/second?leave"), 1);
    p.view->remove_ScriptDialogOpening(token);
}

TEST_F(Engine, HttpErrorStatusIsAFailedNavigationWithItsStatus)
{
    auto& p = *page_;
    const auto end = p.Navigate(Url("/missing"));
    ASSERT_TRUE(end.done);
    // The navigation is done but not ok: a 404 counts as a failure even though a page arrived and
    // is displayed.
    EXPECT_FALSE(end.ok);
    EXPECT_EQ(end.http, 404);
    EXPECT_EQ(p.Title(), "Not found") << "the server's page is shown";
}

TEST_F(Engine, UntitledPageIsTitledByItsAddress)
{
    auto& p = *page_;
    ASSERT_TRUE(p.Navigate(Url("/untitled")).ok);
    // With no title element the view reports the full address as the title.
    EXPECT_EQ(p.Title(), Url("/untitled"));
}

TEST_F(Engine, TitleSetAfterTheLoadIsATitleChange)
{
    auto& p = *page_;
    ASSERT_TRUE(p.Navigate(Url("/retitled")).ok);
    ASSERT_EQ(p.Title(), "Before");
    const size_t from = p.events.size();
    // The document has its new title as soon as the click returns, but the view's event comes
    // later through the message loop. That is why the script's answer is compared at once and the
    // event is pumped for.
    ASSERT_EQ(p.Script("document.getElementById('b').click(); document.title"), "\"After\"");
    const auto changed = [&]
    { return std::find(p.events.begin() + from, p.events.end(), "DocumentTitleChanged After") != p.events.end(); };
    EXPECT_TRUE(zt::PumpUntil(changed)) << "DocumentTitleChanged is raised with the new title";
    EXPECT_EQ(p.Title(), "After");
}

TEST_F(Engine, AHalfCharacterInAnEngineStringNeverStallsTheView)
{
    auto& p = *page_;
    // Completion is the main point here: the title has to pass through the engine's messages
    // before the view can report it.
    const auto end = p.Navigate(Url("/halftitle"));
    ASSERT_TRUE(end.done) << "the navigation ends although the title holds a lone surrogate";
    EXPECT_TRUE(end.ok);
    // Those three bytes are U+FFFD in UTF-8, following the intact "t".
    EXPECT_EQ(p.Title(), "t\xEF\xBF\xBD") << "the lone half arrives as U+FFFD";
    // Script results are the engine's JSON text, handed on unchanged: the
    // lone half stays the escape the engine wrote.
    EXPECT_EQ(p.Script("'a\\ud800' + 'b'"), "\"a\\ud800b\"") << "a script's answer with a half arrives as it is";
    // The parsed answer is U+1F600 in UTF-8, four bytes, so two matching halves are joined and not
    // replaced one by one. Parsing is told not to throw, so an unreadable answer only fails the
    // comparison.
    EXPECT_EQ(json::parse(p.Script("'\\ud83d\\ude00'"), nullptr, false), "\xF0\x9F\x98\x80") << "a whole pair is kept";
}

TEST_F(Engine, ExecuteScriptAnswersWithTheResultAsJsonText)
{
    auto& p = *page_;
    ASSERT_TRUE(p.Navigate(Url("/first")).ok);
    // The answers follow JSON.stringify where it has a text, such as "0" for -0, and are "null"
    // where there is none: undefined, an exception, an object that contains itself, a function.
    // The order matters in one place: `kept` is declared by one script and read by the next, as
    // both run in the page's global scope.
    const std::pair<const char*, const char*> cases[] = {
        {"1 + 2", "3"},
        {"'say \"hi\"'", "\"say \\\"hi\\\"\""},
        {"({a: 1, b: [true, null, 'x']})", "{\"a\":1,\"b\":[true,null,\"x\"]}"},
        {"undefined", "null"},
        {"throw new Error('no')", "null"},
        {"(() => { const o = {}; o.self = o; return o; })()", "null"},
        {"NaN", "null"},
        {"-0", "0"},
        {"document.title", "\"First page\""},
        {"var kept = 5; kept * 2", "10"},
        {"kept", "5"},
        {"(function () {})", "null"},
    };
    for (const auto& [script, expected] : cases)
        EXPECT_EQ(p.Script(script), expected) << script;
}

TEST_F(Engine, ExecuteScriptCompletionsArriveInCallOrder)
{
    auto& p = *page_;
    ASSERT_TRUE(p.Navigate(Url("/first")).ok);
    std::vector<std::string> answers;
    // An object's answer takes the engine two steps, a number's one.
    const char* scripts[] = {"({n: 1})", "2", "({n: 3})", "4"};
    // All four calls are made before anything is pumped, so they are under way together and a
    // quicker answer would have the chance to overtake a slower one.
    for (const char* s : scripts)
        p.view->ExecuteScript(zt::WideOf(s).c_str(), app::Handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                                         [&](HRESULT, LPCWSTR result)
                                                         {
                                                             answers.push_back(zt::Narrow(result));
                                                             return S_OK;
                                                         }));
    ASSERT_TRUE(zt::PumpUntil([&] { return answers.size() == 4; }));
    EXPECT_EQ(answers, (std::vector<std::string>{"{\"n\":1}", "2", "{\"n\":3}", "4"}));
}

TEST_F(Engine, DocumentCreatedScriptRunsBeforeThePageScripts)
{
    auto& p = *page_;
    // The id that is returned is what the removal below needs.
    const std::string id = p.AddDocumentScript("window.earlyMark = 'early';");
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(p.Navigate(Url("/early")).ok);
    EXPECT_EQ(p.Title(), "seen early") << "the page's first script saw the document-created script's global";

    ASSERT_EQ(p.view->RemoveScriptToExecuteOnDocumentCreated(zt::WideOf(id).c_str()), S_OK);
    // A script is run when a document is created, so the removal shows only in a new document,
    // here loaded under a fresh query.
    ASSERT_TRUE(p.Navigate(Url("/early?again")).ok);
    EXPECT_EQ(p.Title(), "missed") << "a removed script runs no more";
}

TEST_F(Engine, DevToolsCallsAndEventsAreTheEngines)
{
    auto& p = *page_;
    ASSERT_TRUE(p.Navigate(Url("/first")).ok);

    // With returnByValue the number itself is in the answer, under result.result.value.
    const auto [hr, text] = p.DevTools("Runtime.evaluate", R"({"expression":"6 * 7","returnByValue":true})");
    EXPECT_EQ(hr, S_OK);
    const json result = json::parse(text, nullptr, false);
    EXPECT_EQ(result["result"]["value"], 42) << text;

    // An unknown method fails the call and still hands back the engine's error object, whose code
    // -32601 is JSON-RPC's "method not found".
    const auto [bad, error] = p.DevTools("Nothing.here");
    EXPECT_TRUE(FAILED(bad));
    EXPECT_EQ(json::parse(error, nullptr, false).value("code", 0), -32601) << error;

    std::vector<std::string> console, loads;
    // Subscribes to one event and appends its parameters to the caller's vector. The inner handler
    // holds a reference to that vector and not to anything local to `listen`, so it can run after
    // `listen` has returned.
    auto listen = [&](const wchar_t* name, std::vector<std::string>& into)
    {
        app::Ptr<ICoreWebView2DevToolsProtocolEventReceiver> receiver;
        ASSERT_EQ(p.view->GetDevToolsProtocolEventReceiver(name, receiver.put()), S_OK);
        EventRegistrationToken t;
        receiver->add_DevToolsProtocolEventReceived(
            app::Handler<ICoreWebView2DevToolsProtocolEventReceivedEventHandler>(
                [&into](ICoreWebView2*, ICoreWebView2DevToolsProtocolEventReceivedEventArgs* a)
                {
                    // The parameters come as a task-memory string that the receiver has to free
                    // after copying.
                    LPWSTR params = nullptr;
                    a->get_ParameterObjectAsJson(&params);
                    into.push_back(zt::Narrow(params));
                    CoTaskMemFree(params);
                    return S_OK;
                }),
            &t);
    };
    listen(L"Runtime.consoleAPICalled", console);
    listen(L"Page.loadEventFired", loads);
    // Console events are sent only once the Runtime domain is enabled. The receiver is in place
    // before that, and the log line comes after it.
    ASSERT_EQ(p.DevTools("Runtime.enable").first, S_OK);
    p.Script("console.log('from the page')");
    ASSERT_TRUE(zt::PumpUntil([&] { return !console.empty(); }));
    EXPECT_NE(console.front().find("from the page"), std::string::npos) << console.front();

    // The program's session has only what the program enabled: the page's
    // own load events stay the runtime's.
    ASSERT_TRUE(p.Navigate(Url("/second")).ok);
    EXPECT_TRUE(loads.empty()) << "Page events reached a program that never enabled Page";
}

TEST_F(Engine, CapturePreviewWritesThePagesViewportInTheAskedFormat)
{
    auto& p = *page_;
    ASSERT_TRUE(p.Navigate(Url("/quarters")).ok);
    // innerWidth and innerHeight are in CSS pixels while the picture is in device pixels, so both
    // are scaled: 800 at a ratio of 1.5 is 1200.
    const json viewport =
        json::parse(p.Script("[Math.round(innerWidth * devicePixelRatio), Math.round(innerHeight * devicePixelRatio)]"),
                    nullptr, false);
    ASSERT_TRUE(viewport.is_array()) << viewport.dump();
    const int w = viewport[0], h = viewport[1];

    // Each format is recognised by the first bytes every such file has, so a picture in the wrong
    // format fails before it is decoded.
    const struct
    {
        COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format;
        std::string signature;
    } cases[] = {
        {COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG, "\x89PNG\r\n\x1a\n"},
        {COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_JPEG, "\xFF\xD8\xFF"},
    };
    for (const auto& c : cases)
    {
        app::Ptr<IStream> stream;
        // TRUE lets the stream free its memory block when it is released, so the handle fetched
        // below is not freed by hand.
        ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.put()), S_OK);
        // Shared with the handler, so a completion that arrives after a failed assertion still has
        // somewhere to write. E_PENDING stands for "not yet" in the wait below.
        auto done = std::make_shared<HRESULT>(E_PENDING);
        ASSERT_EQ(p.view->CapturePreview(c.format, stream.get(),
                                         app::Handler<ICoreWebView2CapturePreviewCompletedHandler>(
                                             [done](HRESULT hr)
                                             {
                                                 *done = hr;
                                                 return S_OK;
                                             })),
                  S_OK);
        ASSERT_TRUE(zt::PumpUntil([&] { return *done != E_PENDING; })) << "no completion";
        ASSERT_EQ(*done, S_OK);

        HGLOBAL memory = nullptr;
        ASSERT_EQ(GetHGlobalFromStream(stream.get(), &memory), S_OK);
        // The memory block can be larger than what was written to it, so the length is taken from
        // the stream.
        STATSTG stat{};
        ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
        const char* start = static_cast<const char*>(GlobalLock(memory));
        // The bytes are copied while the block is locked; the pointer is not used after the
        // unlock.
        const std::string bytes(start, static_cast<std::size_t>(stat.cbSize.QuadPart));
        GlobalUnlock(memory);
        EXPECT_EQ(bytes.substr(0, c.signature.size()), c.signature) << "format " << c.format;

        const auto picture = zt::Decode(bytes);
        ASSERT_TRUE(picture) << "format " << c.format << ": " << bytes.size() << " bytes that do not decode";
        EXPECT_EQ(picture->width, w);
        EXPECT_EQ(picture->height, h);
        // Points well inside each colour area, away from the edges. For a picture of 800 by 600
        // they are 200,150 in the red, 600,150 in the blue and 400,450 in the green.
        const struct
        {
            int x, y;
            zt::Rgb colour;
        } points[] = {{w / 4, h / 4, {255, 0, 0}}, {3 * w / 4, h / 4, {0, 0, 255}}, {w / 2, 3 * h / 4, {0, 192, 0}}};
        for (const auto& at : points)
        {
            // Averages a square of 9 by 9 pixels centred on the point, from 4 before it to 4 after
            // it. JPEG changes single pixels slightly, so the mean is compared, and with a
            // tolerance.
            const zt::Rgb seen = picture->Mean(at.x - 4, at.y - 4, 9, 9);
            EXPECT_TRUE(zt::Near(seen, at.colour)) << "format " << c.format << " at " << at.x << "," << at.y << ": "
                                                   << zt::Text(seen) << " for " << zt::Text(at.colour);
        }
    }
}

TEST_F(Engine, ProfilesAndPrivateViewsKeepTheirStorageApart)
{
    auto& p = *page_;
    ASSERT_TRUE(p.Navigate(Url("/first", "jar.test")).ok);
    // The cookie is read back in the same script, so a failure to store it stops the test before
    // the other views are compared with it.
    ASSERT_EQ(p.Script("document.cookie = 'kept=1; max-age=600'; document.cookie"), "\"kept=1\"");

    // Opens the same address on the same host in the given view, so a difference in cookies can
    // come only from the storage behind the view.
    auto cookieIn = [&](zt::EngineView& view)
    {
        EXPECT_TRUE(view.Navigate(Url("/first", "jar.test")).ok);
        return view.Script("document.cookie");
    };
    // Made from the same environment as the suite's page and without the private flag.
    zt::EngineView sameProfile(*env_);
    ASSERT_TRUE(sameProfile);
    EXPECT_EQ(cookieIn(sameProfile), "\"kept=1\"") << "views of one profile share its cookies";

    zt::EngineView inPrivate(*env_, true);
    ASSERT_TRUE(inPrivate);
    EXPECT_EQ(cookieIn(inPrivate), "\"\"") << "a private view has a jar of its own";

    // A second environment runs beside the suite's own, with a different profile name.
    zt::EngineEnvironment other("other");
    ASSERT_EQ(other.created(), S_OK);
    zt::EngineView otherProfile(other);
    ASSERT_TRUE(otherProfile);
    EXPECT_EQ(cookieIn(otherProfile), "\"\"") << "another user data folder is another profile";
}

TEST_F(Engine, ClosingTheControllerClosesThePage)
{
    // Held by a pointer so that the test can destroy the view at a chosen moment while the suite's
    // page lives on.
    auto closing = std::make_unique<zt::EngineView>(*env_);
    ASSERT_TRUE(*closing);
    ASSERT_TRUE(closing->Navigate(Url("/second?closing")).ok);
    const auto [own, info] = closing->DevTools("Target.getTargetInfo");
    ASSERT_EQ(own, S_OK) << info;
    // The engine's own id for this page, with which another view can ask about it once its
    // controller is gone.
    const std::string target = json::parse(info, nullptr, false)["targetInfo"].value("targetId", std::string());
    ASSERT_FALSE(target.empty()) << info;
    // Another view asks the engine about that page.
    auto exists = [&] {
        // The call fails when the engine knows no target with this id, so success stands for
        // existence.
        return SUCCEEDED(page_->DevTools("Target.getTargetInfo", json{{"targetId", target}}.dump()).first);
    };
    // Without this, a question that failed for some other reason would pass as a closed page
    // below.
    EXPECT_TRUE(exists());
    closing.reset();
    // The engine may finish closing after the controller is released, so the answer is asked for
    // repeatedly.
    EXPECT_TRUE(zt::PumpUntil([&] { return !exists(); })) << "the engine page went with its controller";
}

TEST_F(Engine, TheTestsCertificateIsTrustedByTheEngine)
{
    // The port of an HTTPS listener in front of the same test server; 0 means there is none.
    const int front = zt::HttpsFront(server_->port());
    ASSERT_NE(front, 0) << "the run's loopback HTTPS server is up";
    auto& p = *page_;
    // The certificate names 127.0.0.1 only: the engine trusts its key itself.
    const auto end = p.Navigate("https://secure.test:" + std::to_string(front) + "/second");
    EXPECT_TRUE(end.ok) << "error " << end.error;
    // The title shows that the request passed through the HTTPS front to the server's own page.
    EXPECT_EQ(p.Title(), "Second page");
}

// TotalBytesToReceive is the size the server announced, and -1 when it
// announced none.
TEST_F(Engine, ADownloadsTotalIsItsAnnouncedSizeOrUnknown)
{
    auto& p = *page_;
    // The download event belongs to this later interface of the view.
    app::Ptr<ICoreWebView2_4> view4;
    ASSERT_EQ(p.view->QueryInterface(IID_PPV_ARGS(view4.put())), S_OK);
    std::vector<std::pair<std::string, INT64>> seen;
    EventRegistrationToken t;
    ASSERT_EQ(view4->add_DownloadStarting(app::Handler<ICoreWebView2DownloadStartingEventHandler>(
                                              [&](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* a)
                                              {
                                                  app::Ptr<ICoreWebView2DownloadOperation> op;
                                                  a->get_DownloadOperation(op.put());
                                                  LPWSTR uri = nullptr;
                                                  op->get_Uri(&uri);
                                                  // Starts at a value that neither case expects, so a
                                                  // getter that left it unset would fail both.
                                                  INT64 total = 0;
                                                  op->get_TotalBytesToReceive(&total);
                                                  seen.push_back({zt::Narrow(uri), total});
                                                  CoTaskMemFree(uri);
                                                  // The address and the size are read first; then the
                                                  // download is cancelled, since nothing more of it is
                                                  // needed.
                                                  a->put_Cancel(TRUE);
                                                  return S_OK;
                                              }),
                                          &t),
              S_OK);
    // The links made below are relative, so they need a page of the server to resolve against.
    ASSERT_TRUE(p.Navigate(Url("/first")).ok);
    const struct
    {
        const char* path;
        INT64 total;
    } cases[] = {{"/sized", 5000}, {"/unsized", -1}};
    for (const auto& c : cases)
    {
        const size_t before = seen.size();
        // The function keeps `a` out of the global scope for the second round, and its return
        // value of 1 confirms that the click was reached without an exception.
        ASSERT_EQ(p.Script("(() => { const a = document.createElement('a'); a.href = '" + std::string(c.path) +
                           "'; document.body.append(a); a.click(); return 1; })()"),
                  "1");
        // The download is reported some time after the click, so the list must grow past its
        // earlier length before its last entry is read.
        ASSERT_TRUE(zt::PumpUntil([&] { return seen.size() > before; }, std::chrono::seconds(20))) << c.path;
        EXPECT_EQ(seen.back().first, Url(c.path));
        EXPECT_EQ(seen.back().second, c.total) << c.path;
    }
}

} // namespace
