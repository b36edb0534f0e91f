// The platform app token: the cache and its 30-second rule, one fetch for
// every waiter, the map-tab route, the hidden helper route and what it
// refuses, and failures that leave the cache alone.
#include "pagescript/token.h"

#include "core/clock.h"
#include "core/secret.h"
#include "pagescript/jwtmaker.h"
#include "pagescript/pageworld.h"
#include "support/freed.h"

#include <thread>

namespace
{

using app::json;
using namespace std::chrono_literals;

const char kLoginNeeded[] = "라스벤 로그인이 필요합니다";

std::int64_t UnixNow()
{
    const auto offset = app::Now() - app::Clock::now();
    const auto now =
        std::chrono::system_clock::now() + std::chrono::duration_cast<std::chrono::system_clock::duration>(offset);
    return std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
}

// What the app-token script resolves to.
std::string Result(int status, const std::string& body)
{
    return json{{"s", status}, {"b", body}}.dump();
}

struct Answer
{
    int calls = 0;
    std::string token;
    std::string error;
};

class PlatformTokenTest : public zt::PageTest
{
  protected:
    void SetUp() override
    {
        zt::PageTest::SetUp();
        app::g_token.clear();
        app::g_tokenExp = 0;
    }
    void TearDown() override
    {
        app::tabx::TestSeams().timerFails = nullptr;
        zt::PageTest::TearDown();
    }

    std::shared_ptr<Answer> Ask()
    {
        auto answer = std::make_shared<Answer>();
        app::PlatformToken(
            [answer](const std::string& token, const std::string& error)
            {
                ++answer->calls;
                answer->token = token;
                answer->error = error;
            });
        return answer;
    }
    Answer Get()
    {
        const auto answer = Ask();
        EXPECT_TRUE(zt::PumpUntil([&] { return answer->calls > 0; }, 60s));
        zt::PumpFor(20ms);
        EXPECT_EQ(answer->calls, 1);
        return *answer;
    }
    std::size_t Evaluations() { return Journal("devtools").size() / 3; }
    // Views made since the test began that are not tabs: the helpers.
    json HelperViews()
    {
        json out = json::array();
        const json views = control_.Call({{"op", "views"}}); // held: the loop reads into it
        for (const auto& v : views["views"])
            if (v["view"].get<int>() > view_)
                out.push_back(v);
        return out;
    }
    void OnMap() { Navigate(id_, zt::MapUrl("/map?x=1")); }
};

TEST_F(PlatformTokenTest, AMapTabGivesTheTokenAndTheCacheServesItWhileMoreThan30sAreLeft)
{
    OnMap();
    const std::string token = zt::MakeJwt({{"sub", "u"}, {"exp", UnixNow() + 100}});
    IsolatedAnswers(Result(200, json{{"data", {{"appToken", token}}}}.dump()));

    const Answer first = Get();
    EXPECT_EQ(first.token, token);
    EXPECT_EQ(first.error, "");
    EXPECT_EQ(Evaluations(), 1u);
    const json evaluate = json::parse(Journal("devtools").back()["params"].get<std::string>());
    EXPECT_EQ(evaluate["expression"], app::AppTokenScript());
    const json world = json::parse(Journal("devtools")[1]["params"].get<std::string>());
    EXPECT_EQ(world["worldName"], "zelt-token");
    EXPECT_TRUE(HelperViews().empty()) << "the tab route needs no helper";

    // Served from the cache before PlatformToken returns.
    app::AdvanceClock(std::chrono::seconds(app::g_tokenExp - UnixNow() - 40)); // 40 s left
    const auto cached = Ask();
    EXPECT_EQ(cached->calls, 1);
    EXPECT_EQ(cached->token, token);
    EXPECT_EQ(Evaluations(), 1u);

    app::AdvanceClock(std::chrono::seconds(app::g_tokenExp - UnixNow() - 30)); // 30 s left: fetched again
    const auto refetched = Ask();
    EXPECT_EQ(refetched->calls, 0);
    ASSERT_TRUE(zt::PumpUntil([&] { return refetched->calls > 0; }));
    EXPECT_EQ(Evaluations(), 2u);
}

TEST_F(PlatformTokenTest, RequestsDuringAFetchShareItInArrivalOrder)
{
    OnMap();
    const std::string token = zt::MakeJwt({{"sub", "u"}});
    IsolatedAnswers(Result(200, token));
    std::vector<std::string> order;
    app::PlatformToken([&](const std::string& t, const std::string&) { order.push_back("a:" + t); });
    std::thread([&]
                { app::PlatformToken([&](const std::string& t, const std::string&) { order.push_back("b:" + t); }); })
        .join();
    ASSERT_TRUE(zt::PumpUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"a:" + token, "b:" + token}));
    EXPECT_EQ(Evaluations(), 1u) << "one fetch for both";

    // Without "exp" the token is kept for 240 seconds.
    EXPECT_NEAR(static_cast<double>(app::g_tokenExp - UnixNow()), 240.0, 2.0);
}

TEST_F(PlatformTokenTest, WhatTheScriptGivesBackDecidesTheToken)
{
    OnMap();
    const std::string exact = "eyJ" + std::string(8, 'a') + "." + std::string(8, 'b') + ".";
    const std::string max = exact + std::string(8191 - exact.size(), 'c');
    const std::string over = max + "c";
    const std::string good = zt::MakeJwt({{"sub", "ok"}});
    const struct
    {
        const char* name;
        std::string result;
        std::string token;
    } cases[] = {
        {"bare body", Result(200, good), good},
        {"quoted body", Result(200, "\"" + good + "\"\n"), good},
        {"status 200.0", json{{"s", 200.0}, {"b", good}}.dump(), good},
        {"8191 bytes", Result(200, max), max},
        {"8192 bytes", Result(200, over), ""},
        {"not eyJ", Result(200, "abcdefghij.klmnopqrst.sig"), ""},
        {"status 401", Result(401, good), ""},
        {"status as text", json{{"s", "200"}, {"b", good}}.dump(), ""},
        {"no token", Result(200, "{\"error\":\"login\"}"), ""},
        {"not json", "nonsense", ""},
    };
    for (const auto& c : cases)
    {
        app::g_token.clear();
        app::g_tokenExp = 0;
        control_.Call({{"op", "reset"}});
        IsolatedAnswers(c.result);
        const Answer a = Get();
        EXPECT_EQ(a.token, c.token) << c.name;
        EXPECT_EQ(a.error, c.token.empty() ? kLoginNeeded : "") << c.name;
    }
}

TEST_F(PlatformTokenTest, OnlyTheFirstPublicMapTabIsTriedThenTheHelper)
{
    // Three more tabs: a private one on the map, then two public ones whose
    // ids gain a digit between them ("t99", "t100"), so that the later one,
    // on the map with an explicit ":443", comes first in byte order.
    int wide = 9;
    while (wide <= app::tb::g_tabSeq + 2)
        wide = wide * 10 + 9;
    app::tb::g_tabSeq = wide - 2;
    const std::string priv = zt::CreateTab(win_, {{"private", true}});
    const std::string a = zt::CreateTab(win_);
    const std::string b = zt::CreateTab(win_);
    ASSERT_FALSE(priv.empty() || a.empty() || b.empty());
    ASSERT_EQ(a, "t" + std::to_string(wide));
    ASSERT_EQ(b, "t" + std::to_string(wide + 1));
    Navigate(priv, zt::MapUrl());
    Navigate(a, zt::MapUrl());
    Navigate(b, zt::MapUrl(":443/explicit"));
    Navigate(id_, "https://elsewhere.test/");
    ASSERT_TRUE(app::g_tabs.count(a) && app::g_tabs.count(b) && app::g_tabs.count(priv));
    const std::string first = b;
    const std::string token = zt::MakeJwt({{"sub", "h"}});
    // Every view would give the token but the first tab, which is refused.
    IsolatedAnswers(Result(200, token));
    IsolatedAnswers(Result(401, ""), ViewOfTab(first));

    const std::size_t views = HelperViews().size();
    const auto answer = Ask();
    ASSERT_TRUE(zt::PumpUntil([&] { return answer->calls > 0; }));
    ASSERT_GT(HelperViews().size(), views) << "a helper view was made";
    const int helper = HelperViews().back()["view"].get<int>();
    EXPECT_EQ(answer->token, token);
    std::set<int> asked;
    for (const auto& e : Journal("devtools"))
        asked.insert(e["view"].get<int>());
    EXPECT_EQ(asked, (std::set<int>{ViewOfTab(first), helper})) << "neither the other tab nor the private one";
    // Torn down once done.
    EXPECT_TRUE(zt::PumpUntil([&] { return HelperViews().back()["closed"].get<bool>(); }));
}

TEST_F(PlatformTokenTest, AHelperAnswerNestedDeepGivesNoTokenAndTheProgramLivesOn)
{
    // No map tab: the helper view asks, and its page answers with a value
    // nested 100,000 levels.
    Navigate(id_, "https://elsewhere.test/");
    IsolatedAnswers(Result(200, zt::MakeJwt({{"sub", "h"}})));
    const std::size_t levels = 100000;
    control_.Call({{"op", "devtools"},
                   {"method", "Runtime.evaluate"},
                   {"result", R"({"result":{"type":"object","value":)" + std::string(levels, '[') +
                                  std::string(levels, ']') + "}}"},
                   {"raw", true}});
    const Answer got = Get();
    EXPECT_EQ(got.token, "");
    EXPECT_NE(got.error, "");
}

TEST_F(PlatformTokenTest, TheHelperViewLoadsOnlyTheMapOriginAndRefusesEverythingElse)
{
    control_.Call({{"op", "hold"}, {"on", true}});
    const auto answer = Ask();
    ASSERT_TRUE(zt::PumpUntil([&] { return !HelperViews().empty() && !Journal("navigate").empty(); }));
    const int helper = HelperViews().back()["view"].get<int>();
    EXPECT_EQ(Journal("navigate").back()["uri"], zt::MapUrl("/api/common/app-token/jwks.json"));
    const json view = control_.Call({{"op", "view"}, {"view", helper}});
    EXPECT_EQ(view["visible"], false);
    EXPECT_EQ(view["bounds"], json({0, 0, 0, 0}));
    // What the helper put, not what the settings read: two of these are the
    // stand-in's defaults too, and another runtime's may differ.
    json put = json::object();
    for (const auto& p : view["settingPuts"])
        put[p[0].get<std::string>()] = p[1];
    EXPECT_EQ(put.value("IsScriptEnabled", json()), true);
    for (const char* off : {"IsWebMessageEnabled", "AreHostObjectsAllowed", "AreDefaultScriptDialogsEnabled",
                            "AreDevToolsEnabled", "IsPasswordAutosaveEnabled", "IsGeneralAutofillEnabled"})
        EXPECT_EQ(put.value(off, json()), false) << off;
    EXPECT_TRUE(view["userAgent"].get<std::string>().ends_with(" ZELTBrowser/0.1"));
    const HWND parent = reinterpret_cast<HWND>(static_cast<intptr_t>(view["parent"].get<long long>()));
    wchar_t cls[64] = {};
    GetClassNameW(parent, cls, 64);
    EXPECT_STREQ(cls, L"ZELTBrowserNativeTokenHelper");
    EXPECT_FALSE(IsWindowVisible(parent));

    auto fire = [&](const char* event, const json& args) {
        return control_.Call({{"op", "fire"}, {"view", helper}, {"event", event}, {"args", args}})["result"];
    };
    EXPECT_EQ(fire("NavigationStarting", {{"uri", zt::MapUrl("/other")}}).value("cancel", false), false);
    for (const char* uri : {"https://evil.test/", "http://map.invalid/", "javascript:1"})
        EXPECT_EQ(fire("NavigationStarting", {{"uri", uri}})["cancel"], true) << uri;
    EXPECT_EQ(
        fire("NavigationStarting", {{"uri", std::string("http://") + app::tabx::PlatformMapHost() + "/"}})["cancel"],
        true);
    EXPECT_EQ(fire("FrameNavigationStarting", {{"uri", zt::MapUrl("/frame")}})["cancel"], true);
    const json popup = fire("NewWindowRequested", {{"uri", zt::MapUrl()}});
    EXPECT_EQ(popup["handled"], true);
    EXPECT_TRUE(popup.value("newWindow", json()).is_null() || popup["newWindow"] == 0);
    const json permission = fire("PermissionRequested", {{"uri", zt::MapUrl()}, {"kind", 1}});
    EXPECT_EQ(permission["state"], 2);
    EXPECT_EQ(permission["handled"], true);
    const json download = fire("DownloadStarting", {{"uri", zt::MapUrl("/f.bin")}});
    EXPECT_EQ(download["cancel"], true);
    EXPECT_EQ(download["handled"], true);
    EXPECT_EQ(fire("LaunchingExternalUriScheme", {{"uri", "mailto:x@y.test"}})["cancel"], true);
    EXPECT_EQ(fire("ServerCertificateErrorDetected", {{"requestUri", zt::MapUrl()}})["action"], 1);
    EXPECT_EQ(answer->calls, 0);

    // The page never finishes loading: after 12 s the script is tried
    // anyway, and the view has not reached the map, so the fetch fails.
    app::AdvanceClock(12s);
    ASSERT_TRUE(zt::PumpUntil([&] { return answer->calls > 0; }, 10s));
    EXPECT_EQ(answer->error, kLoginNeeded);
    EXPECT_TRUE(zt::PumpUntil([&] { return HelperViews().back()["closed"].get<bool>(); }));
}

TEST_F(PlatformTokenTest, FailuresLeaveTheCacheAndEveryTimeOutEndsTheFetch)
{
    OnMap();
    const std::string old = zt::MakeJwt({{"sub", "old"}, {"exp", UnixNow() - 5}});
    IsolatedAnswers(Result(200, old), 0, 1);
    EXPECT_EQ(Get().token, old) << "an expired token still answers its own fetch";

    // The next request fetches again; the script now hangs everywhere, so
    // the tab (15 s) and then the helper (40 s) give up.
    control_.Call({{"op", "reset"}});
    control_.Call({{"op", "devtools"}, {"method", "Page.getFrameTree"}, {"never", true}});
    const auto answer = Ask();
    zt::PumpFor(300ms);
    app::AdvanceClock(15s);
    ASSERT_TRUE(zt::PumpUntil([&] { return !HelperViews().empty(); }, 10s)) << "the tab route gave up";
    EXPECT_EQ(answer->calls, 0);
    zt::PumpFor(300ms);
    app::AdvanceClock(40s);
    ASSERT_TRUE(zt::PumpUntil([&] { return answer->calls > 0; }, 10s));
    EXPECT_EQ(answer->error, kLoginNeeded);
    EXPECT_EQ(app::g_token, old) << "a failed fetch keeps what the cache held";

    // No timer can be armed: the fetch fails at once instead of waiting for
    // ever, and later requests are not stuck behind it.
    Navigate(id_, "https://elsewhere.test/");
    app::tabx::TestSeams().timerFails = [] { return true; };
    const Answer unarmed = Get();
    EXPECT_EQ(unarmed.error, kLoginNeeded);
    app::tabx::TestSeams().timerFails = nullptr;
    control_.Call({{"op", "reset"}});
    OnMap();
    const std::string fresh = zt::MakeJwt({{"sub", "new"}});
    IsolatedAnswers(Result(200, fresh));
    EXPECT_EQ(Get().token, fresh);
}

TEST_F(PlatformTokenTest, TheTokenLeavesNoCopyInFreedMemoryOnEitherRoute)
{
    // The shortest token the reader takes (18 bytes, "eyJ" and two segments
    // of 8), and a long one with a payload to read. Both answers are given to
    // the runtime before the watch, the short one for one fetch: the token
    // enters the program as the runtime's answer. The second fetch, once the
    // first token has aged, replaces the cached one; its payload is read.
    const std::string shortest = "eyJabcde.fghijklm.";
    const std::string subject = "freed-watch-user-7Qx"; // read out of the payload: part of the token too
    const std::string longer = zt::MakeJwt({{"sub", subject}, {"exp", UnixNow() + 3600}});
    for (const bool helper : {false, true})
    {
        const char* route = helper ? "helper" : "map tab";
        app::Wipe(app::g_token);
        app::g_tokenExp = 0;
        control_.Call({{"op", "reset"}});
        if (helper)
            Navigate(id_, "https://elsewhere.test/");
        else
            OnMap();
        IsolatedAnswers(Result(200, json{{"data", {{"appToken", longer}}}}.dump()));
        IsolatedAnswers(Result(200, shortest), 0, 1);
        std::shared_ptr<Answer> first;
        std::shared_ptr<Answer> second;
        const zt::Freed freed = zt::FreedWhile({shortest, longer, subject},
                                               [&]
                                               {
                                                   first = Ask();
                                                   zt::PumpUntil([&] { return first->calls > 0; }, 60s);
                                                   app::AdvanceClock(241s);
                                                   second = Ask();
                                                   zt::PumpUntil([&] { return second->calls > 0; }, 60s);
                                                   zt::PumpFor(50ms);
                                               });
        EXPECT_EQ(first->token, shortest) << route;
        EXPECT_EQ(second->token, longer) << route;
        EXPECT_EQ(app::g_token, longer) << route;
        EXPECT_EQ(freed.hits, 0) << route << ": a copy of the token was freed unzeroed: " << freed.report;
        if (helper)
        {
            EXPECT_TRUE(zt::PumpUntil([&] { return HelperViews().back()["closed"].get<bool>(); }));
        }
    }
    app::Wipe(app::g_token);
    app::g_tokenExp = 0;
}

} // namespace
