/*
 * Checks which page dialogs a tab shows and how each is answered. Open hands fake arguments to
 * OnScriptDialog and lets the deferred work finish; the outcome is then read from the arguments,
 * from the boxes BoxAnswers recorded and from the events sent to the UI. A dialog that may be
 * shown takes a deferral and is answered later from a task, while one refused for a hidden tab or
 * the rate limit takes none and stays unaccepted. The fixture starts with an active, laid-out tab
 * because other tabs get no box.
 */
#include "tabs/dialogs.h"
#include "tabs/page.h"

#include "core/clock.h"
#include "core/window.h"
#include "support/dialog.h"
#include "support/held_clock.h"
#include "support/pump.h"
#include "support/tabworld.h"
#include "support/webview2_fakes.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{

using app::json;
using zt::FakeDialogArgs;

// Answers the page dialogs' message boxes with one button and remembers what
// they showed, in place of the system's modal box.
class BoxAnswers
{
  public:
    // The installed function captures this, so the object must stay in place while dialogs can
    // open. Only one can be in force at a time, since the seam holds a single function and the
    // destructor empties it.
    explicit BoxAnswers(int button)
    {
        app::tb::MessageBoxSeam() =
            [this, button](HWND owner, const std::wstring& text, const std::wstring& caption, UINT type)
        {
            owners.push_back(owner);
            texts.push_back(text);
            captions.push_back(caption);
            types.push_back(type);
            return button;
        };
    }
    ~BoxAnswers() { app::tb::MessageBoxSeam() = nullptr; }
    std::vector<std::wstring> Captions() const { return captions; }
    std::vector<std::wstring> Texts() const { return texts; }

    std::vector<HWND> owners;
    std::vector<std::wstring> texts;
    std::vector<std::wstring> captions;
    std::vector<UINT> types;
};

class TabDialogs : public zt::OneTabTest
{
  protected:
    // Puts the tab in the state where dialogs are shown: active, with a layout. The url is written
    // straight into the tab, without a navigation, because its host titles the boxes. The events
    // of this preparation are dropped last, so tests count only their own.
    void SetUp() override
    {
        OneTabTest::SetUp();
        ASSERT_EQ(Error("tab.activate", {{"tabId", id_}}), "");
        ASSERT_EQ(Error("tab.layout", {{"x", 0}, {"y", 40}, {"width", 300}, {"height", 200}}), "");
        app::tb::FindTab(id_)->url = "https://page.example/a";
        events_->events.clear();
    }

    // Raises a dialog on the tab and runs the deferred task, if any.
    app::Ptr<FakeDialogArgs> Open(COREWEBVIEW2_SCRIPT_DIALOG_KIND kind, const std::string& message = "hi",
                                  const std::string& frame = "https://page.example/a")
    {
        auto args = zt::Make<FakeDialogArgs>();
        args->kind = kind;
        args->message = message;
        args->uri = frame;
        app::tb::OnScriptDialog(id_, args.get());
        // Waits for deferrals that were taken; a dialog refused at once has none, and its
        // arguments are already final.
        zt::Settled(args->deferrals);
        return args;
    }
};

TEST_F(TabDialogs, AlertsAndConfirmsShowNativelyAndAnswerAsPressed)
{
    BoxAnswers ok(IDOK);
    auto alert = Open(COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT, "message one");
    EXPECT_EQ(alert->accepted, 1);
    EXPECT_EQ(alert->deferrals.Completed(), 1);
    auto confirm = Open(COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM);
    EXPECT_EQ(confirm->accepted, 1);
    // The frame's host differs from the page's, so the caption names both. The message passed in
    // is replaced by a fixed question.
    auto leave = Open(COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD, "ignored", "https://other.example/f");
    EXPECT_EQ(leave->accepted, 1);
    const auto captions = ok.Captions();
    const auto texts = ok.Texts();
    ASSERT_EQ(captions.size(), 3u);
    EXPECT_EQ(captions[0], L"page.example");
    EXPECT_EQ(texts[0], L"message one");
    EXPECT_EQ(captions[2], L"page.example (프레임: other.example)");
    EXPECT_EQ(texts[2], L"이 페이지에서 나가시겠습니까? 입력한 내용이 사라질 수 있습니다.");
    EXPECT_EQ(ok.types, (std::vector<UINT>{MB_OK, MB_OKCANCEL, MB_OKCANCEL}));
    EXPECT_EQ(ok.owners[0], app::WindowHwnd(win_));
}

TEST_F(TabDialogs, CancelLeavesAConfirmUnaccepted)
{
    BoxAnswers cancel(IDCANCEL);
    auto confirm = Open(COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM);
    EXPECT_EQ(confirm->accepted, 0);
    // Cancel accepts nothing, but the deferral must still be completed, or the page's script would
    // stay held up by its dialog.
    EXPECT_EQ(confirm->deferrals.Completed(), 1);
}

TEST_F(TabDialogs, ThreePerMinuteThenTheDocumentIsBlocked)
{
    // The minute passes on the held clock alone, however long the boxes take.
    const zt::HeldClock held;
    BoxAnswers ok(IDOK);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Open(COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT)->accepted, 1) << i;
    // Inside the minute the first three still count.
    app::AdvanceClock(std::chrono::milliseconds(59000));
    auto fourth = Open(COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT);
    EXPECT_EQ(fourth->accepted, 0);
    EXPECT_EQ(fourth->deferrals.taken, 0);
    EXPECT_EQ(Events("tab.blocked"),
              (std::vector<json>{{{"tabId", id_}, {"url", "https://page.example/a"}, {"reason", "dialogs"}}}));
    // Blocked for the rest of the document, without further events.
    app::AdvanceClock(std::chrono::milliseconds(120000));
    // By now 179 s have passed since the first three, which have aged out, so only the lasting
    // block can refuse this one.
    EXPECT_EQ(Open(COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT)->accepted, 0);
    EXPECT_EQ(Events("tab.blocked").size(), 1u);
    EXPECT_EQ(ok.Captions().size(), 3u);

    // New content gives the page a fresh allowance.
    auto loading = zt::Make<zt::FakeContentLoadingArgs>();
    app::tb::OnContentLoading(id_, loading.get());
    app::tb::FindTab(id_)->url = "https://page.example/a";
    EXPECT_EQ(Open(COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT)->accepted, 1);
}

TEST_F(TabDialogs, OldDialogsAgeOutOfTheMinute)
{
    BoxAnswers ok(IDOK);
    for (int i = 0; i < 3; ++i)
        Open(COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT);
    // One millisecond beyond the minute, all three have left the count. No fourth was tried inside
    // it, so the document was not blocked either.
    app::AdvanceClock(std::chrono::milliseconds(60001));
    EXPECT_EQ(Open(COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT)->accepted, 1);
    EXPECT_TRUE(Events("tab.blocked").empty());
}

TEST_F(TabDialogs, OnlyTheActiveVisibleTabShowsDialogs)
{
    BoxAnswers ok(IDOK);
    ASSERT_EQ(Error("tab.layout", {{"x", 0}, {"y", 40}, {"width", 300}, {"height", 200}, {"visible", false}}), "");
    auto hidden = Open(COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM);
    EXPECT_EQ(hidden->accepted, 0);
    EXPECT_EQ(hidden->deferrals.taken, 0);
    // Brought back into view, so that being inactive is the ground for the next refusal.
    ASSERT_EQ(Error("tab.layout", {{"x", 0}, {"y", 40}, {"width", 300}, {"height", 200}}), "");
    const std::string other = zt::CreateTab(win_);
    ASSERT_EQ(Error("tab.activate", {{"tabId", other}}), "");
    EXPECT_EQ(Open(COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT)->deferrals.taken, 0);
    EXPECT_TRUE(ok.Captions().empty());
}

// A leave-page dialog left unaccepted keeps the page, and the navigation a
// command asked for never starts: whether the user stayed or the dialog was
// never shown (a background or inactive tab, hidden tabs, dialogs switched
// off, the rate limit), the tab is the loaded page it stayed on, its waiter
// answered, and no longer shows loading.
TEST_F(TabDialogs, ALeavePageDialogLeftUnacceptedKeepsTheLoadedPage)
{
    BoxAnswers stay(IDCANCEL);
    const std::string other = zt::CreateTab(win_);
    ASSERT_FALSE(other.empty());
    // Looked up on each use and not kept, since Open pumps messages and the cases change tabs in
    // between.
    const auto tab = [&] { return app::tb::FindTab(id_); };
    const auto layout = [&](bool visible) {
        ASSERT_EQ(Error("tab.layout", {{"x", 0}, {"y", 40}, {"width", 300}, {"height", 200}, {"visible", visible}}),
                  "");
    };
    // Each row puts one obstacle in place with set and removes it with undo, so the rows do not
    // affect one another. shown says whether the user gets a box at all, which happens in the
    // first row only.
    const struct
    {
        const char* what;
        std::function<void()> set;
        std::function<void()> undo;
        bool shown;
    } cases[] = {
        {"the user stays", [] {}, [] {}, true},
        {"a background tab", [&] { tab()->background = true; }, [&] { tab()->background = false; }, false},
        {"a tab that is not active",
         [&] {
             ASSERT_EQ(Error("tab.activate", {{"tabId", other}}), "");
         },
         [&] {
             ASSERT_EQ(Error("tab.activate", {{"tabId", id_}}), "");
         },
         false},
        {"the window's tabs hidden", [&] { layout(false); }, [&] { layout(true); }, false},
        {"dialogs switched off", [&] { tab()->dialogsBlocked = true; }, [&] { tab()->dialogsBlocked = false; }, false},
        {"the rate limit",
         [&]
         {
             // Three entries at the present tick use up the allowance, so the leave-page dialog is
             // the fourth.
             const std::uint64_t now = app::tb::Tick();
             tab()->dialogTimes = {now, now, now};
         },
         [&]
         {
             // The refused fourth dialog also blocks the document, so emptying the times alone
             // would leave the tab blocked for what follows.
             tab()->dialogTimes.clear();
             tab()->dialogsBlocked = false;
         },
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(control_.Idle());
        app::tb::Tab* t = tab();
        ASSERT_NE(t, nullptr);
        t->navigationId = 0;
        t->loaded = true;
        t->loadOk = true;
        // What tab.navigate does once the runtime took the call.
        const app::tb::ShownPage shown = app::tb::ShownPageOf(t);
        // shown is taken before this reset, while loaded and loadOk are still true, and is passed
        // to the mark as the record of the page the tab may have to fall back to.
        app::tb::ResetLoaded(t);
        app::tb::MarkNavigationAsked(t, shown);
        std::vector<bool> waited;
        t->loadWaiters.push_back([&](app::tb::Tab*, bool ok) { waited.push_back(ok); });
        c.set();
        events_->events.clear();
        // texts grows across the rows, so each row compares with the count before its own dialog.
        const std::size_t boxes = stay.texts.size();
        auto leave = Open(COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD, "");
        EXPECT_EQ(leave->accepted, 0);
        EXPECT_EQ(stay.texts.size(), boxes + (c.shown ? 1 : 0));
        t = tab();
        ASSERT_NE(t, nullptr);
        EXPECT_FALSE(app::tb::NavigationAsked(t));
        EXPECT_EQ(t->navigationId, 0u) << "no navigation under way";
        EXPECT_TRUE(t->loaded);
        EXPECT_TRUE(t->loadOk);
        EXPECT_EQ(waited, (std::vector<bool>{true})) << "the waiter sees the page it stayed on";
        // Read before undo clears it, because the tab.state check below is not made for a
        // background tab.
        const bool background = t->background;
        c.undo();
        if (!background)
            EXPECT_TRUE(zt::PumpUntil(
                [&]
                {
                    for (const auto& s : Events("tab.state"))
                        if (s["tabId"] == id_ && s["loading"] == false)
                            return true;
                    return false;
                }))
                << json(Events("tab.state")).dump();
        // The waiter refers to waited, a local of this row, so none may remain for the next.
        tab()->loadWaiters.clear();
    }
}

TEST_F(TabDialogs, AgentModeAnswersAlertsAndConfirmsItself)
{
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", id_}, {"on", true}}), "");
    // 600 characters go in and the event carries 500, so a long message is cut there.
    auto alert = Open(COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT, std::string(600, 'a'));
    EXPECT_EQ(alert->accepted, 1);
    auto confirm = Open(COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM, "sure?");
    EXPECT_EQ(confirm->accepted, 0) << "the page's confirm returns false";
    const auto seen = Events("tab.dialogSeen");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0]["kind"], "alert");
    EXPECT_EQ(seen[0]["message"].get<std::string>().size(), 500u);
    EXPECT_EQ(seen[1], (json{{"tabId", id_}, {"kind", "confirm"}, {"message", "sure?"}}));
}

TEST_F(TabDialogs, ATabGoneBeforeTheTaskRunsOnlyGetsItsDeferralBack)
{
    // Open is not used because it would pump the task, and here the tab has to go between the
    // event and the task. The deferral is taken by then and must be completed even though no
    // dialog will be shown.
    auto args = zt::Make<FakeDialogArgs>();
    args->kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    args->message = "late";
    app::tb::OnScriptDialog(id_, args.get());
    ASSERT_EQ(args->deferrals.taken, 1);
    app::tb::RemoveTab(app::tb::FindTab(id_));
    BoxAnswers ok(IDOK);
    ASSERT_TRUE(zt::PumpUntil([&] { return args->deferrals.Completed() > 0; }));
    EXPECT_EQ(args->accepted, 0);
    EXPECT_TRUE(ok.Captions().empty()) << "no box for a closed tab";
}

TEST_F(TabDialogs, APageWithoutAHostIsTitledPage)
{
    app::tb::FindTab(id_)->url = "about:blank";
    BoxAnswers ok(IDOK);
    Open(COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT, "x", "about:blank");
    ASSERT_EQ(ok.Captions().size(), 1u);
    EXPECT_EQ(ok.Captions()[0], L"페이지");
}

TEST_F(TabDialogs, APromptAnswerBecomesTheResult)
{
    app::Ptr<FakeDialogArgs> prompt;
    {
        // The actor has to exist before Open, which does not return until the prompt is answered.
        // It sends the text and then posts command 1, which is IDOK, so the text is in the field
        // before the button is handled.
        zt::WindowActor typist(L"ZELTPrompt",
                               [](HWND box)
                               {
                                   SendMessageW(GetDlgItem(box, 3), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"답"));
                                   PostMessageW(box, WM_COMMAND, 1, 0);
                               });
        prompt = Open(COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT, "name?");
    }
    EXPECT_EQ(prompt->accepted, 1);
    EXPECT_EQ(prompt->resultText, "답");
}

} // namespace
