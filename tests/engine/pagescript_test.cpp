// The platform map commands and the app token on a real page of the map
// origin (a loopback stand-in for the map service): the wrappers and getters
// run in the page's own world and their results arrive through the slot; the
// account state and the token come from the page's own credentialed request;
// without a map tab a hidden view of the map origin fetches the token and
// loads nothing else; a launch given up by its guard or its deadline leaves
// nothing in the page, and a late result is dropped.
#include "support/engineworld.h"

#include "core/clock.h"
#include "pagescript/jwtmaker.h"
#include "pagescript/module.h"
#include "pagescript/token.h"
#include "signin/deployment.h"
#include "support/bridge.h"
#include "support/pump.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{

using app::json;
using namespace std::chrono_literals;

// Compared for exact equality with the token callback's error text, so any change to the wording,
// even a space, fails three tests.
const char kLoginNeeded[] = "라스벤 로그인이 필요합니다";

// A map page with just enough of a 3D viewer and of the platform's app
// launcher for the ui folder's map scripts; what they did stays in the page.
const char kMapPage[] = R"(<!doctype html><meta charset="utf-8"><title>Map</title><script>
const rad = (d) => d * Math.PI / 180;
window.drawn = [];
window.Cesium = {
  Cartesian3: { fromDegrees: (lon, lat, h) => ({ lon, lat, h }) },
  Cartesian2: function (x, y) { this.x = x; this.y = y; },
  Cartographic: { fromCartesian: (c) => ({ longitude: rad(c.lon), latitude: rad(c.lat) }) },
  Color: { BLACK: { withAlpha: (a) => ({ alpha: a }) } },
};
window.viewer = {
  entities: { add: (e) => { drawn.push(e); return e; }, remove: (e) => drawn.splice(drawn.indexOf(e), 1) },
  flyTo: () => { window.flown = true; },
  camera: {
    positionCartographic: { longitude: rad(127), latitude: rad(37.5), height: 1500 },
    pickEllipsoid: (at) => (at.x === 400 && at.y === 300 ? { lon: 126.75, lat: 37.25 } : undefined),
  },
  scene: { canvas: { clientWidth: 800, clientHeight: 600 }, globe: { ellipsoid: {} } },
};
window.launches = [];
window.lasven = { apps: { launch: (appId, launch) => {
  launches.push({ appId, launch });
  if (window.launchThrows) throw new Error('launcher broke');
  if (window.holdLaunch) return new Promise((r) => releases.push(r));
  return window.launchAnswer;
} } };
window.releases = [];
// The viewer is slow to finish the next drawing: the drawing's result is
// held until the test lets it go. A thenable prototype is the one way a page
// can hold an async function that awaits nothing of its own.
window.holdDrawing = () => {
  Object.prototype.then = function (resolve) {
    delete Object.prototype.then;
    window.releaseDrawing = () => resolve(this);
  };
};
// The page's own fetch is broken; the token request runs in a world of its own.
window.fetch = () => Promise.reject(new Error('the page broke fetch'));
</script><p>map</p>)";

// What the map origin's token endpoint does with the session cookie.
std::atomic<bool> g_jwksRedirects{false};

// Built once, so the endpoint's answer and the tests' expectations hold the same string. The exp
// claim counts seconds since 1970, and 4102444800 is the start of 2100 UTC, so the token cannot
// expire during a run.
std::string Token()
{
    static const std::string token =
        zt::MakeJwt({{"sub", "user-7"}, {"mbrNo", 1234}, {"dmnNm", "lasven"}, {"exp", 4102444800}});
    return token;
}

// no-store keeps the browser from answering a repeat from its cache. The tests count requests at
// the server, and a cached reply would make those counts too low.
zt::HttpResponse Json(const std::string& body, int status = 200)
{
    zt::HttpResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}};
    r.body = body;
    return r;
}

// Plays the signed-in and signed-out states from the request alone: a POST whose cookie header
// contains session=signed-in gets the token, anything else gets 401. Header names are looked up in
// lower case.
zt::HttpResponse TokenEndpoint(const zt::HttpRequest& q)
{
    const auto cookie = q.headers.find("cookie");
    if (q.method != "POST" || cookie == q.headers.end() ||
        cookie->second.find("session=signed-in") == std::string::npos)
        return Json(R"({"error":"login"})", 401);
    // The nested braces build {"data":{"appToken":"..."}}, an object inside an object.
    return Json(json{{"data", {{"appToken", Token()}}}}.dump());
}

// Declared ahead because the two need each other: the site's route table names this handler, and
// the handler asks the site for its second origin.
zt::HttpResponse Jwks(const zt::HttpRequest&);

// One site for the whole program: the map origin is bound into the app-token
// script the first time the system builds it.
zt::Site& MapSite()
{
    // Allocated once and not deleted, so the origin stays the same from test to test. The request
    // log grows along with it, which is why the fixture records a starting count per path.
    static zt::Site* site = new zt::Site({
        {"/map", [](const zt::HttpRequest&) { return zt::Html(kMapPage); }},
        {"/bare", [](const zt::HttpRequest&) { return zt::Html("<title>Bare map</title><p>no viewer here</p>"); }},
        {"/api/common/app-token", TokenEndpoint},
        {"/api/common/app-token/jwks.json", Jwks},
        {"/elsewhere", [](const zt::HttpRequest&) { return zt::Html("<title>Elsewhere</title>"); }},
    });
    return *site;
}

// The tests read a request for this path as the sign that a hidden helper view was opened, since a
// token fetched by an open map tab makes none.
zt::HttpResponse Jwks(const zt::HttpRequest&)
{
    // The flag is atomic, so a test may set it while a handler reads it on another thread.
    if (!g_jwksRedirects)
        return Json(R"({"keys":[]})");
    zt::HttpResponse r;
    r.status = 302;
    r.headers = {{"Location", MapSite().HttpsOrigin("other.test") + "/elsewhere"}, {"Cache-Control", "no-store"}};
    return r;
}

// The done flag tells a request still waiting from one answered with an empty token, which is what
// a refusal looks like.
struct TokenAnswer
{
    bool done = false;
    std::string token;
    std::string error;
};

// Fixture for the map tests. The inherited id_ names the tab that the page helpers and commands
// act on, so a test that assigns it moves them all to another tab. The origin is shared by the
// whole suite, while the request baselines are taken afresh for each test.
class EngineMap : public zt::EngineTabTest
{
  protected:
    static void SetUpTestSuite()
    {
        zt::EngineTabTest::SetUpTestSuite();
        zt::InitModule("stage6"); // its tab hooks see the fixture's tabs
    }

    void SetUp() override
    {
        zt::EngineTabTest::SetUp();
        // A failed ASSERT in the base class returns from that function only, so the failure has to
        // be looked for here before the rest of the set-up relies on the tab.
        if (HasFatalFailure())
            return;
        if (origin_.empty())
            origin_ = MapSite().HttpsOrigin("map.test");
        ASSERT_FALSE(origin_.empty()) << "the run's loopback HTTPS server is up";
        zt::Deploy().platformMap = origin_;
        // A token kept from an earlier test is good until 2100 and could answer the next request
        // without any traffic, which would spoil the request counts.
        app::g_token.clear();
        app::g_tokenExp = 0;
        g_jwksRedirects = false;
        // Takes the baseline that Asked subtracts. If earlier tests left three requests for a
        // path, its baseline is 3 and Asked drops the first three.
        for (const char* path : kPaths)
            seen_[path] = MapSite().Seen(path).size();
    }

    // The requests for that path since the test began (the site serves the
    // whole program).
    std::vector<zt::HttpRequest> Asked(const std::string& path)
    {
        // A path missing from kPaths has no baseline: the map lookup creates a zero, and the
        // result would then hold the requests of earlier tests as well.
        auto all = MapSite().Seen(path);
        all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(seen_[path]));
        return all;
    }

    // A failed ASSERT in this helper, or in the three below, ends the helper and marks the test
    // failed, but the calling test carries on with its next line.
    void OnMap(const std::string& path = "/map") { ASSERT_FALSE(Open(origin_ + path).is_null()); }
    // Writes the cookie through the current page, so a page of the map origin must already be
    // open. The Secure attribute needs that origin to be HTTPS. The trailing 1 gives the script a
    // plain value to return.
    void SignIn() { ASSERT_EQ(Page("document.cookie = 'session=signed-in; Secure; Path=/'; 1"), "1"); }
    // Max-Age=0 deletes the cookie, so a session left by an earlier SignIn in the same profile
    // cannot leak into the test.
    void SignOut() { ASSERT_EQ(Page("document.cookie = 'session=; Secure; Path=/; Max-Age=0'; 1"), "1"); }
    // The same server under its plain address, which is a different origin from map.test, so the
    // tab no longer counts as a map tab.
    void Away() { ASSERT_FALSE(Open(MapSite().Url("/elsewhere")).is_null()); }

    // Turns the callback interface into a plain return value by pumping until the callback has
    // run. On a timeout the test fails and the default, empty answer is returned.
    TokenAnswer AskToken()
    {
        // Shared with the callback, which may still run after the wait has timed out. A local
        // captured by reference would be gone by then.
        auto answer = std::make_shared<TokenAnswer>();
        app::PlatformToken(
            [answer](const std::string& token, const std::string& error) {
                *answer = {true, token, error};
            });
        EXPECT_TRUE(zt::PumpUntil([&] { return answer->done; }, 60s)) << "the token request was answered";
        return *answer;
    }

    // The views that are not the fixture's tab and were made after it: the
    // token's hidden helpers.
    json Helpers()
    {
        json out = json::array();
        const json views = control_.Call({{"op", "views"}});
        // Relies on view numbers rising in order of creation: a number above the fixture's own
        // view means a later view. Closed views stay in the list with their closed flag, so a
        // helper can still be counted after it has gone.
        for (const auto& v : views["views"])
            if (v["view"].get<int>() > view_)
                out.push_back(v);
        return out;
    }

    // The result slots of one kind in the page and their types.
    json Slots(const std::string& base)
    {
        // getOwnPropertyNames also lists properties that are not enumerable, so a slot cannot hide
        // from this check. An entry "undefined" means the name exists but holds no value, whereas
        // an empty array means the name itself is gone.
        return PageValue("Object.getOwnPropertyNames(window).filter((k) => k.startsWith('" + base +
                         "')).map((k) => typeof window[k])");
    }

    // Add a path here before passing it to Asked.
    static constexpr const char* kPaths[] = {"/api/common/app-token", "/api/common/app-token/jwks.json", "/elsewhere"};
    std::map<std::string, std::size_t> seen_;
    static std::string origin_;
};

std::string EngineMap::origin_;

TEST_F(EngineMap, TheAccountStateAndTheTokenComeFromTheMapPagesOwnRequest)
{
    OnMap();
    SignIn();
    const json account = Ok("platform.account", {{"tabId", id_}});
    EXPECT_EQ(account,
              (json{{"loggedIn", true}, {"sub", "user-7"}, {"mbrNo", 1234}, {"dmnNm", "lasven"}, {"exp", 4102444800}}));

    // Taken before the token is requested, so the single request belongs to the account command.
    const auto asked = Asked("/api/common/app-token");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].method, "POST");
    // Parsing without exceptions turns a malformed body into a discarded value, which fails the
    // comparison instead of throwing out of the test.
    EXPECT_EQ(json::parse(asked[0].body, nullptr, false), (json{{"aud", "data.lasven.com"}}));
    EXPECT_EQ(asked[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(asked[0].headers.at("origin"), origin_) << "sent from inside the map origin";
    EXPECT_NE(asked[0].headers.at("cookie").find("session=signed-in"), std::string::npos);

    const TokenAnswer token = AskToken();
    EXPECT_EQ(token.token, Token());
    EXPECT_EQ(token.error, "");
    // One request from the account command and one from the token request: the account answer does
    // not fill the token cache.
    EXPECT_EQ(Asked("/api/common/app-token").size(), 2u) << "the open map tab asked";
    EXPECT_TRUE(Asked("/api/common/app-token/jwks.json").empty()) << "no helper was needed";
    EXPECT_EQ(app::g_tokenExp, 4102444800) << "kept until the token's own expiry";
}

TEST_F(EngineMap, SignedOutThePageSaysSoAndTheTokenIsRefusedAfterTheHelperTried)
{
    OnMap();
    SignOut();
    EXPECT_EQ(Ok("platform.account", {{"tabId", id_}}), (json{{"loggedIn", false}}));

    // Both routes are tried before the refusal: the tab's own request gets 401, then the helper,
    // which shares the signed-out profile, gets no token either.
    const TokenAnswer token = AskToken();
    EXPECT_EQ(token.token, "");
    EXPECT_EQ(token.error, kLoginNeeded);
    EXPECT_EQ(Asked("/api/common/app-token/jwks.json").size(), 1u) << "the helper route followed the tab's";
    EXPECT_EQ(app::g_token, "");
}

TEST_F(EngineMap, OffTheMapOriginTheAccountCommandIsRefusedAndThePageScriptAnswersNothing)
{
    Away();
    // The host in the message is that of the origin set as platformMap in SetUp.
    EXPECT_EQ(Send("platform.account", {{"tabId", id_}})["error"], "map.test 탭에서만");
}

TEST_F(EngineMap, WithoutAMapTabAHiddenViewOfTheMapOriginFetchesTheTokenAndCloses)
{
    OnMap();
    SignIn(); // the session cookie lives in the profile the helper shares
    Away();

    const TokenAnswer token = AskToken();
    EXPECT_EQ(token.token, Token());
    EXPECT_EQ(token.error, "");
    ASSERT_EQ(Asked("/api/common/app-token/jwks.json").size(), 1u) << "the helper entered the map origin";
    const auto asked = Asked("/api/common/app-token");
    ASSERT_EQ(asked.size(), 1u) << "only the helper asked";
    EXPECT_EQ(asked.back().headers.at("origin"), origin_);
    EXPECT_NE(asked.back().headers.at("cookie").find("session=signed-in"), std::string::npos);

    // Declared outside the wait so that the failure message can print the last list polled. The
    // view may close somewhat later than the token arrives, hence the polling.
    json helpers;
    EXPECT_TRUE(zt::PumpUntil(
        [&]
        {
            helpers = Helpers();
            return helpers.size() == 1 && helpers[0]["closed"] == true;
        }))
        << "one helper, closed after the fetch: " << helpers.dump();
    // Page returns its result as JSON text, so a string comes back with its quotes.
    EXPECT_EQ(Page("location.pathname"), "\"/elsewhere\"") << "the tab was left alone";
}

TEST_F(EngineMap, APrivateTabOnTheMapIsNeverAskedForTheToken)
{
    OnMap();
    SignOut(); // the shared profile is signed out
    Away();
    const std::string secret = zt::CreateTab(win_, {{"private", true}});
    ASSERT_FALSE(secret.empty());
    // From here on the helpers act on the private tab. The first tab stays on /elsewhere, so no
    // ordinary map tab is open.
    id_ = secret;
    OnMap();
    SignIn(); // only the private session is signed in
    // Shows that the private session really is signed in. Without this, the refusal below could
    // simply come from a missing cookie.
    EXPECT_EQ(Ok("platform.account", {{"tabId", id_}}).value("loggedIn", false), true);

    const TokenAnswer token = AskToken();
    EXPECT_EQ(token.error, kLoginNeeded) << "the private tab's session was not used";
    EXPECT_EQ(Asked("/api/common/app-token/jwks.json").size(), 1u) << "the helper asked instead";
}

TEST_F(EngineMap, TheHelperFollowsNoRedirectOffTheMapOrigin)
{
    g_jwksRedirects = true;
    const TokenAnswer token = AskToken();
    EXPECT_EQ(token.error, kLoginNeeded);
    EXPECT_EQ(Asked("/api/common/app-token/jwks.json").size(), 1u);
    EXPECT_TRUE(Asked("/elsewhere").empty()) << "the redirect to another origin never left the helper";
    // The refusal text alone would not prove the point, because a 401 gives the same one. No token
    // request at all shows that the helper stopped at the redirect.
    EXPECT_TRUE(Asked("/api/common/app-token").empty());
}

TEST_F(EngineMap, APlanIsDrawnOnTheMapPageAndItsCountsComeBackThroughTheSlot)
{
    OnMap();
    // The second name carries quotes and U+2028, a line separator that older JavaScript did not
    // allow inside string literals, so faulty escaping would break the script or alter the text.
    // The third stop has no name and is labelled by its position, "3".
    const json plan = {{"ring", true},
                       {"stops",
                        {{{"lon", 127.0}, {"lat", 37.5}, {"name", "서울역"}, {"value", 30}},
                         {{"lon", 127.1}, {"lat", 37.6}, {"name", "stop \"2\"\u2028"}, {"value", 20}},
                         {{"lon", 127.2}, {"lat", 37.4}, {"value", 10}}}}};
    const json drawn = Ok("tab.platformOverlay", {{"tabId", id_}, {"plan", plan.dump()}});
    // Three stops give three pins, three value bars and the two legs between neighbours.
    EXPECT_EQ(drawn,
              (json{{"ok", true}, {"pins", 3}, {"legs", 2}, {"bars", 3}, {"ring", 1}, {"shadow", 1}, {"fx", 1}}));
    // The ten entities are 3 pins, 2 legs, 3 bars, 1 ring and 1 shadow. The fx count adds none, as
    // the single-stop drawing below also shows: it reports fx 1 and leaves one entity.
    EXPECT_EQ(PageValue("[drawn.length, window.flown === true]"), (json{10, true}));
    EXPECT_EQ(PageValue("drawn.filter((e) => e.label).map((e) => e.label.text)"),
              (json{"서울역", "stop \"2\"\u2028", "3"}))
        << "the plan reached the page exactly as sent";
    EXPECT_EQ(Slots("__zeltPlanOut"), (json{"undefined"})) << "the getter took the result";

    // A second drawing replaces the first; a page without the viewer says so.
    EXPECT_EQ(Ok("tab.platformOverlay", {{"tabId", id_}, {"plan", R"({"stops":[{"lon":1,"lat":2}]})"}}),
              (json{{"ok", true}, {"pins", 1}, {"legs", 0}, {"bars", 0}, {"ring", 0}, {"shadow", 0}, {"fx", 1}}));
    // The ten earlier entities were removed, otherwise this would be 11.
    EXPECT_EQ(PageValue("drawn.length"), 1);
    OnMap("/bare");
    EXPECT_EQ(Ok("tab.platformOverlay", {{"tabId", id_}, {"plan", "{}"}}),
              (json{{"ok", false}, {"error", "지도를 찾지 못했습니다"}}));
}

TEST_F(EngineMap, ALaunchHandsItsPayloadToThePagesLauncherAndReportsItsOutcome)
{
    OnMap();
    const json launch = {{"mode", "표시"}, {"n", 1}};
    // The page's launchAnswer is still unset here, so the launcher returns undefined and that
    // counts as success. The first case below shows that false is reported as a failure.
    EXPECT_EQ(Ok("tab.platformLaunch", {{"tabId", id_}, {"appId", "APP000123"}, {"launch", launch.dump()}}),
              (json{{"ok", true}}));
    // The payload was sent as JSON text but reaches the launcher as an object.
    EXPECT_EQ(PageValue("launches"), (json{{{"appId", "APP000123"}, {"launch", launch}}}));

    const struct
    {
        const char* page;
        json answer;
    } cases[] = {
        {"window.launchAnswer = false", {{"ok", false}, {"error", "앱을 시작하지 못했습니다"}}},
        {"window.launchThrows = true", {{"ok", false}, {"error", "실행 오류"}}},
        {"window.lasven = undefined", {{"ok", false}, {"error", "앱 실행기를 찾지 못했습니다"}}},
    };
    // The page is not reloaded between cases, so their settings pile up and the order matters: the
    // throw comes before launchAnswer is read, and removing lasven hides both.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.page);
        ASSERT_EQ(Page(std::string(c.page) + "; 1"), "1");
        EXPECT_EQ(Ok("tab.platformLaunch", {{"tabId", id_}, {"appId", "APPX90000"}, {"launch", "{}"}}), c.answer);
    }
    // Four launches, the first one and three cases, left four separate slot names, all emptied.
    EXPECT_EQ(Slots("__zeltLaunchOut"), (json{"undefined", "undefined", "undefined", "undefined"}));
}

TEST_F(EngineMap, OverlappingLaunchesOnOneTabEachGetTheirOwnResult)
{
    OnMap();
    ASSERT_EQ(Page("window.holdLaunch = true; 1"), "1");
    const zt::Answers first = Start("tab.platformLaunch", {{"tabId", id_}, {"appId", "APP000011"}, {"launch", "{}"}});
    const zt::Answers second = Start("tab.platformLaunch", {{"tabId", id_}, {"appId", "APP000022"}, {"launch", "{}"}});
    // Both launches must have reached the page before either is released, so that releases[0] and
    // releases[1] both exist.
    ASSERT_TRUE(PageShows("launches.length === 2"));

    // The later one finishes first.
    ASSERT_EQ(Page("releases[1](true); 1"), "1");
    EXPECT_EQ(Result(second), (json{{"ok", true}}));
    EXPECT_FALSE(first.Any()) << "the first launch's slot is its own";
    ASSERT_EQ(Page("releases[0](false); 1"), "1");
    EXPECT_EQ(Result(first), (json{{"ok", false}, {"error", "앱을 시작하지 못했습니다"}}));
}

TEST_F(EngineMap, ADrawingHoldsItsTabUntilItsAnswerAndIsGivenUpWhenTheTabLeavesTheMap)
{
    OnMap();
    const json plan = {{"stops", {{{"lon", 127.0}, {"lat", 37.5}}}}};
    // Must be armed before the drawing starts. The hook removes itself on first use, so it holds
    // back a single result.
    ASSERT_EQ(Page("holdDrawing(); 1"), "1");
    const zt::Answers drawing = Start("tab.platformOverlay", {{"tabId", id_}, {"plan", plan.dump()}});
    ASSERT_TRUE(PageShows("typeof window.releaseDrawing === 'function'"))
        << "the page script drew and waits for the viewer";
    EXPECT_EQ(Send("tab.platformOverlay", {{"tabId", id_}, {"plan", plan.dump()}})["error"],
              "이 탭에서 이미 그리는 중");
    EXPECT_FALSE(drawing.Any());

    Away();
    EXPECT_EQ(Result(drawing), (json{{"ok", false}, {"error", "지도 탭이 다른 주소로 바뀌었습니다"}}));

    // The tab is free again; a drawing whose tab closes is given up too.
    OnMap();
    // The reload discarded the held drawing along with its document. A fresh drawing succeeding
    // shows that the tab is no longer marked busy.
    EXPECT_EQ(Ok("tab.platformOverlay", {{"tabId", id_}, {"plan", plan.dump()}}).value("pins", 0), 1);
    ASSERT_EQ(Page("holdDrawing(); 1"), "1");
    const zt::Answers closed = Start("tab.platformOverlay", {{"tabId", id_}, {"plan", plan.dump()}});
    ASSERT_TRUE(PageShows("typeof window.releaseDrawing === 'function'"));
    ASSERT_EQ(Error("tab.close", {{"tabId", id_}}), "");
    EXPECT_EQ(Result(closed), (json{{"ok", false}, {"error", "탭이 닫혔습니다"}}));
}

TEST_F(EngineMap, TheViewIsReadFromTheMapCamera)
{
    OnMap();
    const json view = Ok("tab.platformView", {{"tabId", id_}});
    ASSERT_TRUE(view.is_object()) << view.dump();
    EXPECT_EQ(view["ok"], true);
    // The page gives radians and the answer is in degrees, so the round trip needs a small
    // tolerance. The height is passed through unconverted and compared exactly.
    EXPECT_NEAR(view.value("lon", 0.0), 127.0, 1e-9);
    EXPECT_NEAR(view.value("lat", 0.0), 37.5, 1e-9);
    EXPECT_EQ(view.value("alt", 0.0), 1500.0);
    // The page answers a pick only at (400, 300), the centre of its 800 by 600 canvas, so these
    // values show that the centre was picked.
    EXPECT_NEAR(view.value("pickLon", 0.0), 126.75, 1e-9);
    EXPECT_NEAR(view.value("pickLat", 0.0), 37.25, 1e-9);
    // In milliseconds 1.6e12 falls in September 2020; a time given in seconds would be about a
    // thousand times too small and fail.
    EXPECT_GT(view.value("pickAt", 0.0), 1.6e12) << "the page's own clock";

    OnMap("/bare");
    EXPECT_EQ(Ok("tab.platformView", {{"tabId", id_}}), (json{{"ok", false}}));
}

TEST_F(EngineMap, ALaunchIsGivenUpWhenTheTabLeavesTheMap)
{
    OnMap();
    ASSERT_EQ(Page("window.holdLaunch = true; 1"), "1");
    const zt::Answers launch = Start("tab.platformLaunch", {{"tabId", id_}, {"appId", "APP000001"}, {"launch", "{}"}});
    // Without this wait the tab might leave before the launcher ran, and the test would not cover
    // a launch already under way.
    ASSERT_TRUE(PageShows("launches.length === 1")) << "the page's launcher was called";
    EXPECT_FALSE(launch.Any()) << "still waiting for the launcher";

    Away();
    EXPECT_EQ(Result(launch), (json{{"ok", false}, {"error", "실행 오류"}}));
}

TEST_F(EngineMap, ALaunchPastItsDeadlineLeavesNothingInThePageAndItsLateResultIsDropped)
{
    OnMap();
    ASSERT_EQ(Page("window.holdLaunch = true; 1"), "1");
    const zt::Answers launch = Start("tab.platformLaunch", {{"tabId", id_}, {"appId", "APP000002"}, {"launch", "{}"}});
    ASSERT_TRUE(PageShows("launches.length === 1"));
    EXPECT_EQ(Slots("__zeltLaunchOut"), (json{"undefined"})) << "the slot waits for the launcher";

    // Moves the program's clock instead of sleeping, so the deadline passes without a real wait of
    // half a minute.
    app::AdvanceClock(31s);
    EXPECT_EQ(Result(launch), (json{{"ok", false}, {"error", "시간 초과"}}));

    // The launcher finishes after all: the wrapper's store goes nowhere.
    ASSERT_EQ(Page("releases[0](true); 1"), "1");
    EXPECT_EQ(Slots("__zeltLaunchOut"), json::array()) << "the slot is gone and the late result with it";
}

TEST_F(EngineMap, ASlotGivenUpIsEmptiedInThePageAndALateStoreIsDropped)
{
    OnMap();
    // A result already stored, a page function still to settle (the
    // wrapper left its slot undefined), and a slot this document never had.
    const std::string stored = app::NewSlot("window.__zeltPlanOut");
    const std::string pending = app::NewSlot("window.__zeltPlanOut");
    const std::string never = app::NewSlot("window.__zeltPlanOut");
    const auto key = [](const std::string& slot) { return slot.substr(slot.rfind('.') + 1); };
    ASSERT_EQ(Page(stored + " = 'result'; " + pending + " = undefined; 1"), "1");

    app::ReleaseSlot(id_, never);
    app::ReleaseSlot(id_, pending);
    // Released last on purpose: its deletion can be seen from the page, so it serves as the signal
    // that the two before it have run.
    app::ReleaseSlot(id_, stored);
    // The releases run in the order given: once the last has, all have.
    ASSERT_TRUE(PageShows("!('" + key(stored) + "' in window)")) << "the stored result is deleted";
    // This holds before the release as well, since the slot was set to undefined. The late store
    // below is the real check.
    EXPECT_EQ(Page("typeof " + pending), "\"undefined\"");
    EXPECT_EQ(Page("'" + key(never) + "' in window"), "false") << "a slot the page never had is left alone";

    // The page function settles late: its store goes nowhere.
    EXPECT_EQ(Page(pending + " = 'late'; typeof " + pending), "\"undefined\"");
    EXPECT_EQ(Page("'" + key(pending) + "' in window"), "false") << "the slot is gone with the late result";
    EXPECT_EQ(Slots("__zeltPlanOut"), json::array()) << "nothing of the three stays";
}

} // namespace
