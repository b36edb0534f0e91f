/*
 * Checks how a page's permission request is decided: denied at once, answered by a remembered
 * decision, or sent to the window as permission.ask and left open. An open request waits in
 * g_perms until permission.decide, its timer or the closing of the tab settles it. The tests fire
 * a request, keep the record that comes back, act on the request and then read the same record
 * again to see what the page was told. Remembered decisions live in a file that the tests also
 * write directly, so the fixture removes it before each test and makes the tab active and visible.
 */
#include "tabfeatures/features.h"

#include "core/app.h"
#include "support/pump.h"
#include "support/tabworld.h"
#include "support/ui.h"

#include <WebView2Control.h>
#include <gtest/gtest.h>

#include <fstream>

namespace
{

using app::json;

// These are the values of WebView2's COREWEBVIEW2_PERMISSION_KIND; they travel as plain numbers in
// the arguments of the fired event.
constexpr int kMicrophone = 1;
constexpr int kCamera = 2;
constexpr int kSensors = 5;
constexpr int kAllow = COREWEBVIEW2_PERMISSION_STATE_ALLOW;
constexpr int kDeny = COREWEBVIEW2_PERMISSION_STATE_DENY;
// The state a request starts with. A record that still shows it has not been decided yet.
constexpr int kUnset = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;

// Replaces the whole file. Binary mode keeps the bytes as given, and the temporary stream is
// closed at the end of the statement, so the text can be read back straight away.
void WriteFile(const std::filesystem::path& file, const std::string& text)
{
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

std::string ReadFile(const std::filesystem::path& file)
{
    std::string text;
    return app::ReadAll(file, text) ? text : "<none>";
}

// A tab showing https://site.example/ as the active tab of a window whose
// tab area is visible: the requests it makes are asked, unless a rule says
// otherwise.
class Permissions : public zt::OneTabTest
{
  protected:
    void SetUp() override
    {
        OneTabTest::SetUp();
        std::error_code ec;
        // The error_code overload does not throw when there is no file. A file left by an earlier
        // test could answer requests that this test expects to be asked.
        std::filesystem::remove(app::tb::NativePath("permissions"), ec);
        ASSERT_EQ(Error("tab.activate", {{"tabId", id_}}), "");
        ASSERT_EQ(Error("tab.layout", {{"x", 0}, {"y", 40}, {"width", 400}, {"height", 300}}), "");
        Open(id_, "https://site.example/");
        // Drops what the setup itself caused, so the tests can count events from zero.
        events_->events.clear();
    }

    // Waits until the tab reports itself loaded. A failed assertion in here ends this helper, not
    // the test that called it.
    void Open(const std::string& id, const std::string& url)
    {
        ASSERT_EQ(Error("tab.navigate", {{"tabId", id}, {"url", url}}), "");
        ASSERT_TRUE(zt::PumpUntil([&] { return app::tb::FindTab(id)->loaded; }));
    }

    // Fires a request on view `view` (the fixture's when 0); the record.
    json Request(int kind, const std::string& uri = "https://site.example/page", int view = 0)
    {
        const json r = control_.Call({{"op", "fire"},
                                      {"view", view ? view : view_},
                                      {"event", "PermissionRequested"},
                                      {"args", {{"uri", uri}, {"kind", kind}}}})["result"];
        // The record was taken before this wait, so it shows the state right after the event was
        // raised; Again shows later changes. The wait lets events reach the window before the
        // caller counts them.
        zt::PumpFor(std::chrono::milliseconds(5));
        return r;
    }
    // Reads the record of an event fired earlier, found by its "fired" number, after a short wait
    // so that a decision made just before has arrived.
    json Again(const json& record)
    {
        zt::PumpFor(std::chrono::milliseconds(5));
        return control_.Call({{"op", "fired"}, {"fired", record["fired"]}})["result"];
    }
    // The error text, or "" when the decision was accepted. `from` lets a test answer from another
    // window.
    std::string Decide(const std::string& id, bool allow, bool remember, int from = 0)
    {
        return Error("permission.decide", {{"requestId", id}, {"allow", allow}, {"remember", remember}}, from);
    }
    // The id of the newest ask, or "" when there was none; permission.decide refuses "" with a
    // length error, so a missing ask shows up as a failure.
    std::string LastAskId()
    {
        const auto asks = Events("permission.ask");
        return asks.empty() ? "" : asks.back()["requestId"].get<std::string>();
    }
    // Writes the file without going through permission.decide, as if the entries had been stored
    // earlier.
    void Remember(const json& items) { WriteFile(app::tb::NativePath("permissions"), items.dump()); }
    // Null when no reply came, which does not compare equal to an empty list.
    json Listed()
    {
        const auto reply = zt::Request(win_, "permission.list");
        return reply ? (*reply)["result"]["items"] : json();
    }
};

TEST_F(Permissions, AnAskedRequestWaitsForTheUiAndIsSettledOnce)
{
    const json fired = Request(kCamera);
    EXPECT_EQ(fired["handled"], true) << fired.dump();
    EXPECT_EQ(fired["deferred"], true);
    EXPECT_EQ(fired["state"], kUnset) << "still open";
    const auto asks = Events("permission.ask");
    ASSERT_EQ(asks.size(), 1u);
    const std::string id = asks[0]["requestId"];
    // Compares the whole event, so an additional field would fail the test as well.
    EXPECT_EQ(asks[0],
              (json{{"kind", "camera"}, {"origin", "https://site.example"}, {"requestId", id}, {"tabId", id_}}));

    EXPECT_EQ(Decide(id, true, false), "");
    const json done = Again(fired);
    EXPECT_EQ(done["state"], kAllow);
    EXPECT_EQ(done["savesInProfile"], false) << "the runtime never stores a decision";
    EXPECT_EQ(done["deferralCompleted"], true);
    // Settling removes the id, so a second answer finds nothing and cannot turn the allowance into
    // a denial.
    EXPECT_EQ(Decide(id, false, false), "없는 요청") << "settled already";
    // SetUp removed the file, so its absence shows that nothing was written.
    EXPECT_EQ(ReadFile(app::tb::NativePath("permissions")), "<none>") << "not remembered";
}

TEST_F(Permissions, RequestsThatAreNeverAskedAreDeniedAtOnce)
{
    // Created up front so that the row for an inactive tab has another tab to activate.
    const std::string other = zt::CreateTab(win_);
    const struct
    {
        const char* why;
        int kind;
        const char* uri;
        // Empty for rows that need no preparation. `undo` has to restore the state, otherwise the
        // following rows would be denied for an earlier row's reason.
        std::function<void()> arrange, undo;
    } cases[] = {
        {"other sensors have no name", kSensors, "https://site.example/", {}, {}},
        {"unknown kind", 0, "https://site.example/", {}, {}},
        {"kind beyond the table", 7, "https://site.example/", {}, {}},
        {"file page", kCamera, "file:///C:/x.html", {}, {}},
        {"data page", kCamera, "data:text/html,x", {}, {}},
        {"background tab", kCamera, "https://site.example/", [&] { app::tb::FindTab(id_)->background = true; },
         [&] { app::tb::FindTab(id_)->background = false; }},
        {"not the active tab", kCamera, "https://site.example/",
         [&] {
             ASSERT_EQ(Error("tab.activate", {{"tabId", other}}), "");
         },
         [&] {
             ASSERT_EQ(Error("tab.activate", {{"tabId", id_}}), "");
         }},
        {"tab area hidden", kCamera, "https://site.example/",
         [&] {
             ASSERT_EQ(Error("tab.layout", {{"x", 0}, {"y", 40}, {"width", 400}, {"height", 300}, {"visible", false}}),
                       "");
         },
         [&] {
             ASSERT_EQ(Error("tab.layout", {{"x", 0}, {"y", 40}, {"width", 400}, {"height", 300}}), "");
         }},
    };
    for (const auto& c : cases)
    {
        if (c.arrange)
            c.arrange();
        const json fired = Request(c.kind, c.uri);
        // Read from the record as first returned, with no decision sent, which shows that the
        // denial came during the event.
        EXPECT_EQ(fired["state"], kDeny) << c.why;
        EXPECT_EQ(fired["savesInProfile"], false) << c.why;
        if (c.undo)
            c.undo();
    }
    EXPECT_TRUE(Events("permission.ask").empty());
    EXPECT_TRUE(app::tb::g_perms.empty());
}

TEST_F(Permissions, RememberedDecisionsApplyToTheSameOriginAndKindOnly)
{
    ASSERT_EQ(Error("permission.clear", json::object()), "");
    Request(kMicrophone);
    ASSERT_EQ(Decide(LastAskId(), true, true), "");
    EXPECT_EQ(Listed(), (json::array({{{"allow", true}, {"kind", "microphone"}, {"origin", "https://site.example"}}})));

    // The path differs from that of the first request, but the origin is the same, and that is
    // what is matched.
    EXPECT_EQ(Request(kMicrophone, "https://site.example/other")["state"], kAllow) << "remembered";
    EXPECT_EQ(Events("permission.ask").size(), 1u);
    // Stays open, since no decision is sent for it; it is the second of the asks counted below.
    EXPECT_EQ(Request(kCamera)["state"], kUnset) << "another kind is asked";
    EXPECT_EQ(Events("permission.ask").size(), 2u);

    // Private tabs use the same remembered decisions.
    const std::string priv = zt::CreateTab(win_, {{"private", true}});
    ASSERT_FALSE(priv.empty());
    // Requests of an inactive tab are denied outright, which would hide whether the remembered
    // allowance was used.
    ASSERT_EQ(Error("tab.activate", {{"tabId", priv}}), "");
    Open(priv, "https://site.example/in-private");
    // The private tab has a view of its own, which Request must be given because it otherwise
    // fires on the fixture's view.
    const int view = control_.ViewOf(app::tb::FindTab(priv)->host);
    EXPECT_EQ(Request(kMicrophone, "https://site.example/x", view)["state"], kAllow);

    // The file is read afresh for every request.
    Remember(json::array({{{"allow", true}, {"kind", "microphone"}, {"origin", "https://site.example"}},
                          {{"allow", false}, {"kind", "camera"}, {"origin", "https://b.example"}}}));
    ASSERT_EQ(Error("tab.activate", {{"tabId", id_}}), "");
    Request(kMicrophone, "https://site.example/");
    EXPECT_EQ(Events("permission.ask").size(), 2u) << "remembered again";
    // A denial remembered for the page's camera, whose allowance reached the
    // file first, while the request was being asked.
    Request(kCamera);
    Remember(json::array({{{"allow", true}, {"kind", "camera"}, {"origin", "https://site.example"}},
                          {{"allow", true}, {"kind", "microphone"}, {"origin", "https://site.example"}},
                          {{"allow", false}, {"kind", "camera"}, {"origin", "https://b.example"}}}));
    ASSERT_EQ(Decide(LastAskId(), false, true), "");
    EXPECT_EQ(Request(kCamera)["state"], kDeny);
    // The page's camera allowance was first in the file. It is removed, the other two keep their
    // order, and the denial goes to the end.
    EXPECT_EQ(Listed(), (json::array({{{"allow", true}, {"kind", "microphone"}, {"origin", "https://site.example"}},
                                      {{"allow", false}, {"kind", "camera"}, {"origin", "https://b.example"}},
                                      {{"allow", false}, {"kind", "camera"}, {"origin", "https://site.example"}}})))
        << "the pair's entry replaced, and last";

    // The first matching entry decides, a denial as well as an allowance.
    Remember(json::array({{{"allow", false}, {"kind", "microphone"}, {"origin", "https://site.example"}},
                          {{"allow", true}, {"kind", "microphone"}, {"origin", "https://site.example"}}}));
    EXPECT_EQ(Request(kMicrophone)["state"], kDeny);
    // Still three: the last two requests were both answered from the file.
    EXPECT_EQ(Events("permission.ask").size(), 3u);
}

TEST_F(Permissions, PendingRequestsEndByTimeOutRemovalOrTheAskingWindowOnly)
{
    const json timed = Request(kCamera);
    const std::string first = LastAskId();
    ASSERT_EQ(app::tb::g_perms.count(first), 1u);
    // Runs the time-out at once instead of waiting for it.
    ASSERT_TRUE(zt::FireTabTimer(app::tb::g_perms.at(first).timer));
    EXPECT_EQ(Again(timed)["state"], kDeny);
    EXPECT_EQ(Decide(first, true, false), "없는 요청");

    // Two requests of the same kind get two ids, settled on their own.
    const json a = Request(kCamera);
    const json b = Request(kCamera);
    // Contains the timed-out request as well, so the two new ones are at indexes 1 and 2.
    const auto asks = Events("permission.ask");
    ASSERT_EQ(asks.size(), 3u);
    const std::string idA = asks[1]["requestId"], idB = asks[2]["requestId"];
    EXPECT_NE(idA, idB);

    // Another window cannot answer: the request stays pending.
    const int second = zt::OpenBrowserWindow();
    // Gets the same error as an unknown id, so the other window does not learn that the request
    // exists.
    EXPECT_EQ(Decide(idA, true, false, second), "없는 요청");
    EXPECT_EQ(app::tb::g_perms.count(idA), 1u);
    EXPECT_EQ(Decide(idA, true, false), "");
    EXPECT_EQ(Again(a)["state"], kAllow);

    // Closing the tab denies what is still open, without an event.
    events_->events.clear();
    ASSERT_EQ(Error("tab.close", {{"tabId", id_}}), "");
    // The record outlives the tab. Request b was deliberately left open until here, and closing
    // the tab must also complete its deferral.
    EXPECT_EQ(Again(b)["state"], kDeny);
    EXPECT_EQ(Again(b)["deferralCompleted"], true);
    EXPECT_TRUE(app::tb::g_perms.empty());
    EXPECT_EQ(Decide(idB, true, false), "없는 요청");
    EXPECT_TRUE(Events("permission.ask").empty());
}

TEST_F(Permissions, RequestIdsCountOnlyAskedRequests)
{
    // The counter is global and may already have advanced in earlier tests, so the expected id is
    // worked out from its current value.
    const int before = app::tb::g_permSeq;
    Request(kSensors); // decided without asking: no number
    Request(kCamera);
    EXPECT_EQ(LastAskId(), "p" + std::to_string(before + 1));
    EXPECT_EQ(Decide("", true, false), "requestId 길이 오류");
    // One character over the limit; an empty id and an overlong one get the same error.
    EXPECT_EQ(Decide(std::string(33, 'p'), true, false), "requestId 길이 오류");
    EXPECT_EQ(Error("permission.decide", {{"requestId", LastAskId()}, {"allow", "yes"}}), "allow 형식 오류");
    EXPECT_EQ(app::tb::g_perms.size(), 1u) << "a bad argument settles nothing";
    // "allow" is missing here too, yet the error names "remember"; the request must again stay
    // open.
    EXPECT_EQ(Error("permission.decide", {{"requestId", LastAskId()}, {"remember", 1}}), "remember 형식 오류");
    EXPECT_EQ(app::tb::g_perms.size(), 1u);
}

TEST_F(Permissions, FrameRequestsAreDecidedOnceWithTheFramesOrigin)
{
    // A frame inside the fixture's tab but with another origin, so the test can tell which of the
    // two the ask reports.
    const int frame = control_.Call(
        {{"op", "frame"}, {"view", view_}, {"name", "ad"}, {"uri", "https://widget.example/embed"}})["frame"];
    const json fired = control_.Call({{"op", "fireFrame"},
                                      {"frame", frame},
                                      {"event", "PermissionRequested"},
                                      {"args", {{"kind", kCamera}}}})["result"];
    zt::PumpFor(std::chrono::milliseconds(5));
    // WebView2 passes a frame's request on to the view unless the frame's handler marks it as
    // handled. Without that, one request could be asked twice.
    EXPECT_EQ(fired["raisedOn"], json::array({frame})) << "handled by the frame, not raised on the view";
    const auto asks = Events("permission.ask");
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0]["origin"], "https://widget.example");
    // Asks to remember and succeeds, although the list below stays empty: the decision reaches the
    // frame but is not stored.
    ASSERT_EQ(Decide(asks[0]["requestId"], true, true), "");
    EXPECT_EQ(Again(fired)["state"], kAllow);
    EXPECT_EQ(Listed(), json::array()) << "another origin than the page's is never remembered";

    // A remembered decision of the page does not answer the frame either.
    Remember(json::array({{{"allow", true}, {"kind", "camera"}, {"origin", "https://widget.example"}}}));
    control_.Call(
        {{"op", "fireFrame"}, {"frame", frame}, {"event", "PermissionRequested"}, {"args", {{"kind", kCamera}}}});
    zt::PumpFor(std::chrono::milliseconds(5));
    // A second ask, although the stored origin and kind match the frame's request exactly.
    EXPECT_EQ(Events("permission.ask").size(), 2u);
}

TEST_F(Permissions, TheFileIsReadByItsRulesAndWrittenUpToFiveHundred)
{
    const auto path = app::tb::NativePath("permissions");
    EXPECT_EQ(path, app::g_root / "store" / "n_permissions.json");
    const struct
    {
        const char* text;
        // Bad entries are skipped one by one, while text that is not a valid JSON list gives none
        // at all. In the fourth row the number, string, null and the entry without an origin drop
        // out, and the one with an extra field stays. Duplicates are both kept.
        std::size_t count;
    } cases[] = {
        {R"({"origin":"https://a.example","kind":"camera","allow":true})", 0},
        {R"([{"origin":"https://a.example","kind":"camera","allow":"true"}])", 0},
        {R"([{"origin":"https://a.example","kind":"camera","allow":true}, // note
           ])",
         0},
        {R"([1,"x",null,{"origin":"o","kind":"k","allow":false,"more":1},{"kind":"k","allow":true}])", 1},
        {R"([{"origin":"o","kind":"k","allow":true},{"origin":"o","kind":"k","allow":false}])", 2},
        {"", 0},
    };
    for (const auto& c : cases)
    {
        WriteFile(path, c.text);
        EXPECT_EQ(app::tb::LoadPermissions().size(), c.count) << c.text;
    }
    // An object in place of the list reads as empty; the next remembered
    // decision writes a list of one.
    WriteFile(path, R"({"origin":"https://site.example"})");
    Request(kMicrophone);
    ASSERT_EQ(Decide(LastAskId(), true, true), "");
    // Compared as exact text: compact, with the keys in alphabetical order.
    EXPECT_EQ(ReadFile(path), R"([{"allow":true,"kind":"microphone","origin":"https://site.example"}])");

    std::vector<app::tb::Remembered> many;
    // Saving keeps the first 500, o0 to o499, and still reports success.
    for (int i = 0; i < 600; ++i)
        many.push_back({"https://o" + std::to_string(i) + ".example", "camera", i % 2 == 0});
    ASSERT_TRUE(app::tb::SavePermissions(many));
    const auto back = app::tb::LoadPermissions();
    ASSERT_EQ(back.size(), 500u);
    EXPECT_EQ(back.back().origin, "https://o499.example");

    // With 500 stored, a new pair falls in 501st place and is not kept.
    Request(kCamera);
    // No error is reported even though the new entry, placed last, falls off the end.
    ASSERT_EQ(Decide(LastAskId(), true, true), "");
    EXPECT_EQ(app::tb::LoadPermissions().size(), 500u);
    for (const auto& r : app::tb::LoadPermissions())
        EXPECT_NE(r.origin, "https://site.example");
}

TEST_F(Permissions, ClearingForgetsAllOrOneOriginSpelledAsStored)
{
    Remember(json::array({{{"allow", true}, {"kind", "camera"}, {"origin", "https://a.example"}},
                          {{"allow", true}, {"kind", "microphone"}, {"origin", "https://a.example"}},
                          {{"allow", false}, {"kind", "camera"}, {"origin", "https://b.example"}}}));
    // Origins are compared as exact text, so another case or a trailing slash matches nothing. An
    // empty origin does not mean all of them, and none of the three is an error.
    for (const char* spelling : {"https://A.example", "https://a.example/", ""})
    {
        EXPECT_EQ(Error("permission.clear", {{"origin", spelling}}), "") << spelling;
        EXPECT_EQ(Listed().size(), 3u) << spelling;
    }
    EXPECT_EQ(Error("permission.clear", {{"origin", "https://a.example"}}), "");
    EXPECT_EQ(Listed(), (json::array({{{"allow", false}, {"kind", "camera"}, {"origin", "https://b.example"}}})));
    EXPECT_EQ(Error("permission.clear", {{"origin", 5}}), "origin 형식 오류");
    EXPECT_EQ(Error("permission.clear", {{"origin", std::string(2049, 'a')}}), "origin 길이 오류");
    EXPECT_EQ(Listed().size(), 1u);
    // Null counts as no origin given and clears the whole list.
    EXPECT_EQ(Error("permission.clear", {{"origin", nullptr}}), "");
    EXPECT_EQ(Listed(), json::array());
}

TEST_F(Permissions, ADecisionThatCannotBeRememberedSaysSoButStillReachesThePage)
{
    // g_root is shared by the whole program, so the results are collected first and checked after
    // it is restored; a failing assertion in between would leave later tests on the blocked
    // folder.
    const auto root = app::g_root;
    const auto blocked = zt::FreshDir("unwritable");
    // With a plain file in its place, the "store" folder cannot be created, so saving fails.
    WriteFile(blocked / "store", "a file where the folder should be");
    app::g_root = blocked;
    const json fired = Request(kCamera);
    const std::string id = LastAskId();
    const std::string error = Decide(id, true, true);
    const std::string clear = Error("permission.clear", json::object());
    app::g_root = root;
    EXPECT_EQ(error, "권한 설정을 저장하지 못했습니다");
    // The save failed, but the page still gets its allowance and the request does not stay open.
    EXPECT_EQ(Again(fired)["state"], kAllow);
    EXPECT_TRUE(app::tb::g_perms.empty());
    EXPECT_EQ(clear, "권한 설정을 저장하지 못했습니다");
    // Without remember nothing is written and nothing can fail.
    app::g_root = blocked;
    Request(kCamera);
    const std::string plain = Decide(LastAskId(), false, false);
    app::g_root = root;
    EXPECT_EQ(plain, "");
}

} // namespace
