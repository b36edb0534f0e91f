// "tab.ytTranscript" on a real page of the video service (a loopback stand-in
// under its www host): the ui folder's transcript script runs in the page's
// own world, fetches the caption track with the page's credentials, and its
// result arrives through the slot, cleaned; a script that throws, a page
// without captions and a tab that leaves the video while the script waits are
// answered as the command promises.
#include "support/engineworld.h"

#include "core/clock.h"
#include "signin/deployment.h"
#include "support/bridge.h"
#include "support/pump.h"

#include <gtest/gtest.h>

namespace
{

using app::json;
using namespace std::chrono_literals;

// A watch page whose player data names two caption tracks; the script
// prefers the Korean one. `extra` runs before the player data is set.
std::string WatchPage(const json& player, const std::string& extra = "")
{
    return "<!doctype html><meta charset=\"utf-8\"><title>Watch</title><script>" + extra +
           "window.ytInitialPlayerResponse = " + player.dump() + ";</script><p>video</p>";
}

const json kPlayer = {{"videoDetails", {{"title", "등대 Lighthouses"}, {"author", "Keeper"}}},
                      {"captions",
                       {{"playerCaptionsTracklistRenderer",
                         {{"captionTracks",
                           {{{"baseUrl", "/api/timedtext?v=abc&lang=en"}, {"languageCode", "en"}, {"kind", "asr"}},
                            {{"baseUrl", "/api/timedtext?v=abc&lang=ko"}, {"languageCode", "ko"}}}}}}}}};

const char kTrack[] = R"({"events":[
{"tStartMs":0,"segs":[{"utf8":"안녕 "},{"utf8":"하세요"}]},
{"tStartMs":1000},
{"tStartMs":12900,"segs":[{"utf8":"  second\nline "}]},
{"tStartMs":15000,"segs":[{"utf8":"   "}]}]})";

zt::HttpResponse Json(const std::string& body)
{
    zt::HttpResponse r;
    r.headers = {{"Content-Type", "application/json; charset=utf-8"}, {"Cache-Control", "no-store"}};
    r.body = body;
    return r;
}

class EngineTranscript : public zt::EngineTabTest
{
  protected:
    static void SetUpTestSuite()
    {
        zt::EngineTabTest::SetUpTestSuite();
        zt::InitModule("stage6");
    }

    void SetUp() override
    {
        zt::EngineTabTest::SetUp();
        if (HasFatalFailure())
            return;
        const std::string site = site_.HttpsOrigin("video.test");
        ASSERT_FALSE(site.empty()) << "the run's loopback HTTPS server is up";
        zt::Deploy().videoSite = site;
        watch_ = site_.HttpsOrigin("www.video.test");
    }

    json Transcript() { return Ok("tab.ytTranscript", {{"tabId", id_}}); }

    zt::Site site_{{
        {"/watch", [](const zt::HttpRequest&) { return zt::Html(WatchPage(kPlayer)); }},
        {"/bare",
         [](const zt::HttpRequest&) {
             return zt::Html(WatchPage({{"videoDetails", {{"title", "Silent"}}}}));
         }},
        {"/broken",
         [](const zt::HttpRequest&)
         {
             json player = kPlayer;
             player["captions"]["playerCaptionsTracklistRenderer"]["captionTracks"][1]["baseUrl"] = "http://[";
             return zt::Html(WatchPage(player));
         }},
        // The caption request never ends while the page waits.
        {"/waiting",
         [](const zt::HttpRequest&)
         {
             return zt::Html(
                 WatchPage(kPlayer, "window.fetch = () => { window.asked = true; return new Promise(() => {}); };"));
         }},
        // A track whose transcript is longer than the program takes, and a
        // page that notes when the script's result has been serialised for
        // its slot.
        {"/long",
         [](const zt::HttpRequest&)
         {
             json player = kPlayer;
             player["captions"]["playerCaptionsTracklistRenderer"]["captionTracks"][1]["baseUrl"] = "/api/long";
             return zt::Html(WatchPage(player, R"(const stringify = JSON.stringify;
JSON.stringify = function (...args) {
  const text = stringify.apply(this, args);
  if (text.length > 2000000) window.stored = true;
  return text;
};)"));
         }},
        {"/api/long",
         [](const zt::HttpRequest&)
         {
             json events = json::array();
             for (int i = 0; i < 5200; ++i)
                 events.push_back({{"tStartMs", i * 1000}, {"segs", {{{"utf8", std::string(400, 'w')}}}}});
             return Json(json{{"events", events}}.dump());
         }},
        {"/api/timedtext", [](const zt::HttpRequest&) { return Json(kTrack); }},
        {"/elsewhere", [](const zt::HttpRequest&) { return zt::Html("<title>Elsewhere</title>"); }},
    }};
    std::string watch_;
};

TEST_F(EngineTranscript, TheTranscriptOfTheVideoComesFromItsCaptionTrack)
{
    ASSERT_FALSE(Open(watch_ + "/watch?v=abc").is_null());
    ASSERT_EQ(Page("document.cookie = 'pref=ko; Secure; Path=/'; 1"), "1");
    EXPECT_EQ(Transcript(), (json{{"ok", true},
                                  {"title", "등대 Lighthouses"},
                                  {"channel", "Keeper"},
                                  {"lang", "ko"},
                                  {"lines", {{0, "안녕 하세요"}, {12, "second line"}}}}));
    const auto asked = site_.Seen("/api/timedtext");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].target, "/api/timedtext?v=abc&lang=ko&fmt=json3");
    EXPECT_NE(asked[0].headers.at("cookie").find("pref=ko"), std::string::npos) << "with the page's credentials";
    EXPECT_EQ(PageValue("Object.getOwnPropertyNames(window).filter((k) => k.startsWith('__zeltYtOut'))"
                        ".map((k) => typeof window[k])"),
              (json{"undefined"}))
        << "the getter took the result";

    // The mobile host is the service's too.
    ASSERT_FALSE(Open(site_.HttpsOrigin("m.video.test") + "/watch?v=abc").is_null());
    EXPECT_EQ(Transcript()["lines"].size(), 2u);
}

TEST_F(EngineTranscript, WhatThePageScriptReportsWithoutATranscriptIsPassedOn)
{
    ASSERT_FALSE(Open(watch_ + "/bare").is_null());
    EXPECT_EQ(Transcript(), (json{{"ok", false},
                                  {"title", "Silent"},
                                  {"channel", ""},
                                  {"lang", ""},
                                  {"error", "자막 없음"},
                                  {"lines", json::array()}}));

    // The script throws (a track address that is no URL): the wrapper's text.
    ASSERT_FALSE(Open(watch_ + "/broken").is_null());
    const json thrown = Transcript();
    EXPECT_EQ(thrown["ok"], false);
    EXPECT_EQ(thrown["lines"], json::array());
    EXPECT_EQ(thrown["title"], "");
    EXPECT_EQ(thrown.value("error", "").rfind("TypeError: ", 0), 0u) << thrown.dump();
}

TEST_F(EngineTranscript, ATabThatLeavesTheVideoWhileTheScriptWaitsIsAnsweredUnread)
{
    ASSERT_FALSE(Open(watch_ + "/waiting").is_null());
    const zt::Answers transcript = Start("tab.ytTranscript", {{"tabId", id_}});
    ASSERT_TRUE(PageShows("window.asked === true")) << "the script asked for the track";
    EXPECT_FALSE(transcript.Any());

    ASSERT_FALSE(Open(site_.Url("/elsewhere", "www.video.test")).is_null()); // the same host, over http
    EXPECT_EQ(Result(transcript), (json{{"ok", false}, {"lines", json::array()}, {"error", "읽지 못함"}}));
}

TEST_F(EngineTranscript, AResultLongerThanTheProgramTakesIsDroppedAndTheRequestTimesOut)
{
    ASSERT_FALSE(Open(watch_ + "/long").is_null());
    const zt::Answers transcript = Start("tab.ytTranscript", {{"tabId", id_}});
    ASSERT_TRUE(PageShows("window.stored === true")) << "the script's result is in its slot";
    ASSERT_TRUE(PageShows("Object.getOwnPropertyNames(window).filter((k) => k.startsWith('__zeltYtOut'))"
                          ".every((k) => typeof window[k] !== 'string')"))
        << "a read took it";
    app::AdvanceClock(26s);
    EXPECT_EQ(Result(transcript), (json{{"ok", false}, {"error", "시간 초과"}, {"lines", json::array()}}));
}

TEST_F(EngineTranscript, OnlyTheVideoServicesHostsOverHttpsQualify)
{
    for (const std::string& url : {site_.HttpsOrigin("video.test.other") + "/watch", site_.Url("/watch", "video.test"),
                                   site_.HttpsOrigin("music.video.test") + "/watch"})
    {
        SCOPED_TRACE(url);
        ASSERT_FALSE(Open(url).is_null());
        EXPECT_EQ(Send("tab.ytTranscript", {{"tabId", id_}})["error"], "유튜브 영상 탭에서만");
    }
    EXPECT_TRUE(site_.Seen("/api/timedtext").empty());
}

} // namespace
