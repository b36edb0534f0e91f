// Script dialogs of real pages: alert, confirm, prompt and the leave-page
// dialog open the program's native boxes (pressed here as a person would),
// and what was pressed or typed is what the page's own call gets back.
#include "support/engineworld.h"

#include "support/dialog.h"
#include "support/pump.h"
#include "tabs/tabs.h"

#include <gtest/gtest.h>

namespace
{

using app::json;

constexpr wchar_t kLeaveText[] = L"이 페이지에서 나가시겠습니까? 입력한 내용이 사라질 수 있습니다.";

class EngineDialogs : public zt::EngineTabTest
{
  protected:
    void SetUp() override
    {
        zt::EngineTabTest::SetUp();
        // The window shows its tabs: only the active shown tab's dialogs open.
        ASSERT_EQ(Error("tab.layout", {{"x", 0}, {"y", 40}, {"width", 400}, {"height", 300}}), "");
    }

    // The page's own user activation, as a click of the user's gives it (a
    // page must have had one before it may ask to stay).
    void Click()
    {
        bool done = false;
        for (const char* type : {"mousePressed", "mouseReleased"})
            app::Cdp(id_, "Input.dispatchMouseEvent",
                     {{"type", type}, {"x", 20}, {"y", 20}, {"button", "left"}, {"clickCount", 1}},
                     [&done, type](const json&, const std::string&) { done = std::string(type) == "mouseReleased"; });
        ASSERT_TRUE(zt::PumpUntil([&] { return done; }, std::chrono::seconds(10)));
    }

    zt::Site site_{{
        {"/page", [](const zt::HttpRequest&) { return zt::Html("<title>Asks</title><p>asks</p>"); }},
        {"/stay",
         [](const zt::HttpRequest&)
         {
             return zt::Html("<title>Stay</title><p>stay</p><script>addEventListener('beforeunload', e => { "
                             "e.preventDefault(); e.returnValue = 'stay'; });</script>");
         }},
        {"/next", [](const zt::HttpRequest&) { return zt::Html("<title>Next</title><p>next</p>"); }},
    }};
};

TEST_F(EngineDialogs, AlertAndConfirmAnswerTheButtonPressed)
{
    Open(site_.Url("/page"));
    const struct
    {
        const char* script;
        int button;
        const char* answer;
        const wchar_t* text;
    } cases[] = {
        {"alert('hello there'); 'after'", IDOK, "\"after\"", L"hello there"},
        {"confirm('sure?')", IDOK, "true", L"sure?"},
        {"confirm('really?')", IDCANCEL, "false", L"really?"},
    };
    for (const auto& c : cases)
    {
        zt::DialogPresser press(c.button, 0, L"site.test");
        EXPECT_EQ(Page(c.script), c.answer) << c.script;
        const auto shown = press.Result();
        ASSERT_TRUE(shown) << "no native box for " << c.script;
        EXPECT_EQ(shown->text, c.text);
    }
}

TEST_F(EngineDialogs, APromptGivesThePageTheTextTypedOrNull)
{
    Open(site_.Url("/page"));
    const struct
    {
        int button;
        const char* answer;
    } cases[] = {{IDOK, "\"typed answer\""}, {IDCANCEL, "null"}};
    for (const auto& c : cases)
    {
        zt::WindowActor type(L"ZELTPrompt",
                             [button = c.button](HWND box)
                             {
                                 HWND edit = FindWindowExW(box, nullptr, L"Edit", nullptr);
                                 SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"typed answer"));
                                 PostMessageW(box, WM_COMMAND, MAKEWPARAM(button == IDOK ? 1 : 2, BN_CLICKED), 0);
                             });
        EXPECT_EQ(Page("prompt('your name?', 'default')"), c.answer) << c.button;
    }
}

TEST_F(EngineDialogs, LeavingAPageThatAsksToStayFollowsTheAnswer)
{
    const std::string stay = site_.Url("/stay");
    const std::string next = site_.Url("/next");
    Open(stay);
    Click();

    {
        // Cancel: the page stays, and the navigation the tab began ends
        // there (the tab stops loading) without leaving it.
        zt::DialogPresser press(IDCANCEL, 0, L"site.test");
        const std::size_t from = States().size();
        ASSERT_EQ(Error("tab.navigate", {{"tabId", id_}, {"url", next}}), "");
        ASSERT_TRUE(zt::PumpUntil([&] { return press.Pressed(); }, std::chrono::seconds(20)));
        const auto shown = press.Result();
        ASSERT_TRUE(shown) << "no native box on leaving";
        EXPECT_EQ(shown->text, kLeaveText);
        // From the command on, the tab shows loading until its navigation
        // ends: a state that does not is that end.
        EXPECT_TRUE(zt::PumpUntil(
            [&]
            {
                const auto states = States();
                for (std::size_t i = from; i < states.size(); ++i)
                    if (states[i]["loading"] == false)
                        return true;
                return false;
            },
            std::chrono::seconds(20)))
            << json(States()).dump();
        EXPECT_EQ(Page("location.href"), json(stay).dump());
        EXPECT_TRUE(site_.Seen("/next").empty());
    }
    {
        // OK: the page is left.
        zt::DialogPresser press(IDOK, 0, L"site.test");
        const std::size_t from = States().size();
        ASSERT_EQ(Error("tab.navigate", {{"tabId", id_}, {"url", next}}), "");
        EXPECT_TRUE(zt::PumpUntil([&] { return press.Pressed(); }, std::chrono::seconds(20)));
        EXPECT_TRUE(Loaded(next, from)) << json(States()).dump();
        EXPECT_EQ(Page("location.href"), json(next).dump());
    }
}

// A leave-page dialog of a tab that is not the active one is never shown:
// unaccepted, it keeps the page, so the navigation the tab was asked for
// never starts, and the tab is the loaded page it stayed on.
TEST_F(EngineDialogs, ALeavePageDialogNeverShownKeepsTheTabOnItsLoadedPage)
{
    const std::string stay = site_.Url("/stay");
    Open(stay);
    Click();
    const std::string other = zt::CreateTab(win_);
    ASSERT_FALSE(other.empty());
    ASSERT_EQ(Error("tab.activate", {{"tabId", other}}), "");
    zt::DialogPresser press(IDOK, 0, L"site.test");
    const std::size_t from = States().size();
    const zt::Answers command = Start("tab.navigate", {{"tabId", id_}, {"url", site_.Url("/next")}});
    const zt::Answers wait = Start("tab.wait", {{"tabId", id_}, {"timeoutMs", 10000}});
    EXPECT_EQ(Result(command), json::object());
    const json waited = Result(wait);
    EXPECT_EQ(waited["loaded"], true) << waited.dump();
    EXPECT_EQ(waited["url"], stay);
    EXPECT_TRUE(StateWhere([&](const json& s) { return s["url"] == stay && s["loading"] == false; }, from))
        << json(States()).dump();
    EXPECT_FALSE(press.Pressed()) << "no box for a tab that is not active";
    EXPECT_EQ(Page("location.href"), json(stay).dump());
    EXPECT_TRUE(site_.Seen("/next").empty());
}

} // namespace
