// Saved logins back into pages: the availability event, the user's fill, the
// agent's allowance and its probe-then-confirm fill. The stand-in runs no
// script: its DevTools side answers the probe and the fill as a page would.
#include "vault/vaultworld.h"

#include "core/window.h"
#include "pagescript/tabx.h"
#include "support/freed.h"
#include "tabs/tabs.h"

#include <gtest/gtest.h>

namespace
{

using app::json;
using namespace std::chrono_literals;

// The marks tell the two scripts apart: Answer registers a reply under one, and Evaluated searches
// the journalled params for it. Each has to stay a literal piece of its own script, absent from
// the other, and free of characters that JSON escapes, because the params are searched as JSON
// text.
constexpr char kProbeMark[] = "input[type=password]";
constexpr char kFillMark[] = "location.origin!==o";

class VaultFills : public zt::VaultTest
{
  protected:
    // The base comes first because Answer needs its control channel. The defaults describe a page
    // with a password field whose fill succeeds; a test registers again only what should differ.
    void SetUp() override
    {
        zt::VaultTest::SetUp();
        IsolatedAnswers("unset");
        Probe("true");
        FillAnswers(R"({"filled":true})");
    }

    // The value is what the page's script returns, which is text: the string "true" here, not the
    // boolean.
    void Probe(const json& value) { Answer(kProbeMark, value); }
    void FillAnswers(const json& value) { Answer(kFillMark, value); }
    // A non-zero hr registers a failed DevTools call and leaves the value out. Otherwise the value
    // is wrapped twice: the outer result belongs to the control request, the inner one is the
    // reply shape of Runtime.evaluate.
    void Answer(const char* mark, const json& value, int hr = 0)
    {
        json r = {{"op", "devtools"}, {"method", "Runtime.evaluate"}, {"params", mark}};
        if (hr)
            r["hr"] = hr;
        else
            r["result"] = {{"result", {{"value", value}}}};
        control_.Call(r);
    }

    // The expressions of the evaluations that carried the mark.
    std::vector<std::string> Evaluated(const char* mark)
    {
        // Nothing here empties the journal, so the list grows through a test. Callers therefore
        // compare running totals or look at the last entry.
        std::vector<std::string> out;
        for (const json& e : Journal("devtools"))
            if (e["method"] == "Runtime.evaluate" && e["params"].get<std::string>().find(mark) != std::string::npos)
                out.push_back(json::parse(e["params"].get<std::string>())["expression"].get<std::string>());
        return out;
    }

    // Success and failure both become one string, the dumped result or the bare error text, so
    // that a table of cases can compare either with the same line. A from of 0 stands for the
    // test's own window.
    std::string Run(const std::string& cmd, const json& args, int from = 0)
    {
        const auto reply = zt::Request(from ? from : win_, cmd, args, 15s);
        if (!reply)
            return "<no reply>";
        return (*reply)["ok"] == true ? (*reply)["result"].dump() : (*reply)["error"].get<std::string>();
    }
};

TEST_F(VaultFills, APageWithSavedLoginsAndAPasswordFieldIsAnnounced)
{
    app::SaveVault({Login("a", "https://www.site.example", "kim", "p"), Login("b", "https://site.example", "lee", "p"),
                    Login("c", "https://other.example", "kim", "p"), Login("d", "http://site.example", "kim", "p")});
    Navigate(id_, "https://site.example/login");
    ASSERT_TRUE(zt::PumpUntil([&] { return !Events("vault.available").empty(); }));
    // The wait above ends at the first event; this one gives a repeated announcement time to
    // arrive, so that the count of 1 means something.
    zt::PumpFor(100ms);
    ASSERT_EQ(Events("vault.available").size(), 1u);
    EXPECT_EQ(Events("vault.available")[0].dump(),
              R"({"count":2,"origin":"https://site.example","tabId":")" + id_ + R"("})");

    // The events are cleared but the journal is not: the first page's probe is still in it, so
    // this page's probe is the second.
    events_->events.clear();
    Probe("false");
    Navigate(id_, "https://site.example/other");
    EXPECT_TRUE(zt::PumpUntil([&] { return Evaluated(kProbeMark).size() >= 2; })) << "the page is probed";
    zt::PumpFor(300ms); // no announcement may follow the probe's answer
    EXPECT_TRUE(Events("vault.available").empty()) << "no visible password field";
    EXPECT_EQ(Evaluated(kProbeMark).size(), 2u);

    // The probe says yes again, so its answer cannot be what keeps the next two pages silent.
    Probe("true");
    Navigate(id_, "https://nothing.example/");
    // Login "c" belongs to this host, which leaves the failed navigation as the only reason for no
    // probe and no event.
    control_.Call({{"op", "page"}, {"uri", "https://other.example/down"}, {"ok", false}, {"status", 500}});
    zt::Request(win_, "tab.navigate", {{"tabId", id_}, {"url", "https://other.example/down"}});
    zt::PumpFor(400ms);
    EXPECT_TRUE(Events("vault.available").empty()) << "no login for the site, or a failed navigation";
    EXPECT_EQ(Evaluated(kProbeMark).size(), 2u) << "no probe without logins";
}

TEST_F(VaultFills, AFillGoesOnlyToTheVisibleActiveTabOfTheCallerAtTheLoginsOrigin)
{
    app::SaveVault({Login("k", "https://www.site.example", "kim", "p\xC3\xA4\"ss"),
                    Login("o", "https://other.example", "kim", "p")});
    Navigate(id_, "https://site.example/login");

    EXPECT_EQ(Run("vault.fill", {{"tabId", id_}, {"id", "k"}}), R"({"filled":true})");
    const std::vector<std::string> sent = Evaluated(kFillMark);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].ends_with(R"(("kim","p\u00e4\"ss","https://site.example"))"))
        << sent[0] << ": texts as ASCII literals, the page origin as expected origin";
    // The script text is a fixed prefix and the login's values appear only in the argument list
    // after it.
    EXPECT_EQ(sent[0].find(app::kFillScript), 0u);

    // The request for this tab still comes from win_, and it gets the same answer as a tab that
    // does not exist.
    const int other = zt::OpenBrowserWindow();
    const std::string foreign = zt::CreateTab(other);
    const struct
    {
        const char* what;
        json args;
        const char* error;
    } cases[] = {
        {"no tab id", {{"id", "k"}}, "tabId 없음"},
        {"no such tab", {{"tabId", "t999"}, {"id", "k"}}, "없는 탭"},
        {"another window's tab", {{"tabId", foreign}, {"id", "k"}}, "없는 탭"},
        {"no id", {{"tabId", id_}}, "id 없음"},
        {"no such login", {{"tabId", id_}, {"id", "zz"}}, "없는 항목"},
        {"a login of another site", {{"tabId", id_}, {"id", "o"}}, "주소가 다릅니다"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Run("vault.fill", c.args), c.error) << c.what;

    const std::string second = zt::CreateTab(win_);
    ASSERT_EQ(Error("tab.activate", {{"tabId", second}}), "");
    EXPECT_EQ(Run("vault.fill", {{"tabId", id_}, {"id", "k"}}), "보이는 활성 탭에서만") << "not the active tab";
    // The tab is made active again first, so that the minimised window alone explains the next
    // refusal. Likewise the window is restored before the http page is tried, leaving only the
    // origin to object to.
    ASSERT_EQ(Error("tab.activate", {{"tabId", id_}}), "");
    ShowWindow(app::WindowHwnd(win_), SW_MINIMIZE);
    EXPECT_EQ(Run("vault.fill", {{"tabId", id_}, {"id", "k"}}), "보이는 활성 탭에서만") << "a minimised window";
    ShowWindow(app::WindowHwnd(win_), SW_RESTORE);
    // The one script is the successful fill at the top: every refusal since then came before
    // anything was evaluated in the page.
    EXPECT_EQ(Evaluated(kFillMark).size(), 1u) << "nothing more was sent to the page";

    Navigate(id_, "http://site.example/");
    EXPECT_EQ(Run("vault.fill", {{"tabId", id_}, {"id", "k"}}), "주소가 다릅니다") << "http is another origin";
}

TEST_F(VaultFills, AFillAnswersWhatThePageDid)
{
    app::SaveVault({Login("k", "https://site.example", "", "p")});
    Navigate(id_, "https://site.example/");
    const struct
    {
        const char* what;
        // Only a string that parses as JSON and says filled counts as a fill. A real object is not
        // accepted, even with the right content. The last row's value is unused, as its hr makes
        // Answer register a failure.
        json value;
        int hr;
        const char* answer;
    } cases[] = {
        {"filled", R"({"filled":true})", 0, R"({"filled":true})"},
        {"nothing to fill", R"({"filled":false})", 0, R"({"filled":false})"},
        {"not JSON", "filled", 0, R"({"filled":false})"},
        {"not a string", json{{"filled", true}}, 0, R"({"filled":false})"},
        {"the DevTools call failed", nullptr, -2147467259, "CDP 실패"},
    };
    for (const auto& c : cases)
    {
        Answer(kFillMark, c.value, c.hr);
        EXPECT_EQ(Run("vault.fill", {{"tabId", id_}, {"id", "k"}}), c.answer) << c.what;
    }
    // With no timer to end the wait, the command has to answer with the time-out error at once.
    // The check is an EXPECT, so the seam is reset even when it fails; otherwise it would stay set
    // for later tests.
    app::tabx::TestSeams().timerFails = [] { return true; };
    EXPECT_EQ(Run("vault.fill", {{"tabId", id_}, {"id", "k"}}), "시간 초과") << "no time-out can be armed";
    app::tabx::TestSeams().timerFails = nullptr;
}

TEST_F(VaultFills, TheAgentFillsOnlyAllowedLoginsOnHttpsPagesOfAgentTabsAfterConfirmation)
{
    // Both logins fit the same page, so only the allowance separates them. Their order matters:
    // the checks below read "ok" as item 0 and "no" as item 1.
    app::SaveVault({Login("ok", "https://site.example", "bot", "p"), Login("no", "https://site.example", "kim", "p")});
    EXPECT_EQ(Run("vault.setAgent", {{"id", "zz"}, {"on", true}}), "없는 항목");
    EXPECT_EQ(Run("vault.setAgent", {{"id", "ok"}, {"on", true}}), "{}");
    // Switched on first, so that the next call shows a missing "on" clearing the allowance and not
    // just leaving it alone.
    EXPECT_EQ(Run("vault.setAgent", {{"id", "no"}, {"on", true}}), "{}");
    EXPECT_EQ(Run("vault.setAgent", {{"id", "no"}}), "{}") << "without on: off";
    EXPECT_TRUE(app::LoadVault()[0].agent);
    EXPECT_FALSE(app::LoadVault()[1].agent);

    Navigate(id_, "https://site.example/login");
    EXPECT_EQ(Run("vault.agentFill", {{"tabId", id_}, {"id", "ok"}}), "맡기기 탭에서만 채우기");
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", id_}, {"on", true}}), "");
    EXPECT_EQ(Run("vault.agentFill", {{"tabId", id_}, {"id", "no"}}), "맡기기에 켜지 않은 로그인");
    EXPECT_EQ(Run("vault.agentFill", {{"tabId", id_}, {"id", "zz"}}), "없는 항목");

    // Without confirmation the command only probes. A password field gives needConfirm; without
    // one there is nothing to confirm and the key is left out.
    EXPECT_EQ(Run("vault.agentFill", {{"tabId", id_}, {"id", "ok"}}), R"({"filled":0,"needConfirm":true})");
    Probe("false");
    EXPECT_EQ(Run("vault.agentFill", {{"tabId", id_}, {"id", "ok"}}), R"({"filled":0})");
    EXPECT_TRUE(Evaluated(kFillMark).empty()) << "nothing is filled without confirmation";

    // The page is asked but fills nothing, so the count is 0 and the used time stays unset.
    FillAnswers(R"({"filled":false})");
    EXPECT_EQ(Run("vault.agentFill", {{"tabId", id_}, {"id", "ok"}, {"confirmed", true}}),
              R"({"by":"confirmed","filled":0})");
    EXPECT_EQ(app::LoadVault()[0].used, 0);
    FillAnswers(R"({"filled":true})");
    // Taken before the call and compared with >=, since the fill may finish within the same clock
    // tick.
    const std::int64_t before = app::VaultNow();
    EXPECT_EQ(Run("vault.agentFill", {{"tabId", id_}, {"id", "ok"}, {"confirmed", true}}),
              R"({"by":"confirmed","filled":2})");
    EXPECT_GE(app::LoadVault()[0].used, before);

    // The page is filled even when its used time cannot be saved.
    const auto blocker = app::VaultPath().wstring() + L"." + std::to_wstring(GetCurrentThreadId()) + L".tmp";
    // The folder takes the name of the temporary file that a save on this thread writes, so the
    // save fails. If saves name that file differently, this path must follow, or the case blocks
    // nothing.
    std::filesystem::create_directory(blocker);
    EXPECT_EQ(Run("vault.agentFill", {{"tabId", id_}, {"id", "ok"}, {"confirmed", true}}),
              R"({"by":"confirmed","filled":2})");
    std::filesystem::remove(blocker);

    Navigate(id_, "http://site.example/login");
    EXPECT_EQ(Run("vault.agentFill", {{"tabId", id_}, {"id", "ok"}}), "주소가 다른 사이트 — 채우지 않음");

    // Agent mode can be switched on for a private tab without an error, yet the fill is still
    // refused there.
    const std::string hidden = zt::CreateTab(win_, {{"private", true}});
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", hidden}, {"on", true}}), "");
    Navigate(hidden, "https://site.example/login");
    EXPECT_EQ(Run("vault.agentFill", {{"tabId", hidden}, {"id", "ok"}}), "맡기기 탭에서만 채우기") << "private";
}

TEST_F(VaultFills, AFilledPasswordLeavesNoCopyInFreedMemory)
{
    Navigate(id_, "https://site.example/login");
    // Short enough for a string's inline buffer, and a long one; the watch
    // sees the wide form the DevTools call carries too.
    for (const std::string password : {"Fz7#short!", "Fz7#a-long-password-that-needs-the-heap-42"})
    {
        // Saved outside the watch, so buffers freed by the save itself are not counted. The last
        // argument allows the login for the agent, which the second command needs.
        app::SaveVault({Login("k", "https://site.example", "kim", password, true)});
        const struct
        {
            const char* cmd;
            json args;
            const char* answer;
        } cases[] = {
            {"vault.fill", {{"tabId", id_}, {"id", "k"}}, R"({"filled":true})"},
            {"vault.agentFill", {{"tabId", id_}, {"id", "k"}, {"confirmed", true}}, R"({"by":"confirmed","filled":2})"},
        };
        for (const auto& c : cases)
        {
            // The plain fill runs first with agent mode off; the mode is switched off again after
            // each password so that the next round starts alike.
            if (std::string(c.cmd) == "vault.agentFill")
            {
                ASSERT_EQ(Error("tab.agentMode", {{"tabId", id_}, {"on", true}}), "");
            }
            std::string answer;
            // Armed before the vault file is read and decrypted.
            const zt::Freed freed = zt::FreedWhile({password}, [&] { answer = Run(c.cmd, c.args); });
            EXPECT_EQ(answer, c.answer) << c.cmd << ", " << password;
            // No hits would also be the result if the password had never been used, so the latest
            // fill script must contain it.
            const auto scripts = Evaluated(kFillMark);
            ASSERT_FALSE(scripts.empty()) << c.cmd;
            EXPECT_NE(scripts.back().find(app::tabx::JsLiteral(password)), std::string::npos)
                << c.cmd << ": the password went into the page";
            EXPECT_EQ(freed.hits, 0) << c.cmd << ", " << password
                                     << ": a copy of the password was freed unzeroed: " << freed.report;
        }
        ASSERT_EQ(Error("tab.agentMode", {{"tabId", id_}, {"on", false}}), "");
    }
}

TEST_F(VaultFills, ALoginPastWhatTheFileKeepsIsNotAllowedForTheAgent)
{
    // The ids run from i0, so i5000 is the 5001st login and the first that a save drops, while
    // i4999 is the last one kept. Allowing i4999 saves the file, which trims it to 5000.
    zt::SealLargerVault(5001, "https://site.example", "p");
    EXPECT_EQ(Run("vault.setAgent", {{"id", "i5000"}, {"on", true}}), "보관함이 가득 찼습니다(5000개)")
        << "the save would drop the login and its allowance with it";
    EXPECT_EQ(app::LoadVault().size(), 5001u) << "nothing was saved";
    EXPECT_EQ(Run("vault.setAgent", {{"id", "i4999"}, {"on", true}}), "{}");
    const std::vector<app::Item> items = app::LoadVault();
    ASSERT_EQ(items.size(), 5000u);
    EXPECT_TRUE(items.back().agent);
}

TEST_F(VaultFills, ABackgroundTabGetsNoAnnouncementOfferFillOrSelection)
{
    app::SaveVault({Login("k", "https://site.example", "kim", "p")});
    const auto reply = zt::Request(win_, "tab.create", {{"background", true}, {"url", "https://site.example/login"}});
    ASSERT_TRUE(reply && (*reply)["ok"] == true) << (reply ? reply->dump() : "no reply");
    const std::string hidden = (*reply)["result"]["tabId"];
    ASSERT_TRUE(zt::PumpUntil([&] { return app::TabUrl(hidden) == "https://site.example/login"; }));
    ASSERT_TRUE(app::TabIsBackground(hidden));
    // The page messages below are sent from this view, so they come from the background tab and
    // not from the active one.
    const int view = ViewOfTab(hidden);
    zt::PumpFor(300ms);
    EXPECT_TRUE(Events("vault.available").empty());
    EXPECT_TRUE(Evaluated(kProbeMark).empty()) << "not even probed";

    TopFrame("F1");
    // The ids 4 and 5 tie each binding call below to the world announced here. The calls carry a
    // typed login and a text selection, either of which could raise an event or an offer.
    Context(app::kVaultWorld, 4, "F1", "https://site.example", view);
    Context(app::kSelectWorld, 5, "F1", "", view);
    Bind(app::kVaultBinding, 4, R"({"t":true,"username":"lee","password":"new"})", view);
    Bind(app::kSelectBinding, 5, R"({"t":true,"id":"ask","text":"q"})", view);
    zt::PumpFor(300ms);
    EXPECT_TRUE(events_->events.empty()) << events_->events.size();
    EXPECT_TRUE(app::g_offers.empty());
    // Made its window's active tab by hand (no command makes a background tab
    // active), so that being in the background is all that refuses the fill.
    app::tb::WinOf(win_).activeTab = hidden;
    ASSERT_EQ(app::ActiveTab(win_), hidden);
    EXPECT_EQ(Run("vault.fill", {{"tabId", hidden}, {"id", "k"}}), "보이는 활성 탭에서만");
    EXPECT_TRUE(Evaluated(kFillMark).empty()) << "nothing filled";
    app::tb::WinOf(win_).activeTab = id_;
}

} // namespace
