// Find in page against the runtime stand-in: a new search waits for the
// runtime's count, a repeated text steps through the matches, and clearing,
// navigating or removing the tab ends the search.
#include "tabfeatures/world.h"

namespace
{

using app::json;

class Find : public zt::FeatureTest
{
  protected:
    // A bridge request answered later: dispatched now, its reply kept.
    struct Pending
    {
        // An empty optional means not answered yet. The slot is shared with the reply callback, so
        // an answer that comes after the Pending is gone still has somewhere to go.
        std::shared_ptr<std::optional<json>> reply = std::make_shared<std::optional<json>>();
    };
    Pending Begin(const json& args)
    {
        Pending p;
        app::Call call;
        call.args = args;
        call.args["tabId"] = id_;
        call.window = win_;
        call.state = std::make_shared<app::CallState>();
        call.state->reply = [r = p.reply](const std::string& text) { *r = json::parse(text); };
        try
        {
            app::tb::FindTextW(call);
        }
        catch (const app::BridgeError& e)
        {
            // An error thrown straight from the call is turned into a reply too, so Wait sees
            // early and late failures in the same form.
            call.fail(e.what());
        }
        return p;
    }
    json Wait(const Pending& p)
    {
        // A timeout is recorded as a failure, and value_or then gives a null JSON instead of
        // reading an empty optional.
        EXPECT_TRUE(zt::PumpUntil([&] { return p.reply->has_value(); }));
        return p.reply->value_or(json());
    }
    void Matches(int count) { control_.Call({{"op", "findMatches"}, {"view", view_}, {"count", count}}); }
    int Active()
    {
        app::Ptr<ICoreWebView2Find> find;
        // The index is read from the runtime's own find object, not from the tab's state, so it
        // shows whether a step really reached the runtime. It stays 0 if the getter writes
        // nothing.
        app::Try<ICoreWebView2_28>(app::tb::FindTab(id_)->webview)->get_Find(find.put());
        INT32 index = 0;
        find->get_ActiveMatchIndex(&index);
        return index;
    }
};

TEST_F(Find, ANewSearchAnswersWithTheRuntimesCountAndRepeatsStep)
{
    // Backwards is set on the very first search to show that it has no effect there: the active
    // match is still 1 of 3.
    const Pending first = Begin({{"text", "Word"}, {"backwards", true}});
    control_.Idle();
    ASSERT_FALSE(first.reply->has_value()) << "waits for the count";
    Matches(3);
    const json answer = Wait(first);
    EXPECT_EQ(answer["result"], (json{{"found", true}, {"matches", 3}}));
    EXPECT_EQ(Active(), 1) << "backwards does nothing to a new search";
    const auto starts = Journal("findStart");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0]["options"], (json{{"term", "Word"},
                                          {"caseSensitive", false},
                                          {"highlightAll", true},
                                          {"matchWord", false},
                                          {"suppressDialog", true}}));

    // No Matches call comes before this, so the answer must use the count already known. The
    // active match goes from 1 to 2, and the backwards request below brings it back to 1.
    EXPECT_EQ(Send("tab.find", {{"tabId", id_}, {"text", "Word"}})["result"], (json{{"found", true}, {"matches", 3}}));
    EXPECT_EQ(Active(), 2) << "the same text steps forward";
    EXPECT_EQ(Send("tab.find", {{"tabId", id_}, {"text", "Word"}, {"backwards", true}})["result"]["matches"], 3);
    EXPECT_EQ(Active(), 1) << "and back";
    EXPECT_EQ(Journal("findStart").size(), 1u) << "no new search for a repeat";

    // The search itself ignores case, but the test for a repeat compares the text exactly: "Word"
    // and "word" are two searches, which makes the second findStart.
    const Pending other = Begin({{"text", "word"}});
    Matches(0);
    EXPECT_EQ(Wait(other)["result"], (json{{"found", false}, {"matches", 0}})) << "case makes another text";
    EXPECT_EQ(Journal("findStart").size(), 2u);

    EXPECT_EQ(Error("tab.findClear", {{"tabId", id_}}), "");
    EXPECT_EQ(Journal("findStop").size(), 1u);
    EXPECT_FALSE(app::tb::FindTab(id_)->findActive);
    // The text equals the last one searched, so without the clear this would be a step. The third
    // findStart shows that clearing forgot the text.
    const Pending after = Begin({{"text", "word"}});
    Matches(1);
    EXPECT_EQ(Wait(after)["result"]["matches"], 1);
    EXPECT_EQ(Journal("findStart").size(), 3u) << "after clearing the same text starts anew";
}

TEST_F(Find, ANavigationEndsTheSearch)
{
    const Pending first = Begin({{"text", "stale"}});
    Matches(4);
    ASSERT_EQ(Wait(first)["result"]["matches"], 4);
    // The search was complete and current with 4 matches, so only the navigation can have ended
    // it.
    Navigate("https://other.test/");
    EXPECT_FALSE(app::tb::FindTab(id_)->findActive);
    const Pending again = Begin({{"text", "stale"}});
    control_.Idle();
    EXPECT_EQ(Journal("findStart").size(), 2u) << "the same text on the new page is a new search";
    Matches(0);
    EXPECT_EQ(Wait(again)["result"], (json{{"found", false}, {"matches", 0}}));
}

TEST_F(Find, ASearchCountedAfterANavigationStaysWithItsOwnDocument)
{
    const Pending old = Begin({{"text", "stale"}});
    control_.Idle();
    ASSERT_FALSE(old.reply->has_value()) << "started, waiting for its count";
    // Here the navigation falls between the start and the count, unlike in the test above, where
    // the count was already in.
    Navigate("https://other.test/");
    Matches(2);
    EXPECT_EQ(Wait(old)["result"]["matches"], 2) << "the request is still answered";
    EXPECT_FALSE(app::tb::FindTab(id_)->findActive) << "nor current on the new document";
    EXPECT_EQ(app::tb::FindTab(id_)->findText, "");

    // Had the old search left its text behind, this request would be taken for a repeat and step
    // through matches of a page that is gone.
    const Pending fresh = Begin({{"text", "stale"}});
    control_.Idle();
    EXPECT_EQ(Journal("findStart").size(), 2u) << "the same text on the new document is a new search";
    Matches(1);
    EXPECT_EQ(Wait(fresh)["result"]["matches"], 1);
    EXPECT_TRUE(app::tb::FindTab(id_)->findActive) << "a search of the current document becomes current";
}

TEST_F(Find, WaitsAreBoundedAndTheTabMayGoMeanwhile)
{
    const Pending quiet = Begin({{"text", "silent"}});
    control_.Idle();
    ASSERT_FALSE(quiet.reply->has_value());
    // The page never reports a count: the answer comes 1,500 ms after the start.
    EXPECT_EQ(Wait(quiet)["result"], (json{{"found", false}, {"matches", 0}}));
    // Running out of time for the count is no failure: the search did start, so it stays current
    // with its text, and only the answer says 0 matches.
    EXPECT_TRUE(app::tb::FindTab(id_)->findActive);
    EXPECT_EQ(app::tb::FindTab(id_)->findText, "silent");

    // With async the start is accepted and fails on completion; without it, below, the call itself
    // fails. Both must give the caller the same error.
    control_.Call({{"op", "fail"}, {"call", "Find.Start"}, {"hr", -2147467259}, {"times", 1}, {"async", true}});
    EXPECT_EQ(Wait(Begin({{"text", "late failure"}}))["error"], "실패: 찾기");
    control_.Call({{"op", "fail"}, {"call", "Find.Start"}, {"hr", -2147467259}, {"times", 1}});
    EXPECT_EQ(Wait(Begin({{"text", "refused"}}))["error"], "실패: 찾기");

    // The runtime's start completion is posted; before it can run, the bound
    // on the start comes due. The late completion then changes nothing.
    const std::uint64_t before = app::tb::g_timers.empty() ? 0 : app::tb::g_timers.rbegin()->first;
    const Pending never = Begin({{"text", "never started"}});
    ASSERT_FALSE(app::tb::g_timers.empty());
    // The last key is the highest timer id. Being above the highest id from before Begin, it must
    // belong to a timer that this request made.
    const std::uint64_t startWait = app::tb::g_timers.rbegin()->first;
    ASSERT_GT(startWait, before);
    ASSERT_FALSE(never.reply->has_value());
    // Firing the timer by hand, with no pumping since Begin, keeps the posted completion waiting
    // in the queue. Pumping first would let the start succeed and the case would be lost.
    ASSERT_TRUE(zt::FireTimer(startWait)) << "the bound on the start";
    EXPECT_EQ(Wait(never)["error"], "실패: 찾기");
    // Now the late completion gets its chance to run, followed by a count, and neither may make
    // the failed search current.
    control_.Idle();
    Matches(2);
    zt::PumpFor(std::chrono::milliseconds(50));
    EXPECT_NE(app::tb::FindTab(id_)->findText, "never started") << "a failed search is never current";

    const Pending orphan = Begin({{"text", "orphan"}});
    control_.Idle();
    // The tab goes while the count is still awaited. The reply must not depend on the tab, so ok
    // is checked but no particular count.
    app::tb::RemoveTab(app::tb::FindTab(id_));
    const json answer = Wait(orphan);
    EXPECT_TRUE(answer["ok"].get<bool>()) << "still answered: " << answer.dump();
}

TEST_F(Find, ArgumentsAndMissingInterfaces)
{
    EXPECT_EQ(Error("tab.find", {{"tabId", id_}}), "text 없음");
    EXPECT_EQ(Error("tab.find", {{"tabId", id_}, {"text", ""}}), "text 길이 오류");
    // One character over the limit; the request with 1000 characters further down is accepted.
    EXPECT_EQ(Error("tab.find", {{"tabId", id_}, {"text", std::string(1001, 'a')}}), "text 길이 오류");
    EXPECT_EQ(Error("tab.find", {{"tabId", id_}, {"text", "a"}, {"backwards", "yes"}}), "backwards 형식 오류");
    EXPECT_EQ(Error("tab.find", {{"tabId", "t0"}, {"text", "a"}}), "없는 탭");
    EXPECT_EQ(Error("tab.findClear", {{"tabId", id_}}), "") << "a tab that never searched";
    const Pending longest = Begin({{"text", std::string(1000, 'a')}});
    Matches(1);
    EXPECT_EQ(Wait(longest)["result"]["matches"], 1);

    control_.Call({{"op", "switch"}, {"interface", "ICoreWebView2Environment15"}, {"on", false}});
    EXPECT_EQ(Error("tab.find", {{"tabId", id_}, {"text", "x"}}), "찾기를 쓸 수 없습니다");
    // Switched on again before the next check, so that the second refusal can come only from the
    // other interface.
    control_.Call({{"op", "switch"}, {"interface", "ICoreWebView2Environment15"}, {"on", true}});
    control_.Call({{"op", "switch"}, {"interface", "ICoreWebView2_28"}, {"on", false}});
    EXPECT_EQ(Error("tab.find", {{"tabId", id_}, {"text", "x"}}), "찾기를 쓸 수 없습니다");
    // Clearing succeeds even where searching is impossible, as there is nothing to stop.
    EXPECT_EQ(Error("tab.findClear", {{"tabId", id_}}), "");
    control_.Call({{"op", "switch"}, {"interface", "ICoreWebView2_28"}, {"on", true}});
}

} // namespace
