// Tabs on real pages: what "tab.state" tells the UI (address, title, history
// flags, loading) follows what the engine's page really did, for navigations
// the program starts, a link the page follows and a redirect the server sends.
#include "support/engineworld.h"

#include "support/bridge.h"
#include "support/pump.h"
#include "tabs/tabs.h"

#include <gtest/gtest.h>

namespace
{

using app::json;

// The pages the tests walk through. Requests are counted by path, so Seen("/second") also finds
// "/second?from=first", and a test can tell a fetch from a step that stayed inside the engine.
class EngineTabs : public zt::EngineTabTest
{
  protected:
    zt::Site site_{{
        {"/first", [](const zt::HttpRequest&)
         { return zt::Html("<title>First page</title><a id=next href=\"/second?from=first\">second</a>"); }},
        {"/second", [](const zt::HttpRequest&) { return zt::Html("<title>Second page</title><p>two</p>"); }},
        {"/moved",
         [](const zt::HttpRequest&)
         {
             zt::HttpResponse r = zt::Html("moved", 302);
             // The location is relative, so the redirect stays on the host that was asked: from
             // other.test it leads to other.test.
             r.headers.push_back({"Location", "/landing"});
             return r;
         }},
        {"/landing", [](const zt::HttpRequest&) { return zt::Html("<title>Landing</title><p>here</p>"); }},
        {"/cacheable",
         [](const zt::HttpRequest&)
         {
             zt::HttpResponse r = zt::Html("<title>Kept</title><script>window.mark = 1;</script>");
             // Replaces the whole header list, so this page may be kept for an hour. Only with a
             // cacheable page does it mean something that a reload asks the server again.
             r.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "max-age=3600"}};
             return r;
         }},
        {"/doc", [](const zt::HttpRequest&) { return zt::Html("<title>Doc</title><p id=part>part</p>"); }},
        {"/retitled", [](const zt::HttpRequest&)
         { return zt::Html("<title>Before</title><button id=b onclick=\"document.title='After'\">t</button>"); }},
    }};
};

// Walks first, second, back, forward. After each step it compares the flags told to the UI with
// the place in that two-entry history.
TEST_F(EngineTabs, StateFollowsNavigationsALinkAndHistory)
{
    const std::string first = site_.Url("/first");
    const std::string second = site_.Url("/second?from=first");

    const json shown = Open(first);
    EXPECT_EQ(shown["title"], "First page") << shown.dump();
    EXPECT_EQ(shown["canBack"], false)
        << "the first page of a new tab has nothing behind it; the page's history.length: " << Page("history.length");
    EXPECT_EQ(shown["canForward"], false);
    EXPECT_EQ(shown["secure"], false);
    EXPECT_EQ(shown["progress"], 1.0);

    // A navigation the page starts: the user clicks the link.
    std::size_t from = States().size();
    // The trailing 1 gives the script a known result. The click starts a navigation, so the check
    // of the new page has to wait for its state instead of relying on this call.
    ASSERT_EQ(Page("document.getElementById('next').click(); 1"), "1");
    auto followed = Loaded(second, from);
    ASSERT_TRUE(followed) << json(States()).dump();
    EXPECT_EQ((*followed)["title"], "Second page");
    EXPECT_EQ((*followed)["canBack"], true);
    EXPECT_EQ((*followed)["canForward"], false);
    EXPECT_EQ(site_.Seen("/second").size(), 1u) << "the engine itself fetched the page";
    // The program's own record of the tab's address must agree with the state the UI was sent.
    EXPECT_EQ(app::TabUrl(id_), second);

    // Counted before the command, so that Loaded looks only at later states. The first page was
    // already reported once when it was opened, and that old state would otherwise match at once.
    from = States().size();
    ASSERT_EQ(Error("tab.back", {{"tabId", id_}}), "");
    auto back = Loaded(first, from);
    ASSERT_TRUE(back) << json(States()).dump();
    EXPECT_EQ((*back)["title"], "First page");
    EXPECT_EQ((*back)["canBack"], false);
    EXPECT_EQ((*back)["canForward"], true) << "the page's history.length: " << Page("history.length");
    // Script results are JSON, so the expected address is dumped to get the same quotes and
    // escapes.
    EXPECT_EQ(Page("location.href"), json(first).dump()) << "the page itself went back";

    from = States().size();
    ASSERT_EQ(Error("tab.forward", {{"tabId", id_}}), "");
    auto forward = Loaded(second, from);
    ASSERT_TRUE(forward) << json(States()).dump();
    EXPECT_EQ((*forward)["canBack"], true);
    EXPECT_EQ((*forward)["canForward"], false);
}

// Steps within the page's document raise no NavigationStarting on a real
// page: a fragment of the page asked for, and back and forward over a
// pushState entry and over one of the same address. Each ends as the page,
// loaded, and a wait asked right after the command sees it.
TEST_F(EngineTabs, StepsWithinTheDocumentEndLoadedAndAWaiterSeesThem)
{
    const std::string doc = site_.Url("/doc");
    Open(doc);
    // The order matters, as each case starts where the one before ended: /doc, /doc#part, push
    // ?pushed, back to #part, forward to ?pushed, push the same address, back to ?pushed. The url
    // column is the address after the step.
    const struct
    {
        const char* what;
        const char* page; // the page's own step first, if any
        const char* cmd;
        json args;
        std::string url;
    } cases[] = {
        {"a fragment of the page", nullptr, "tab.navigate", {{"url", doc + "#part"}}, doc + "#part"},
        {"back over a pushState entry", "history.pushState(null, '', '/doc?pushed'); 1", "tab.back", json::object(),
         doc + "#part"},
        {"forward over it", nullptr, "tab.forward", json::object(), doc + "?pushed"},
        {"back over an entry of the same address", "history.pushState(null, '', location.href); 1", "tab.back",
         json::object(), doc + "?pushed"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.page)
        {
            // Once the runtime has the page's new entry, the tab can go back.
            const auto current = [&] { return control_.Call({{"op", "view"}, {"view", view_}})["current"]; };
            // The index of the current history entry, read before the page's step. pushState adds
            // one entry, so if it was 1 the wait ends at 2.
            const json before = current();
            ASSERT_EQ(Page(c.page), "1");
            ASSERT_TRUE(zt::PumpUntil([&] { return current() == before.get<int>() + 1; })) << current().dump();
        }
        // Taken after the page's own step, so states that pushState caused do not count as the
        // command's. In the last case the address is the same before and after, and only a state
        // from here on proves anything.
        const std::size_t from = States().size();
        json args = c.args;
        // The case is const and does not know the tab, so the id is added to a copy of its
        // arguments.
        args["tabId"] = id_;
        const zt::Answers command = Start(c.cmd, args);
        // In the same turn: the runtime's events come on later ones.
        const zt::Answers wait = Start("tab.wait", {{"tabId", id_}, {"timeoutMs", 10000}});
        // Both commands are already started before either result is waited for, which keeps the
        // waiter ahead of the step's events.
        EXPECT_EQ(Result(command), json::object());
        const json waited = Result(wait);
        // True tells a wait that saw the page loaded from one that merely ran out its 10 seconds.
        EXPECT_EQ(waited["loaded"], true) << waited.dump();
        EXPECT_EQ(waited["url"], c.url);
        EXPECT_TRUE(StateWhere([&](const json& s) { return s["url"] == c.url && s["loading"] == false; }, from))
            << json(States()).dump();
        EXPECT_EQ(Page("location.href"), json(c.url).dump());
    }
    // The single request is the one made by Open. Fragment and pushState entries share its
    // document, so moving between them fetches nothing.
    EXPECT_EQ(site_.Seen("/doc").size(), 1u) << "no step loaded the document again";
}

TEST_F(EngineTabs, ARedirectShowsWhereThePageLanded)
{
    const std::string landing = site_.Url("/landing", "other.test");
    const std::size_t from = States().size();
    // The address asked for and the one waited for differ on purpose: the tab is sent to /moved,
    // and only a loaded state at /landing ends the wait.
    ASSERT_EQ(Error("tab.navigate", {{"tabId", id_}, {"url", site_.Url("/moved", "other.test")}}), "");
    const auto landed = Loaded(landing, from);
    ASSERT_TRUE(landed) << json(States()).dump();
    EXPECT_EQ((*landed)["title"], "Landing");
    EXPECT_EQ((*landed)["canBack"], false) << "the redirect left no entry of its own";
    // One request for each hop shows that the engine followed the redirect once and did not load
    // the landing page again.
    EXPECT_EQ(site_.Seen("/moved").size(), 1u);
    EXPECT_EQ(site_.Seen("/landing").size(), 1u);
    EXPECT_EQ(app::TabUrl(id_), landing);
    EXPECT_EQ(Page("document.title"), "\"Landing\"");
}

TEST_F(EngineTabs, ANewTabWithAnAddressAndATitleThePageChanges)
{
    const std::string url = site_.Url("/retitled");
    const auto reply = zt::Request(win_, "tab.create", {{"url", url}}, std::chrono::seconds(20));
    // The reply may be missing altogether, so it is tested before it is dereferenced, both in the
    // condition and in the message.
    ASSERT_TRUE(reply && (*reply)["ok"] == true) << (reply ? reply->dump() : "<no reply>");
    const std::string made = (*reply)["result"]["tabId"];
    // Searches all tab.state events so far, so it needs the new tab's id to leave out the
    // fixture's own tab. No starting index is needed, because the two titles asked for differ.
    const auto shown = [&](const std::string& title)
    {
        return zt::PumpUntil(
            [&]
            {
                for (const auto& s : Events("tab.state"))
                    if (s["tabId"] == made && s["url"] == url && s["loading"] == false && s["title"] == title)
                        return true;
                return false;
            },
            std::chrono::seconds(20));
    };
    ASSERT_TRUE(shown("Before")) << json(Events("tab.state")).dump();

    // The page changes its own title after it loaded (a click of the user's).
    ASSERT_EQ(Error("tab.activate", {{"tabId", made}}), "");
    // The fixture's helpers work on the tab in id_, so from here on Page runs its script in the
    // new tab.
    id_ = made;
    // click() runs the handler before it returns, so the title read next is already the new one.
    // What remains to be shown is that the UI is told, which needs no navigation.
    ASSERT_EQ(Page("document.getElementById('b').click(); document.title"), "\"After\"");
    EXPECT_TRUE(shown("After")) << json(Events("tab.state")).dump()
                                << "; the view's title now: " << app::tb::TitleOf(app::tb::FindTab(made));
}

TEST_F(EngineTabs, AReloadLoadsTheDocumentAgainAndNoCacheBypassesTheCache)
{
    const std::string url = site_.Url("/cacheable");
    Open(url);
    ASSERT_EQ(site_.Seen("/cacheable").size(), 1u);
    struct Case
    {
        bool noCache;
        const char* cacheControl; // what the engine sends for that kind of reload
    };
    // Both reloads reach the server, so the count alone cannot tell them apart. The request header
    // does: max-age=0 asks for a fresh check of the kept copy, no-cache for a load that does not
    // use it.
    const Case cases[] = {{false, "max-age=0"}, {true, "no-cache"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.noCache ? "noCache" : "plain");
        // Read anew in each round, because every reload adds a request: the first round goes from
        // 1 to 2, the second from 2 to 3.
        const std::size_t seen = site_.Seen("/cacheable").size();
        // Overwrites the 1 that the page's script set. The mark can return to 1 only if a new
        // document ran that script, so a reload that kept the old document would still show 2.
        ASSERT_EQ(Page("window.mark = 2"), "2");
        const std::size_t from = States().size();
        ASSERT_EQ(Error("tab.reload", {{"tabId", id_}, {"noCache", c.noCache}}), "");
        ASSERT_TRUE(Loaded(url, from)) << json(States()).dump();
        EXPECT_EQ(Page("window.mark"), "1") << "a new document ran the page's script again";
        const auto requests = site_.Seen("/cacheable");
        ASSERT_EQ(requests.size(), seen + 1) << "the reload asked the server again";
        const auto header = requests.back().headers.find("cache-control");
        // A missing header must stop the test here, since the next check dereferences the
        // iterator.
        ASSERT_NE(header, requests.back().headers.end()) << requests.back().head;
        EXPECT_EQ(header->second, c.cacheControl) << requests.back().head;
    }
}

} // namespace
