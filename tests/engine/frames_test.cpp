// Frames in engine mode, driven directly: a page with a same-origin and a
// cross-origin child frame (the engine runs the latter out of process)
// announces both by FrameCreated with their names, runs scripts in each
// frame's own document, destroys a frame the page removes and raises a
// frame's navigation events from what the frame really loads; a frame
// navigation cancelled in NavigationStarting never reaches the server.
#include <gtest/gtest.h>

#include "support/engine_suite.h"
#include "support/engine_view.h"
#include "support/pump.h"
#include "support/reply_server.h"

#include <algorithm>
#include <memory>

namespace
{

// The no-store header makes the engine ask the server for every load, so a path's request count
// tells whether a navigation reached it.
zt::HttpResponse Html(const std::string& body)
{
    zt::HttpResponse r;
    r.status = 200;
    r.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
    r.body = body;
    return r;
}

// Zero until SetUpTestSuite stores the server's port. It is a global because Site is a plain
// function with no fixture to read from, yet the pages it writes need absolute addresses on the
// other host.
int g_port = 0;

std::string Url(const std::string& path, const std::string& host)
{
    return "http://" + host + ":" + std::to_string(g_port) + path;
}

// Answers by path alone, whatever the host, so one handler plays both site.test and other.test.
zt::HttpResponse Site(const zt::HttpRequest& q)
{
    // Cuts the query: "/child?same" becomes "/child". With no '?' find gives npos and substr keeps
    // the whole target.
    const std::string path = q.target.substr(0, q.target.find('?'));
    // The first frame's relative address takes the parent's host and is same-origin; the second
    // names other.test outright and is cross-origin.
    if (path == "/parent")
        return Html("<title>Parent</title><iframe name=\"same\" src=\"/child?same\"></iframe>"
                    "<iframe name=\"cross\" src=\"" +
                    Url("/child?cross", "other.test") + "\"></iframe>");
    // Two levels: the page on site.test holds "outer" from other.test, and the relative address in
    // /holder puts "inner" on other.test as well.
    if (path == "/nested")
        return Html("<iframe name=\"outer\" src=\"" + Url("/holder", "other.test") + "\"></iframe>");
    if (path == "/holder")
        return Html("<iframe name=\"inner\" src=\"/child?inner\"></iframe>");
    // The query tells the frames apart: "?same" loses its first character and the mark becomes
    // "set by same". sawEarly keeps what typeof saw while this script ran: "string" if earlyMark
    // was already set, "undefined" if not, so it proves the order and not just the presence.
    if (path == "/child")
        return Html("<p>child</p><script>window.mark = 'set by ' + location.search.slice(1); "
                    "window.sawEarly = typeof window.earlyMark;</script>");
    // Any other path gets a real page too, so a /blocked- request that did go out would be
    // answered and counted.
    return Html("<title>" + path.substr(1) + "</title><p>" + path + "</p>");
}

// One frame as the program sees it: its object and the events raised on it.
struct Watched
{
    app::Ptr<ICoreWebView2Frame> frame;
    std::string name;
    std::string parent; // the name of the frame that reported it, empty for the view
    bool destroyed = false;
    // Counts failed and cancelled navigations as well as good ones. A test notes the number,
    // starts a navigation and waits for it to rise.
    int completed = 0;
    // In the order raised, as text, so a test can compare the whole sequence at once; tests clear
    // it before a navigation they want to see alone.
    std::vector<std::string> events;
};

// The fixture turns engine events into plain records. The view's FrameCreated leads to Adopt,
// which records the frame and calls Watch; Watch subscribes to the frame's own events, including
// its child FrameCreated, which leads back to Adopt. Frames at any depth thus land in the same
// list. Events arrive only while messages are pumped, so the tests wait on the records with
// PumpUntil.
class EngineFrames : public zt::EngineSuite<EngineFrames>
{
  public:
    static constexpr auto Serve = &Site;
    static constexpr const char* kProfile = "frames";

  protected:
    static void SetUpTestSuite()
    {
        // The base comes first: server_ has to exist before its port can be read.
        EngineSuite::SetUpTestSuite();
        g_port = server_->port();
    }
    void SetUp() override
    {
        EngineSuite::SetUp();
        // A failed ASSERT in the base leaves only the base's SetUp, so this stops before page_ is
        // used.
        if (HasFatalFailure())
            return;
        // FrameCreated is offered from ICoreWebView2_4 on, hence the query. The handlers are added
        // here, before a test navigates, so the first frames are not missed.
        app::Ptr<ICoreWebView2_4> view4;
        ASSERT_EQ(page_->view->QueryInterface(__uuidof(ICoreWebView2_4), reinterpret_cast<void**>(view4.put())), S_OK);
        EventRegistrationToken t;
        view4->add_FrameCreated(app::Handler<ICoreWebView2FrameCreatedEventHandler>(
                                    [this](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* a)
                                    {
                                        Adopt(a, "");
                                        return S_OK;
                                    }),
                                &t);
        // The view reports navigations of its frames separately from the frame objects. Both view
        // handlers write to one list without the frame's name, so a test clears it and moves one
        // frame at a time.
        page_->view->add_FrameNavigationStarting(app::Handler<ICoreWebView2NavigationStartingEventHandler>(
                                                     [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a)
                                                     {
                                                         LPWSTR uri = nullptr;
                                                         a->get_Uri(&uri);
                                                         viewEvents_.push_back("FrameNavigationStarting " +
                                                                               zt::Narrow(uri));
                                                         // The getter hands over a string the caller must
                                                         // free; Narrow has made its copy by now.
                                                         CoTaskMemFree(uri);
                                                         return S_OK;
                                                     }),
                                                 &t);
        page_->view->add_FrameNavigationCompleted(
            app::Handler<ICoreWebView2NavigationCompletedEventHandler>(
                [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* a)
                {
                    BOOL ok = FALSE;
                    a->get_IsSuccess(&ok);
                    viewEvents_.push_back("FrameNavigationCompleted ok=" + std::to_string(ok));
                    return S_OK;
                }),
            &t);
    }

    // A frame FrameCreated reported, on the view (`parent` empty) or on the
    // frame named `parent`.
    void Adopt(ICoreWebView2FrameCreatedEventArgs* a, const std::string& parent)
    {
        // Held by shared_ptr because Watch gives the handlers this record's plain address. When
        // frames_ grows, only the pointers move and the record stays where it is.
        auto w = std::make_shared<Watched>();
        a->get_Frame(w->frame.put());
        LPWSTR name = nullptr;
        w->frame->get_Name(&name);
        w->name = zt::Narrow(name);
        w->parent = parent;
        CoTaskMemFree(name);
        // Runs inside the FrameCreated callback, so the handlers are in place for the frame's
        // first NavigationStarting. The name must be filled in before, since Watch copies it for
        // the child handler.
        Watch(*w);
        frames_.push_back(w);
    }

    void Watch(Watched& w)
    {
        EventRegistrationToken t;
        Watched* at = &w;
        w.frame->add_Destroyed(app::Handler<ICoreWebView2FrameDestroyedEventHandler>(
                                   [at](ICoreWebView2Frame*, IUnknown*)
                                   {
                                       at->destroyed = true;
                                       return S_OK;
                                   }),
                               &t);
        app::Ptr<ICoreWebView2Frame7> f7;
        ASSERT_EQ(w.frame->QueryInterface(__uuidof(ICoreWebView2Frame7), reinterpret_cast<void**>(f7.put())), S_OK);
        // The child handler keeps its own copy of the name and passes it on as the parent, which
        // is how "inner" comes to be recorded under "outer".
        f7->add_FrameCreated(app::Handler<ICoreWebView2FrameChildFrameCreatedEventHandler>(
                                 [this, name = w.name](ICoreWebView2Frame*, ICoreWebView2FrameCreatedEventArgs* a)
                                 {
                                     Adopt(a, name);
                                     return S_OK;
                                 }),
                             &t);
        app::Ptr<ICoreWebView2Frame2> f2;
        ASSERT_EQ(w.frame->QueryInterface(__uuidof(ICoreWebView2Frame2), reinterpret_cast<void**>(f2.put())), S_OK);
        f2->add_NavigationStarting(app::Handler<ICoreWebView2FrameNavigationStartingEventHandler>(
                                       [this, at](ICoreWebView2Frame*, ICoreWebView2NavigationStartingEventArgs* a)
                                       {
                                           LPWSTR uri = nullptr;
                                           a->get_Uri(&uri);
                                           const std::string u = zt::Narrow(uri);
                                           CoTaskMemFree(uri);
                                           // Logged before the cancel is decided, so a refused
                                           // navigation still shows its start.
                                           at->events.push_back("NavigationStarting " + u);
                                           for (auto& c : cancelContaining_)
                                               if (u.find(c) != std::string::npos)
                                                   a->put_Cancel(TRUE);
                                           return S_OK;
                                       }),
                                   &t);
        f2->add_ContentLoading(app::Handler<ICoreWebView2FrameContentLoadingEventHandler>(
                                   [at](ICoreWebView2Frame*, ICoreWebView2ContentLoadingEventArgs*)
                                   {
                                       at->events.push_back("ContentLoading");
                                       return S_OK;
                                   }),
                               &t);
        f2->add_DOMContentLoaded(app::Handler<ICoreWebView2FrameDOMContentLoadedEventHandler>(
                                     [at](ICoreWebView2Frame*, ICoreWebView2DOMContentLoadedEventArgs*)
                                     {
                                         at->events.push_back("DOMContentLoaded");
                                         return S_OK;
                                     }),
                                 &t);
        f2->add_NavigationCompleted(app::Handler<ICoreWebView2FrameNavigationCompletedEventHandler>(
                                        [at](ICoreWebView2Frame*, ICoreWebView2NavigationCompletedEventArgs* a)
                                        {
                                            BOOL ok = FALSE;
                                            a->get_IsSuccess(&ok);
                                            // Stays 0 on a good load, so success reads "ok=1
                                            // error=0".
                                            COREWEBVIEW2_WEB_ERROR_STATUS error{};
                                            a->get_WebErrorStatus(&error);
                                            at->events.push_back("NavigationCompleted ok=" + std::to_string(ok) +
                                                                 " error=" + std::to_string(error));
                                            // Raised after the line is added, so a test that sees
                                            // the count rise also finds the completion in events.
                                            ++at->completed;
                                            return S_OK;
                                        }),
                                    &t);
    }

    // The page with both frames, each loaded.
    void LoadParent()
    {
        ASSERT_TRUE(page_->Navigate(Url("/parent", "site.test")).ok) << "the parent page loads";
        ASSERT_TRUE(zt::PumpUntil(
            [&]
            {
                // The size is checked first because all_of is true for an empty list and would end
                // the wait before any frame existed. The exact count means this has to be the
                // test's first load.
                return frames_.size() == 2 &&
                       std::all_of(frames_.begin(), frames_.end(), [](auto& w) { return w->completed > 0; });
            }))
            << "both frames were created and loaded (" << frames_.size() << " created)";
    }

    // Gives the first match in order of creation, so after a second load of the same page it still
    // finds the old frame. An unknown name fails the test and yields a record with a null frame,
    // which FrameScript answers with "<no frame>".
    Watched& Named(const std::string& name)
    {
        for (auto& w : frames_)
            if (w->name == name)
                return *w;
        ADD_FAILURE() << "no frame named " << name;
        static Watched none;
        return none;
    }

    // Returns the result as JSON text, so a string comes back with its quotes: "\"set by same\"".
    // Failures come back as words in angle brackets, which no JSON text equals, so a comparison
    // fails and shows the cause.
    static std::string FrameScript(Watched& w, const std::string& script)
    {
        app::Ptr<ICoreWebView2Frame2> f2;
        if (!w.frame ||
            FAILED(w.frame->QueryInterface(__uuidof(ICoreWebView2Frame2), reinterpret_cast<void**>(f2.put()))))
            return "<no frame>";
        bool called = false;
        std::string out;
        const HRESULT hr = f2->ExecuteScript(zt::WideOf(script).c_str(),
                                             app::Handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                                 [&](HRESULT result, LPCWSTR text)
                                                 {
                                                     called = true;
                                                     out = SUCCEEDED(result) ? zt::Narrow(text) : "<failed>";
                                                     return S_OK;
                                                 }));
        // ExecuteScript only starts the script; the answer comes through the message loop, which
        // has to be pumped here.
        if (FAILED(hr) || !zt::PumpUntil([&] { return called; }))
            return "<no answer>";
        return out;
    }

    static int Seen(const std::string& path) { return server_->seenCount(path); }

    // In order of creation. Destroyed frames stay in, so indexes keep their meaning across loads.
    std::vector<std::shared_ptr<Watched>> frames_;
    std::vector<std::string> viewEvents_;
    std::vector<std::string> cancelContaining_;
};

TEST_F(EngineFrames, EachFrameIsAnnouncedByNameAndRunsScriptsInItsOwnDocument)
{
    LoadParent();
    struct Case
    {
        std::string name, location, mark;
    };
    const std::vector<Case> cases = {
        {"same", Url("/child?same", "site.test"), "set by same"},
        {"cross", Url("/child?cross", "other.test"), "set by cross"},
    };
    for (const auto& c : cases)
    {
        Watched& w = Named(c.name);
        EXPECT_EQ(FrameScript(w, "location.href"), "\"" + c.location + "\"") << c.name << ": the frame's own address";
        EXPECT_EQ(FrameScript(w, "window.mark"), "\"" + c.mark + "\"") << c.name << ": the frame's own global";
        EXPECT_EQ(FrameScript(w, "({a: [1, 'x']})"), "{\"a\":[1,\"x\"]}") << c.name << ": answered as JSON text";
        // Nothing was cleared since the frame was created, so equality also shows that it loaded
        // exactly once.
        const std::vector<std::string> loaded = {"NavigationStarting " + c.location, "ContentLoading",
                                                 "DOMContentLoaded", "NavigationCompleted ok=1 error=0"};
        EXPECT_EQ(w.events, loaded) << c.name << ": the frame's first load";
    }
    EXPECT_EQ(page_->Script("typeof window.mark"), "\"undefined\"") << "the page's own world is not a frame's";
}

// The runtime runs a document-created script in every frame's document, the
// cross-origin frame's (which the engine runs in a process of its own)
// included, before the frame's own scripts; a removed script runs no more.
TEST_F(EngineFrames, DocumentCreatedScriptsRunInEveryFramesDocument)
{
    // Added before the load, as it applies only to documents created later. The host
    // "other.test:5000" is cut at the colon to "other.test", so each mark names the document it
    // ran in.
    const std::string id = page_->AddDocumentScript("window.earlyMark = 'early in ' + location.host.split(':')[0];");
    ASSERT_FALSE(id.empty());
    LoadParent();
    const struct
    {
        const char* name;
        const char* mark;
    } cases[] = {{"same", "\"early in site.test\""}, {"cross", "\"early in other.test\""}};
    for (const auto& c : cases)
    {
        Watched& w = Named(c.name);
        EXPECT_EQ(FrameScript(w, "window.earlyMark"), c.mark) << c.name;
        EXPECT_EQ(FrameScript(w, "window.sawEarly"), "\"string\"") << c.name << ": before the frame's own script";
    }

    ASSERT_EQ(page_->view->RemoveScriptToExecuteOnDocumentCreated(zt::WideOf(id).c_str()), S_OK);
    // Site drops the query and serves the same page, whose two new frames become entries 2 and 3.
    ASSERT_TRUE(page_->Navigate(Url("/parent?again", "site.test")).ok);
    ASSERT_TRUE(
        zt::PumpUntil([&] { return frames_.size() == 4 && frames_[2]->completed > 0 && frames_[3]->completed > 0; }))
        << frames_.size() << " frames";
    // Taken by index, since Named would return the first load's frames.
    for (size_t i = 2; i < 4; ++i)
        EXPECT_EQ(FrameScript(*frames_[i], "typeof window.earlyMark"), "\"undefined\"")
            << frames_[i]->name << ": a removed script runs no more";
}

TEST_F(EngineFrames, AFrameThePageRemovesIsDestroyed)
{
    LoadParent();
    for (const std::string name : {"cross", "same"})
    {
        // remove() yields undefined; the comma makes the script's value 1, which shows it ran to
        // the end.
        EXPECT_EQ(page_->Script("document.querySelector('iframe[name=" + name + "]').remove(), 1"), "1");
        EXPECT_TRUE(zt::PumpUntil([&] { return Named(name).destroyed; })) << name << " raised Destroyed";
        BOOL gone = FALSE;
        // Asks the frame object itself, a second source beside the event. The record still holds
        // the reference, so the object can be called after the frame is gone.
        Named(name).frame->IsDestroyed(&gone);
        EXPECT_TRUE(gone) << name << " says it is destroyed";
    }
}

TEST_F(EngineFrames, AFrameNavigationRaisesItsEventsAndACancelNeverReachesTheServer)
{
    LoadParent();
    struct Case
    {
        std::string frame, host;
    };
    for (const Case& c : {Case{"same", "site.test"}, Case{"cross", "other.test"}})
    {
        Watched& w = Named(c.frame);
        // Each frame stays on its own host, so the navigation does not change its origin.
        const std::string next = Url("/next-" + c.frame, c.host);
        w.events.clear();
        viewEvents_.clear();
        // Read before the script starts the navigation; read afterwards, it could already include
        // the completion being waited for.
        const int before = w.completed;
        EXPECT_EQ(FrameScript(w, "location.href = '" + next + "', 1"), "1");
        ASSERT_TRUE(zt::PumpUntil([&] { return w.completed > before; })) << c.frame << ": the navigation ends";
        const std::vector<std::string> expected = {"NavigationStarting " + next, "ContentLoading", "DOMContentLoaded",
                                                   "NavigationCompleted ok=1 error=0"};
        EXPECT_EQ(w.events, expected) << c.frame << ": the frame's events";
        const std::vector<std::string> onView = {"FrameNavigationStarting " + next, "FrameNavigationCompleted ok=1"};
        EXPECT_EQ(viewEvents_, onView) << c.frame << ": the view's frame events";
        EXPECT_EQ(FrameScript(w, "location.pathname"), "\"/next-" + c.frame + "\"") << c.frame;

        const std::string blocked = "/blocked-" + c.frame;
        // Set before the script runs, because the decision is made inside NavigationStarting.
        cancelContaining_ = {blocked};
        w.events.clear();
        const int then = w.completed;
        EXPECT_EQ(FrameScript(w, "location.href = '" + Url(blocked, c.host) + "', 1"), "1");
        ASSERT_TRUE(zt::PumpUntil([&] { return w.completed > then; })) << c.frame << ": the cancel ends it";
        // No ContentLoading or DOMContentLoaded between the two: a cancelled navigation creates no
        // new document, and the completion reports the cancel as its error.
        const std::vector<std::string> cancelled = {
            "NavigationStarting " + Url(blocked, c.host),
            "NavigationCompleted ok=0 error=" + std::to_string(COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)};
        EXPECT_EQ(w.events, cancelled) << c.frame << ": a cancelled frame navigation";
        EXPECT_EQ(Seen(blocked), 0) << c.frame << ": the server never saw the cancelled request";
        // The old document is still there and still answers scripts.
        EXPECT_EQ(FrameScript(w, "location.pathname"), "\"/next-" + c.frame + "\"") << c.frame << ": stays put";
        cancelContaining_.clear();
    }
}

TEST_F(EngineFrames, ANestedFrameIsAnnouncedByItsParentFrame)
{
    // The outer frame is cross-origin, so the inner one lives in the outer's
    // process: it is announced from that frame's own session.
    ASSERT_TRUE(page_->Navigate(Url("/nested", "site.test")).ok) << "the page loads";
    ASSERT_TRUE(zt::PumpUntil(
        [&]
        {
            // Both levels are counted together, since the view's handler and the outer frame's
            // handler fill the same list.
            return frames_.size() == 2 &&
                   std::all_of(frames_.begin(), frames_.end(), [](auto& w) { return w->completed > 0; });
        }))
        << "both frames were created and loaded (" << frames_.size() << " created)";
    EXPECT_EQ(Named("outer").parent, "") << "the page's frame is announced by the view";
    EXPECT_EQ(Named("inner").parent, "outer") << "the nested frame is announced by its parent frame only";
    EXPECT_EQ(FrameScript(Named("inner"), "window.mark"), "\"set by inner\"") << "scripts run in the nested frame";
    // The selector sees only the page's own document, so this removes "outer", and "inner" has to
    // go with it.
    EXPECT_EQ(page_->Script("document.querySelector('iframe').remove(), 1"), "1");
    EXPECT_TRUE(zt::PumpUntil([&] { return Named("inner").destroyed && Named("outer").destroyed; }))
        << "removing the outer frame destroys both";
}

} // namespace
