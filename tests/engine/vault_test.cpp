// The password vault on real pages, driven by a user's input (the engine's
// Input domain, so the page's events are trusted): a login the user submits
// is offered through the form watcher's binding and saved on acceptance,
// while script submits and sub-frames are not heard; the availability probe
// and the fill run in the top frame's isolated worlds and leave a
// cross-origin frame's form alone; the agent fills only https pages and only
// once confirmed; a selection's action reaches the UI through the selection
// channel, and taps only from agent-mode tabs.
#include "support/engineworld.h"

#include "support/engine_input.h"
#include "support/pump.h"
#include "support/tls_front.h"
#include "support/ui.h"
#include "tabs/tabs.h"
#include "vault/sealed.h"
#include "vault/vault.h"

#include <gtest/gtest.h>

namespace
{

using app::json;

// A sign-in form, a same-origin frame and a cross-origin frame with forms of
// their own. The frames report their fields to this page when asked; the
// page notes the input events its own fields get.
const char kLogin[] = R"(<!doctype html><html><head><title>Sign in</title>
<style>body { margin: 0; font: 16px sans-serif } input, button { display: block; margin: 8px; width: 200px;
height: 24px } iframe { display: block; width: 320px; height: 140px; border: 0 }</style></head><body>
<form id="f" method="post" action="/welcome">
  <input id="user" name="user">
  <input id="pass" name="pass" type="password">
  <button id="go">Sign in</button>
</form>
<iframe id="same" src="/inner"></iframe>
<iframe id="cross"></iframe>
<script>
document.getElementById("cross").src = location.protocol + "//other.test:" + location.port + "/inner";
window.reports = {};
addEventListener("message", e => { if (e.data && e.data.host) reports[e.data.host] = e.data; });
window.changes = [];
for (const id of ["user", "pass"])
  document.getElementById(id).addEventListener("input", () => changes.push(id));
</script></body></html>)";

const char kInner[] = R"(<!doctype html><html><head>
<style>body { margin: 0 } input, button { display: block; margin: 8px; width: 200px; height: 24px }</style>
</head><body><form method="post" action="/welcome">
  <input id="user" name="user">
  <input id="pass" name="pass" type="password">
  <button id="go">Sign in</button>
</form><script>
addEventListener("message", e => {
  if (e.data === "report")
    parent.postMessage({host: location.hostname, user: user.value, pass: pass.value}, "*");
});
</script></body></html>)";

// The second step of a sign-in: a password field alone, sent by Enter.
const char kStep[] = R"(<!doctype html><title>Password</title>
<style>input { display: block; margin: 8px; width: 200px; height: 24px }</style>
<form method="post" action="/welcome"><input id="pass" name="pass" type="password"></form>)";

const char kHidden[] = R"(<!doctype html><title>Hidden</title>
<form><input id="user"><input id="pass" type="password" style="display: none"></form>)";

const char kText[] = R"(<!doctype html><title>Read</title>
<style>body { margin: 0; font: 20px sans-serif } p { margin: 40px } iframe { border: 0; height: 160px }</style>
<p><span id="words">Vaults keep secrets well</span></p><iframe id="same" src="/words"></iframe>)";

const char kWords[] = R"(<!doctype html><style>body { margin: 0; font: 20px sans-serif } p { margin: 40px }</style>
<p><span id="words">Framed words here</span></p>)";

class EngineVault : public zt::EngineTabTest
{
  protected:
    static void SetUpTestSuite()
    {
        zt::EngineTabTest::SetUpTestSuite();
        // Before the first tab, so that its channels are set up in each.
        zt::InitModule("vault");
    }

    void SetUp() override
    {
        zt::EnsureUiThread();
        app::g_root = zt::FreshDir("vault");
        zt::EngineTabTest::SetUp();
        if (HasFatalFailure())
            return;
        // The tab area is shown, as the UI would have it.
        ASSERT_EQ(Error("tab.layout", {{"x", 0}, {"y", 40}, {"width", 800}, {"height", 500}}), "");
    }

    void TearDown() override
    {
        zt::EngineTabTest::TearDown();
        app::g_offers.clear();
    }

    zt::Site site_{{
        {"/login", [](const zt::HttpRequest&) { return zt::Html(kLogin); }},
        {"/inner", [](const zt::HttpRequest&) { return zt::Html(kInner); }},
        {"/hidden", [](const zt::HttpRequest&) { return zt::Html(kHidden); }},
        {"/step", [](const zt::HttpRequest&) { return zt::Html(kStep); }},
        {"/text", [](const zt::HttpRequest&) { return zt::Html(kText); }},
        {"/words", [](const zt::HttpRequest&) { return zt::Html(kWords); }},
        {"/welcome", [](const zt::HttpRequest&) { return zt::Html("<title>Welcome</title>"); }},
    }};

    ICoreWebView2* View() { return app::tb::FindTab(id_)->webview.get(); }

    // The box of an element of the top document, or of the document of the
    // same-origin frame `frame`, in the view's viewport: [left, top, right,
    // bottom]; null when `find` (an expression of the document `d`) finds none.
    json Box(const std::string& find, const std::string& frame = "")
    {
        const std::string at = frame.empty() ? "const d = document, o = [0, 0];"
                                             : "const f = document.getElementById('" + frame +
                                                   "'), d = f.contentDocument, b = f.getBoundingClientRect(),"
                                                   " o = [b.left + f.clientLeft, b.top + f.clientTop];";
        return PageValue("(() => { " + at + " const e = " + find +
                         "; if (!e) return null; const r = e.getBoundingClientRect();"
                         " return [o[0] + r.left, o[1] + r.top, o[0] + r.right, o[1] + r.bottom]; })()");
    }

    std::pair<double, double> Centre(const std::string& element, const std::string& frame = "")
    {
        const json box = Box("d.querySelector('" + element + "')", frame);
        if (!box.is_array())
        {
            ADD_FAILURE() << "no " << element << " in " << (frame.empty() ? "the page" : frame);
            return {-1, -1};
        }
        return {(box[0].get<double>() + box[2].get<double>()) / 2, (box[1].get<double>() + box[3].get<double>()) / 2};
    }

    void Click(const std::string& element, const std::string& frame = "")
    {
        const auto [x, y] = Centre(element, frame);
        EXPECT_TRUE(zt::ClickAt(View(), x, y)) << element;
    }

    enum class Submit
    {
        Button,
        Enter
    };
    // The user types the login into a form (no user name: the form has no
    // field for it) and submits it.
    void SignIn(const std::string& user, const std::string& password, Submit how, const std::string& frame = "")
    {
        if (!user.empty())
        {
            Click("#user", frame);
            EXPECT_TRUE(zt::TypeText(View(), user));
        }
        Click("#pass", frame);
        EXPECT_TRUE(zt::TypeText(View(), password));
        if (how == Submit::Button)
            Click("#go", frame);
        else
            EXPECT_TRUE(zt::PressEnter(View()));
    }

    // The user drags over the words of the text page (or of its frame) and
    // picks the first action the selection script shows beside them,
    // "summarize": a closed shadow root the page sees only as one element.
    void SummarizeWords(const std::string& frame = "")
    {
        const json words = Box("d.getElementById('words')", frame);
        ASSERT_TRUE(words.is_array()) << "no words in " << (frame.empty() ? "the page" : frame);
        const double middle = (words[1].get<double>() + words[3].get<double>()) / 2;
        ASSERT_TRUE(zt::DragFromTo(View(), words[0].get<double>() + 1, middle, words[2].get<double>() - 1, middle));
        json bar;
        ASSERT_TRUE(zt::PumpUntil(
            [&]
            {
                bar = Box("[...d.body.children].find(e => e.style.zIndex === '2147483647')", frame);
                return bar.is_array();
            },
            std::chrono::seconds(20)))
            << "no actions beside the selection";
        ASSERT_TRUE(zt::ClickAt(View(), bar[0].get<double>() + 8, (bar[1].get<double>() + bar[3].get<double>()) / 2));
    }

    // The data of the `n`th event of that name (from 0), once it came.
    std::optional<json> NthEvent(const std::string& name, std::size_t n)
    {
        if (!zt::PumpUntil([&] { return Events(name).size() > n; }, std::chrono::seconds(20)))
            return std::nullopt;
        return Events(name)[n];
    }

    // What a frame's form holds, as the frame itself reports it.
    json Report(const std::string& frame, const std::string& host)
    {
        EXPECT_EQ(Page("delete reports['" + host + "']; document.getElementById('" + frame +
                       "').contentWindow.postMessage('report', '*'); 1"),
                  "1");
        json report;
        zt::PumpUntil(
            [&]
            {
                report = PageValue("reports['" + host + "'] || null");
                return report.is_object();
            },
            std::chrono::seconds(20));
        return report.is_object() ? json{report["user"], report["pass"]} : json();
    }

    json Fields()
    {
        return PageValue("[document.getElementById('user').value, document.getElementById('pass').value]");
    }

    std::string Run(const std::string& cmd, const json& args)
    {
        const json reply = Send(cmd, args);
        return reply.value("ok", false) ? reply["result"].dump() : reply.value("error", std::string("?"));
    }

    std::string Origin() const
    {
        const std::string url = site_.Url("/");
        return url.substr(0, url.size() - 1);
    }
};

TEST_F(EngineVault, ALoginTheUserSubmitsIsOfferedAndSavedOnAcceptance)
{
    const struct
    {
        const char* way;
        const char* path;
        Submit how;
        std::string user;
        std::string password;
        const char* body; // what the form sent
        bool update;
        std::size_t logins; // in the vault once the offer is accepted
    } cases[] = {
        {"the submit button clicked", "/login", Submit::Button, "kim@site.test", "first-pw",
         "user=kim%40site.test&pass=first-pw", false, 1},
        {"Enter in the password field", "/login", Submit::Enter, "kim@site.test", "second-pw",
         "user=kim%40site.test&pass=second-pw", true, 1},
        {"Enter in a form without a button", "/step", Submit::Enter, "", "third-pw", "pass=third-pw", false, 2},
    };
    std::size_t n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.way);
        Open(site_.Url(c.path));
        const std::size_t from = States().size();
        SignIn(c.user, c.password, c.how);
        ASSERT_TRUE(Loaded(site_.Url("/welcome"), from)) << "the form was sent";
        const auto posted = site_.Seen("/welcome");
        ASSERT_EQ(posted.size(), n + 1);
        EXPECT_EQ(posted.back().body, c.body) << "the page's fields got the typing";

        const auto offer = NthEvent("vault.offer", n);
        ASSERT_TRUE(offer) << "no offer for a login the user submitted";
        EXPECT_EQ((*offer)["tabId"], id_);
        EXPECT_EQ((*offer)["origin"], Origin());
        EXPECT_EQ((*offer)["username"], c.user);
        EXPECT_EQ((*offer)["update"], c.update);
        EXPECT_FALSE(offer->contains("password")) << "the password stays on the native side";

        EXPECT_EQ(Run("vault.save", {{"offerId", (*offer)["offerId"]}, {"accept", true}}), R"({"saved":true})");
        const auto items = app::LoadVault();
        ASSERT_EQ(items.size(), c.logins) << "a new password for a saved login changes it";
        EXPECT_EQ(items.back().origin, Origin());
        EXPECT_EQ(items.back().username, c.user);
        EXPECT_EQ(items.back().password.str(), c.password);
        ++n;
    }
    EXPECT_EQ(Events("vault.offer").size(), n) << "one submit, one offer (the click and the submit it causes)";
}

TEST_F(EngineVault, NeitherThePagesScriptsNorItsFramesMakeOffers)
{
    Open(site_.Url("/login"));
    EXPECT_EQ(Page("[typeof __zeltVaultOffer, typeof __zeltSelect, typeof __zeltVaultInit].join()"),
              "\"undefined,undefined,undefined\"")
        << "the channels are out of the page's reach";

    // The page's own script fills the form and submits it: the engine's
    // submit event is trusted all the same.
    const char* submits[] = {"document.getElementById('go').click()", "document.getElementById('f').requestSubmit()"};
    for (const std::string submit : submits)
    {
        SCOPED_TRACE(submit);
        Open(site_.Url("/login"));
        const std::size_t from = States().size();
        // A password of its own each time, so that no offer would repeat another.
        ASSERT_EQ(Page("document.getElementById('user').value = 'script'; document.getElementById('pass').value = " +
                       json(submit).dump() + "; " + submit + "; 1"),
                  "1");
        ASSERT_TRUE(Loaded(site_.Url("/welcome"), from));
    }
    ASSERT_EQ(site_.Seen("/welcome").size(), 2u);

    // The user signs in inside the same-origin frame: its document has the
    // watcher too, but its posts are not the tab's.
    Open(site_.Url("/login"));
    SignIn("framed", "pw", Submit::Button, "same");
    ASSERT_TRUE(zt::PumpUntil([&] { return site_.Seen("/welcome").size() == 3; })) << "the frame's form was sent";

    // The top frame's submit, decided after the frame's post.
    const std::size_t from = States().size();
    SignIn("top", "pw", Submit::Button);
    ASSERT_TRUE(Loaded(site_.Url("/welcome"), from));
    const auto offer = NthEvent("vault.offer", 0);
    ASSERT_TRUE(offer);
    EXPECT_EQ((*offer)["username"], "top");
    EXPECT_EQ(Events("vault.offer").size(), 1u) << "only the top frame's login was offered";
}

TEST_F(EngineVault, AFillGoesIntoTheTopFramesFormOnly)
{
    // Texts that must reach the page as they are, whatever they hold.
    const std::string user = "김 \"kim\"";
    const std::string password = "s3cret-비밀🔑'\\</script>";
    app::SaveVault({zt::VaultLogin("v1", Origin(), user, password)});
    Open(site_.Url("/login"));
    const auto available = NthEvent("vault.available", 0);
    ASSERT_TRUE(available) << "the probe saw the page's password field";
    EXPECT_EQ(*available, (json{{"count", 1}, {"origin", Origin()}, {"tabId", id_}}));
    ASSERT_EQ(Fields(), (json{"", ""}));

    EXPECT_EQ(Run("vault.fill", {{"tabId", id_}, {"id", "v1"}}), R"({"filled":true})");
    EXPECT_EQ(Fields(), (json{user, password}));
    EXPECT_EQ(PageValue("changes"), (json{"user", "pass"})) << "the page's own handlers saw both fields change";
    EXPECT_EQ(Report("same", "site.test"), (json{"", ""})) << "the same-origin frame's form is untouched";
    EXPECT_EQ(Report("cross", "other.test"), (json{"", ""})) << "the cross-origin frame's form is untouched";

    // The same form on another site gets nothing.
    Open(site_.Url("/login", "other.test"));
    EXPECT_EQ(Run("vault.fill", {{"tabId", id_}, {"id", "v1"}}), "주소가 다릅니다");
    EXPECT_EQ(Fields(), (json{"", ""}));
}

TEST_F(EngineVault, TheAgentFillsOnlyHttpsPagesAndOnlyOnceConfirmed)
{
    const std::string plain = Origin();
    const int front = zt::HttpsFront(std::stoi(plain.substr(plain.rfind(':') + 1)));
    ASSERT_NE(front, 0) << "the run's loopback HTTPS server is up";
    const std::string secure = "https://site.test:" + std::to_string(front);
    app::SaveVault({zt::VaultLogin("s", secure, "kim", "s3cret"), zt::VaultLogin("h", Origin(), "lee", "plain")});
    for (const char* id : {"s", "h"})
        ASSERT_EQ(Run("vault.setAgent", {{"id", id}, {"on", true}}), "{}");
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", id_}, {"on", true}}), "");

    Open(secure + "/hidden");
    EXPECT_EQ(Run("vault.agentFill", {{"tabId", id_}, {"id", "s"}}), R"({"filled":0})") << "no visible password field";

    Open(secure + "/login");
    EXPECT_EQ(Run("vault.agentFill", {{"tabId", id_}, {"id", "s"}}), R"({"filled":0,"needConfirm":true})");
    EXPECT_EQ(Fields(), (json{"", ""})) << "nothing is filled before the user confirms";
    EXPECT_EQ(app::LoadVault()[0].used, 0);
    EXPECT_EQ(Run("vault.agentFill", {{"tabId", id_}, {"id", "s"}, {"confirmed", true}}),
              R"({"by":"confirmed","filled":2})");
    EXPECT_EQ(Fields(), (json{"kim", "s3cret"}));
    EXPECT_GT(app::LoadVault()[0].used, 0) << "the used time of the login";

    // A plain http page of the login's own origin: the agent never fills it.
    Open(site_.Url("/login"));
    EXPECT_EQ(Run("vault.agentFill", {{"tabId", id_}, {"id", "h"}, {"confirmed", true}}),
              "주소가 다른 사이트 — 채우지 않음");
    EXPECT_EQ(Fields(), (json{"", ""}));
}

TEST_F(EngineVault, ASelectionsActionReachesTheUiAndTapsOnlyFromAgentTabs)
{
    Open(site_.Url("/text"));
    // The frame's page has the selection script too, but its posts are not
    // the tab's; the top frame's, decided after it, is.
    SummarizeWords("same");
    SummarizeWords();
    EXPECT_EQ(PageValue("String(getSelection())"), "Vaults keep secrets well");
    const auto selection = NthEvent("tab.selection", 0);
    ASSERT_TRUE(selection) << "the action did not reach the UI";
    EXPECT_EQ(*selection,
              (json{{"id", "summarize"}, {"tabId", id_}, {"text", "Vaults keep secrets well"}, {"trusted", true}}));
    EXPECT_EQ(Events("tab.selection").size(), 1u) << "only the top frame's selection";
    EXPECT_TRUE(Events("tab.userTap").empty()) << "the taps before it came from a tab the user drives";

    ASSERT_EQ(Error("tab.agentMode", {{"tabId", id_}, {"on", true}}), "");
    const auto [x, y] = Centre("#words");
    ASSERT_TRUE(zt::ClickAt(View(), x, y));
    const auto tap = NthEvent("tab.userTap", 0);
    ASSERT_TRUE(tap) << "a tap in an agent-mode tab";
    EXPECT_EQ(*tap, (json{{"tabId", id_}, {"trusted", true}}));
}

} // namespace
