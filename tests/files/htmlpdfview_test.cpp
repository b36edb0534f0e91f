// "file.pdf" past the argument rules: the hidden view of a real browser
// window on the WebView2 stand-in, what it may load, the print with its
// settings, both time limits on the program's clock, and the saved result.
#include "support/bridge.h"
#include "support/pump.h"
#include "support/tabworld.h"

#include "core/clock.h"
#include "files/filetools.h"

#include <WebView2.h>
#include <WebView2Control.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>

namespace
{

using app::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kNotMade[] = "PDF 를 만들지 못함";
constexpr char kTimedOut[] = "실패: 시간 초과";

// A file that cannot be opened reads as an empty string, because the iterators of a failed stream
// are at their end at once; a missing file thus fails a comparison instead of throwing. Binary
// mode keeps the CRLF pairs that the zone mark is compared with.
std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool IsRuntimeWork(const MSG& msg)
{
    // The stand-in runs its posted work (events, completions) from messages
    // to a message-only window of its own.
    wchar_t name[64] = {};
    // Thread messages carry a null hwnd and count as the program's own. A failed GetClassNameW
    // returns 0, which also reads as not the runtime's.
    return msg.hwnd && GetClassNameW(msg.hwnd, name, 64) && std::wstring(name) == L"WebView2StandInPoster";
}

// Dispatches one message at a time, checking `done` after each, so that a
// test can stop right after the step it waits for.
bool StepUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s,
               std::vector<MSG>* heldBack = nullptr)
{
    // The limit runs on the real clock, so AdvanceClock can move the job's own limits without
    // ending this wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the first message too, so one that already holds dispatches
    // nothing.
    while (!done())
    {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            // Held messages are removed from the queue, not left in it, or PeekMessageW would
            // return the same one again and the program's later messages would not be reached.
            if (heldBack && IsRuntimeWork(msg))
                heldBack->push_back(msg);
            else
            {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            continue;
        }
        // Reached when the queue is empty, so messages already waiting are handled before the wait
        // is given up.
        if (std::chrono::steady_clock::now() >= end)
            return false;
        // Waking after 10 ms at the latest has `done` and the limit tested again even when no
        // message arrives. MWMO_INPUTAVAILABLE returns also for input that was seen earlier but is
        // still queued.
        MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    return true;
}

// While it lives, the program's own messages are dispatched but the runtime's
// work waits, as it does while the runtime is busy with a long print; it is
// handed back in order at the end.
class RuntimeBusy
{
  public:
    RuntimeBusy() = default;
    // A copy would post the same held messages a second time.
    RuntimeBusy(const RuntimeBusy&) = delete;
    RuntimeBusy& operator=(const RuntimeBusy&) = delete;
    // Posts instead of dispatching: the held work runs at the next pump, after the scope has ended
    // and behind messages that are already queued.
    ~RuntimeBusy()
    {
        for (const MSG& msg : held_)
            PostMessageW(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    }
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s)
    {
        return StepUntil(done, limit, &held_);
    }
    // The condition stays false, so this pumps for the whole span and the false result is the
    // expected one.
    void PumpFor(std::chrono::milliseconds span)
    {
        (void)StepUntil([] { return false; }, span, &held_);
    }

  private:
    std::vector<MSG> held_;
};

class HtmlToPdf : public zt::BrowserTest
{
  protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        zt::InitModule("skills");
        control_.Idle();
        control_.Call({{"op", "journal"}, {"clear", true}});
        views_ = control_.Call({{"op", "views"}})["views"].size();
    }
    void TearDown() override
    {
        // Goes first, while the fixture's window still exists, so that a hold, an injected failure
        // or a switched-off interface does not reach the next test.
        control_.Call({{"op", "reset"}});
        BrowserTest::TearDown();
    }

    struct Pending
    {
        std::optional<json> reply;
        bool answered() const { return reply.has_value(); }
        // An unanswered job gives a text of its own, since an empty string means success and would
        // let a missing reply pass for one.
        std::string error() const
        {
            if (!reply)
                return "<no reply>";
            return (*reply)["ok"].get<bool>() ? "" : (*reply)["error"].get<std::string>();
        }
    };

    // Sends "file.pdf" from the fixture's window; the reply arrives later.
    std::shared_ptr<Pending> Start(const std::string& name, const std::string& html)
    {
        // The callback shares ownership, so a reply that arrives after an ASSERT has ended the
        // test body still writes into a live object.
        auto pending = std::make_shared<Pending>();
        const json msg = {{"id", ++seq_}, {"cmd", "file.pdf"}, {"args", {{"name", name}, {"html", html}}}};
        app::Dispatch(win_, msg.dump(), [pending](const std::string& text) { pending->reply = json::parse(text); });
        return pending;
    }

    // The runtime's messages of that name about views this test made.
    std::vector<json> Journal(const std::string& event) const
    {
        std::vector<json> out;
        const json journal = control_.Call({{"op", "journal"}});
        // An event without a view field reads as view 0, which is not above any count and so drops
        // out.
        for (const auto& e : journal["events"])
            if (e["event"] == event && e.value("view", 0) > static_cast<int>(views_))
                out.push_back(e);
        return out;
    }

    // The hidden view this test made (views before SetUp ended are not).
    json HiddenView() const
    {
        const json views = control_.Call({{"op", "views"}})["views"];
        // Null unless exactly one view was added, so a comparison such as ["closed"] == true fails
        // instead of reading some other view. Closed views are expected to stay in the list, as
        // the tests look at them after the job.
        if (views.size() != views_ + 1)
            return json();
        return control_.Call({{"op", "view"}, {"view", views.back()["view"]}});
    }

    // Waits until the hidden view's first navigation is held.
    int HeldView()
    {
        // Needs "hold" switched on before Start, or no navigation is held and the wait runs out
        // after 10 s. The result is then 0, which callers must ASSERT on, because gtest's ASSERT
        // macros cannot be used in a function that returns a value.
        int view = 0;
        EXPECT_TRUE(StepUntil(
            [&]
            {
                const auto held = Journal("navigationHeld");
                if (!held.empty())
                    view = held.front()["view"].get<int>();
                return view != 0;
            }));
        return view;
    }

    // Waits until the print is requested; stops before the runtime answers it.
    json PrintRequest()
    {
        // Stays null when no print is requested within 10 s; callers check that with is_object().
        json request;
        EXPECT_TRUE(StepUntil(
            [&]
            {
                const auto printed = Journal("printToPdf");
                if (!printed.empty())
                    request = printed.front();
                return !request.is_null();
            }));
        return request;
    }

    // The random part keeps the name apart from files that other runs left in Downloads, since
    // tests compare the saved name exactly and then delete that file.
    static std::string Tag()
    {
        return app::RandomHex(6);
    }

    wv2::Control control_;
    size_t views_ = 0;
    std::int64_t seq_ = 0;
};

TEST_F(HtmlToPdf, PrintsTheGivenDocumentIntoDownloads)
{
    const std::string name = "report-" + Tag();
    // Both extras would show if they took effect: the refresh would leave for another page, and
    // the script would replace the "Hello PDF" that is searched for in the saved bytes.
    const std::string html = "<html><head><title>Quarterly</title>"
                             "<meta http-equiv=\"refresh\" content=\"0;url=https://example.com/\"></head>"
                             "<body><p>Hello PDF</p><script>document.body.textContent = 'x'</script></body></html>";
    // As on a volume that keeps named streams (Wine's does not).
    app::SetNamedStreamsCheck([](HANDLE) { return true; });
    const auto pending = Start(name, html);
    ASSERT_TRUE(zt::PumpUntil([&] { return pending->answered(); }, 20s));
    app::SetNamedStreamsCheck(nullptr);
    ASSERT_EQ(pending->error(), "");
    const json result = (*pending->reply)["result"];
    EXPECT_EQ(result["name"], name + ".pdf");
    EXPECT_EQ(result["ok"], true);

    const fs::path saved = fs::path(app::KnownFolder(FOLDERID_Downloads)) / app::W(name + ".pdf");
    const std::string bytes = Slurp(saved);
    EXPECT_TRUE(bytes.starts_with("%PDF-"));
    EXPECT_NE(bytes.find("Hello PDF"), std::string::npos) << "the supplied document, not the refresh target";
    const std::wstring mark = saved.wstring() + L":Zone.Identifier";
    EXPECT_EQ(Slurp(mark), "[ZoneTransfer]\r\nZoneId=3\r\n") << "marked as from the internet zone";
    // The mark is deleted by its own name, because on a volume without named streams it may be a
    // separate file that removing the PDF would leave behind.
    DeleteFileW(mark.c_str());
    fs::remove(saved);

    const json view = HiddenView();
    ASSERT_TRUE(view.is_object());
    EXPECT_EQ(view["closed"], true);
    EXPECT_EQ(view["visible"], false);
    EXPECT_EQ(view["settings"]["IsScriptEnabled"], false);
    const auto loads = Journal("navigateToString");
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0]["html"], html);
    EXPECT_TRUE(Journal("navigate").empty()) << "the view went nowhere else";

    // Every request of every context and source reaches the view's handler.
    const auto filters = Journal("resourceFilter");
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0]["uri"], "*");
    EXPECT_EQ(filters[0]["context"], COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);

    const auto prints = Journal("printToPdf");
    ASSERT_EQ(prints.size(), 1u);
    EXPECT_EQ(prints[0]["settings"]["ShouldPrintBackgrounds"], true);
    const fs::path temporary = app::W(prints[0]["path"].get<std::string>());
    wchar_t folder[MAX_PATH + 1];
    ASSERT_NE(GetTempPathW(MAX_PATH + 1, folder), 0u);
    // GetTempPathW ends the folder with a backslash and parent_path drops it, so one is added
    // before comparing.
    EXPECT_EQ(temporary.parent_path().wstring() + L"\\", std::wstring(folder));
    EXPECT_TRUE(std::regex_match(temporary.filename().string(), std::regex("zelt-[0-9a-f]{32}\\.pdf")))
        << temporary;
    EXPECT_FALSE(fs::exists(temporary)) << "the temporary file goes with the job";

    const auto asks = Events("download.ask");
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0]["filename"], name + ".pdf");
    EXPECT_EQ(Events("download.state").size(), 1u);
}

TEST_F(HtmlToPdf, TheHiddenViewLoadsNothingFromTheNetwork)
{
    // Held at its first navigation, the view stays open in the loading state, and requests and
    // navigations can be fired at it one by one.
    control_.Call({{"op", "hold"}, {"on", true}});
    const auto pending = Start("held", "<p>x</p>");
    const int view = HeldView();
    ASSERT_NE(view, 0);

    struct Request
    {
        const char* uri;
        int context;
        int source;
        bool refused;
    } requests[] = {
        {"https://example.com/logo.png", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, 1, true},
        {"http://127.0.0.1:8080/track?c=1", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH, 1, true},
        {"https://example.com/frame.html", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, 1, true},
        {"https://example.com/worker.js", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT, 2, true},
        {"file:///C:/windows/win.ini", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER, 1, true},
        {"data:image/png;base64,iVBORw0KGgo=", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE, 1, false},
        {"about:blank", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT, 1, false},
    };
    for (const Request& r : requests)
    {
        const json reply = control_.Call(
            {{"op", "request"}, {"view", view}, {"uri", r.uri}, {"context", r.context}, {"source", r.source}});
        control_.Idle(); // the response is taken once the handlers returned
        const json record = control_.Call({{"op", "fired"}, {"fired", reply["result"]["fired"]}});
        const json& result = record["result"];
        // A match shows that the request reached the program's filter; without it, the empty
        // response expected for data: and about:blank would prove nothing.
        EXPECT_EQ(result["matched"], true) << r.uri;
        if (r.refused)
            EXPECT_EQ(result["response"].value("status", 0), 403) << r.uri;
        else
            EXPECT_TRUE(result["response"].is_null()) << r.uri;
    }

    // The pairs mark the edges of what may load: "data:text/html,..." passes but a bare "data"
    // without the colon does not, and "about:blank" passes but "about:blank#x" does not.
    struct Navigation
    {
        const char* uri;
        bool cancelled;
    } navigations[] = {
        {"https://example.com/", true},  {"http://127.0.0.1/", true}, {"javascript:alert(1)", true},
        {"data", true},                  {"data:text/html,<p>y</p>", false}, {"about:blank", false},
        {"about:blank#x", true},
    };
    for (const Navigation& n : navigations)
    {
        const json reply = control_.Call(
            {{"op", "fire"}, {"view", view}, {"event", "NavigationStarting"}, {"args", {{"uri", n.uri}}}});
        EXPECT_EQ(reply["result"].value("cancel", false), n.cancelled) << n.uri;
    }

    // The document never finishes loading: 20 s on the program's clock.
    app::AdvanceClock(15s);
    // A limit that ran out too early would answer during this pump. The next 5 s bring the total
    // to 20 s.
    zt::PumpFor(200ms);
    EXPECT_FALSE(pending->answered());
    app::AdvanceClock(5s);
    ASSERT_TRUE(zt::PumpUntil([&] { return pending->answered(); }));
    EXPECT_EQ(pending->error(), kTimedOut);
    EXPECT_EQ(HiddenView()["closed"], true);
    EXPECT_TRUE(Journal("printToPdf").empty());
}

TEST_F(HtmlToPdf, ARequestThatCannotBeRefusedIsHeldAndEndsTheJob)
{
    control_.Call({{"op", "hold"}, {"on", true}});
    const auto pending = Start("unrefused", "<p>x</p>");
    const int view = HeldView();
    ASSERT_NE(view, 0);
    // Set once the view is held, so that the failure meets the request fired next. With no
    // response object to hand over, a 403 cannot be given.
    control_.Call({{"op", "fail"}, {"call", "CreateWebResourceResponse"}});
    const json reply = control_.Call({{"op", "request"},
                                      {"view", view},
                                      {"uri", "https://example.com/logo.png"},
                                      {"context", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE},
                                      {"source", 1}});
    ASSERT_TRUE(zt::PumpUntil([&] { return pending->answered(); }));
    control_.Call({{"op", "fail"}, {"call", "CreateWebResourceResponse"}, {"clear", true}});
    EXPECT_EQ(pending->error(), kNotMade);
    // In WebView2 a deferral that is completed without a response lets the request go on to the
    // network, so it has to be taken and then left open until the view closes.
    const json record = control_.Call({{"op", "fired"}, {"fired", reply["result"]["fired"]}})["result"];
    EXPECT_EQ(record["deferred"], true) << record.dump();
    EXPECT_NE(record["deferralCompleted"], true) << "the request never went on: " << record.dump();
    EXPECT_EQ(HiddenView()["closed"], true);
}

TEST_F(HtmlToPdf, PrintingHasATimeLimitOfItsOwn)
{
    const auto pending = Start("slow", "<p>slow</p>");
    const json request = PrintRequest();
    ASSERT_TRUE(request.is_object());
    {
        // With the print's completion held back, the time limit is what can answer: 55 s are still
        // short of it and 5 s more reach 60 s. The scope must end before the clean-up checks,
        // because its destructor hands the completion back.
        RuntimeBusy busy;
        app::AdvanceClock(55s);
        busy.PumpFor(200ms);
        EXPECT_FALSE(pending->answered());
        app::AdvanceClock(5s);
        ASSERT_TRUE(busy.PumpUntil([&] { return pending->answered(); }));
    }
    EXPECT_EQ(pending->error(), kTimedOut);
    // The print the runtime finishes afterwards leaves nothing behind.
    control_.Idle();
    // The reply may come before the clean-up, so file and view are polled together; the two checks
    // that follow tell which of them is at fault after a timeout.
    EXPECT_TRUE(zt::PumpUntil(
        [&] { return !fs::exists(app::W(request["path"].get<std::string>())) && HiddenView()["closed"] == true; }));
    EXPECT_FALSE(fs::exists(app::W(request["path"].get<std::string>())));
    EXPECT_EQ(HiddenView()["closed"], true);
}

TEST_F(HtmlToPdf, AFailedLoadThatEndsLateStillPrintsOnce)
{
    control_.Call({{"op", "hold"}, {"on", true}});
    const std::string name = "late-" + Tag();
    const auto pending = Start(name, "<p>late</p>");
    const int view = HeldView();
    ASSERT_NE(view, 0);
    app::AdvanceClock(15s);
    control_.Call({{"op", "hold"}, {"on", false}});
    // A load that ends with an error page still counts as loaded, 15 s into its 20 s, and goes on
    // to the print.
    control_.Call({{"op", "complete"}, {"view", view}, {"ok", false}, {"status", 500}});
    ASSERT_TRUE(PrintRequest().is_object());
    {
        // The load's limit passes while the runtime is still printing.
        RuntimeBusy busy;
        // 15 s + 6 s = 21 s is past the load's 20 s but only 6 s into the print's 60 s, so a load
        // limit that was still running would end the job here.
        app::AdvanceClock(6s);
        busy.PumpFor(300ms);
    }
    // A second completion for the same view must not start another print; the journal is counted
    // for that below.
    control_.Call({{"op", "fire"}, {"view", view}, {"event", "NavigationCompleted"}, {"args", json::object()}});
    ASSERT_TRUE(zt::PumpUntil([&] { return pending->answered(); }, 20s));
    EXPECT_EQ(pending->error(), "");
    control_.Idle();
    EXPECT_EQ(Journal("printToPdf").size(), 1u);
    fs::remove(fs::path(app::KnownFolder(FOLDERID_Downloads)) / app::W(name + ".pdf"));
}

TEST_F(HtmlToPdf, RuntimeFailures)
{
    // The cases follow the steps of a job: making the view, loading the document, reaching the
    // interface that prints, printing. "async" marks a failure that arrives with the completion
    // instead of from the call itself.
    struct Case
    {
        json setup;
        const char* error;
    } cases[] = {
        {{{"op", "fail"}, {"call", "CreateCoreWebView2Controller"}, {"times", 1}}, "웹뷰를 만들지 못함"},
        {{{"op", "fail"}, {"call", "controllerCompleted"}, {"async", true}, {"times", 1}}, "웹뷰를 만들지 못함"},
        {{{"op", "fail"}, {"call", "NavigateToString"}, {"times", 1}}, kNotMade},
        {{{"op", "switch"}, {"interface", "ICoreWebView2_7"}, {"on", false}}, kNotMade},
        {{{"op", "fail"}, {"call", "PrintToPdf"}, {"times", 1}}, kNotMade},
        {{{"op", "fail"}, {"call", "PrintToPdf"}, {"async", true}, {"times", 1}}, kNotMade},
    };
    for (const Case& c : cases)
    {
        // A switched-off interface has no "times" and would otherwise stay off for the following
        // cases.
        control_.Call({{"op", "reset"}});
        control_.Call(c.setup);
        // Counted anew for each case, since earlier ones may have added views; HiddenView expects
        // exactly one and cannot be used here.
        const size_t before = control_.Call({{"op", "views"}})["views"].size();
        const auto pending = Start("broken", "<p>x</p>");
        ASSERT_TRUE(zt::PumpUntil([&] { return pending->answered(); }, 20s)) << c.setup.dump();
        EXPECT_EQ(pending->error(), c.error) << c.setup.dump();
        control_.Idle();
        const json views = control_.Call({{"op", "views"}})["views"];
        // A controller that fails may leave no view at all, and then there is nothing to be
        // closed.
        if (views.size() > before)
        {
            EXPECT_EQ(views.back()["closed"], true) << c.setup.dump();
        }
        // Prints of earlier cases may still be in the journal, so the last entry is the one to
        // look at.
        const auto prints = Journal("printToPdf");
        if (!prints.empty())
        {
            EXPECT_FALSE(fs::exists(app::W(prints.back()["path"].get<std::string>()))) << c.setup.dump();
        }
    }
}

TEST_F(HtmlToPdf, WithoutPrintSettingsTheRuntimesDefaultsPrint)
{
    // This interface creates the print settings object, so without it the job has to print with
    // none.
    control_.Call({{"op", "switch"}, {"interface", "ICoreWebView2Environment6"}, {"on", false}});
    const std::string name = "plain-" + Tag() + ".PDF";
    const auto pending = Start(name, "<p>plain</p>");
    ASSERT_TRUE(zt::PumpUntil([&] { return pending->answered(); }, 20s));
    ASSERT_EQ(pending->error(), "");
    EXPECT_EQ((*pending->reply)["result"]["name"], name) << "a name that ends in .pdf in any case stays";
    const auto prints = Journal("printToPdf");
    ASSERT_EQ(prints.size(), 1u);
    // The fallback is true, so that a missing field fails the check instead of passing as the
    // default.
    EXPECT_EQ(prints[0]["settings"].value("ShouldPrintBackgrounds", true), false);
    fs::remove(fs::path(app::KnownFolder(FOLDERID_Downloads)) / app::W(name));
}

}  // namespace
