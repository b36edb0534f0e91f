// Reading the PDF a tab shows: a real tab in a browser window of the WebView2
// stand-in, the document served by a loopback server. The reader's own
// download refuses loopback by design, so these tests put the HTTP client
// without the public-address admission behind it (one test keeps the real
// one); the worker is this test program (fakeworker.h).
#include "support/reply_server.h"

#include "files/fakeworker.h"
#include "files/files.h"
#include "files/pdfchild.h"
#include "files/pdfgen.h"
#include "files/tabcookie.h"
#include "support/hooked_calls.h"
#include "support/imports.h"
#include "support/pump.h"
#include "support/tabworld.h"

#include "core/clock.h"
#include "core/com.h"
#include "net/http.h"
#include "tabs/tabs.h"

#include <WebView2.h>

namespace
{

using app::json;
using namespace std::chrono_literals;

// The text does not follow the budget: readings started here with 500, 3000 and 60000 milliseconds
// are all expected to end with this same message.
constexpr char kTimedOut[] = "페이지 읽기 시간 초과(10초)";

// What the callback of one reading leaves behind. It is held by shared_ptr, so a callback that
// comes after the waiting has ended still writes to a living object.
struct Answer
{
    bool called = false;
    // The flag stays true after the first answer, so only this count can show a second one.
    int calls = 0;
    json result;
    std::string error;
};

// The download step and the worker mode are set outside the fixture object, so TearDown puts both
// back before the base class takes its own part down; otherwise one test's replacement would reach
// the next.
class PdfReader : public zt::BrowserTest
{
  protected:
    void SetUp() override
    {
        BrowserTest::SetUp();
        // The address, headers, cancel token and byte limit pass through unchanged, so what the
        // server sees is what the reader asked for.
        app::SetPdfFetcher([](const std::string& url, const app::Headers& headers, const app::Cancel& cancel,
                              std::uint64_t maxBytes, json* head)
                           { return app::FetchOnce(url, headers, cancel, maxBytes, false, head); });
    }
    void TearDown() override
    {
        // A null fetcher brings the real download back, which LoopbackIsRefusedByTheRealDownload
        // also relies on.
        app::SetPdfFetcher(nullptr);
        zt::SetWorkerMode(nullptr);
        BrowserTest::TearDown();
    }

    std::string Url(const zt::ReplyServer& s, const std::string& path) const
    {
        // The port is part of the origin, so two servers in one test count as different origins
        // although both are on 127.0.0.1.
        return "http://127.0.0.1:" + std::to_string(s.port()) + path;
    }

    std::string Tab(const std::string& url)
    {
        const std::string tab = zt::CreateTab(win_, {{"url", url}});
        // Navigation finishes later, and the tests need the tab to report the document's address
        // before they read it. An empty tab id never meets the condition, so that wait runs out.
        zt::PumpUntil([&] { return !tab.empty() && app::TabUrl(tab) == url; });
        return tab;
    }

    // Makes the asynchronous reading synchronous. The answer is expected on the UI thread, which
    // is the thread waiting here, so the wait has to pump messages; a plain blocking wait would
    // hold the answer back.
    std::shared_ptr<Answer> Read(const std::string& tab, int maxChars = 1000, std::uint32_t budget = 20000)
    {
        auto a = std::make_shared<Answer>();
        app::ReadPdfText(tab, maxChars, budget,
                         [a](json result, std::string error)
                         {
                             EXPECT_TRUE(app::OnUiThread());
                             a->called = true;
                             ++a->calls;
                             a->result = std::move(result);
                             a->error = std::move(error);
                         });
        // The wait is longer than the default budget of 20 seconds, so a stuck reading is answered
        // by its own time-out first. If even this wait runs out, the answer returned has called
        // false and an empty error.
        zt::PumpUntil([a] { return a->called; }, 30s);
        return a;
    }
};

TEST_F(PdfReader, TextWithTheTabsCookiesAndUserAgent)
{
    zt::ReplyServer server(
        [](const zt::HttpRequest&) {
            return zt::HttpResponse{200, {{"Content-Type", "application/pdf"}}, zt::MakePdf({"first", "second"})};
        });
    const std::string tab = Tab(Url(server, "/doc.pdf"));
    // The cookie goes in once the tab exists and before the reading, so the request for the
    // document can carry it.
    ASSERT_TRUE(zt::SetTabCookie(tab, "session", "s3cr3t", "127.0.0.1"));
    const auto a = Read(tab);
    ASSERT_EQ(a->error, "");
    // The length counts the blank line between pages: 5 for "first", 2 line breaks and 6 for
    // "second" give 13.
    EXPECT_EQ(a->result, (json{{"text", "first\n\nsecond"}, {"truncated", false}, {"length", 13}}));
    const auto seen = server.seen();
    // One request in all: loading the tab sends nothing to this server, so seen[0] is the reader's
    // own download.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].headers.at("accept"), "application/pdf,*/*");
    EXPECT_EQ(seen[0].headers.at("cookie"), "session=s3cr3t");
    EXPECT_TRUE(seen[0].headers.at("user-agent").ends_with("ZELTBrowser/0.1")) << seen[0].headers.at("user-agent");
}

TEST_F(PdfReader, CutNeverSplitsASurrogatePair)
{
    zt::ReplyServer server(
        [](const zt::HttpRequest&) {
            return zt::HttpResponse{200, {}, zt::MakePdf({"123456789😀abc"})};
        });
    // The text has 9 digits, 2 UTF-16 units for the emoji and 3 letters, 14 in all. A cut at 10
    // would fall between the two halves of the emoji, so the cut moves back to 9, while the length
    // still reports the whole 14.
    const auto a = Read(Tab(Url(server, "/emoji.pdf")), 10);
    ASSERT_EQ(a->error, "");
    EXPECT_EQ(a->result, (json{{"text", "123456789"}, {"truncated", true}, {"length", 14}}));
}

TEST_F(PdfReader, RedirectsStayWithinTheOrigin)
{
    zt::ReplyServer other([](const zt::HttpRequest&) { return zt::HttpResponse{200, {}, zt::MakePdf({"x"})}; });
    const std::string elsewhere = Url(other, "/x.pdf");
    zt::ReplyServer server(
        [elsewhere](const zt::HttpRequest& q)
        {
            if (q.target == "/away")
                return zt::HttpResponse{302, {{"Location", elsewhere}}, ""};
            // Drops the five characters of "/hop/" and keeps the number of redirects still to
            // come.
            const int n = std::stoi(q.target.substr(5));
            if (n == 0)
                return zt::HttpResponse{200, {}, zt::MakePdf({"after hops"})};
            // The Location is only a path, so the reader has to resolve it against the address it
            // is at.
            return zt::HttpResponse{302, {{"Location", "/hop/" + std::to_string(n - 1)}}, ""};
        });
    // Starting at 5 takes five redirects and a sixth request that gets the document; starting at 6
    // needs one redirect more and is refused.
    EXPECT_EQ(Read(Tab(Url(server, "/hop/5")))->result.value("text", ""), "after hops");
    EXPECT_EQ(Read(Tab(Url(server, "/hop/6")))->error, "PDF 리디렉트가 너무 많습니다");
    EXPECT_EQ(Read(Tab(Url(server, "/away")))->error, "다른 주소로 넘어가는 PDF 는 읽지 않습니다");
    // The refusal comes before the other origin is contacted, not after its reply.
    EXPECT_TRUE(other.seen().empty());
}

TEST_F(PdfReader, StatusAndBodyChecks)
{
    zt::ReplyServer server(
        [](const zt::HttpRequest& q)
        {
            if (q.target == "/missing")
                return zt::HttpResponse{404, {}, "no"};
            if (q.target == "/bare302")
                return zt::HttpResponse{302, {}, ""};
            if (q.target == "/html")
                return zt::HttpResponse{200, {{"Content-Type", "text/html"}}, "<html>not a pdf</html>"};
            // The two padded documents differ only in where the PDF header begins: after 1100
            // bytes it is too late, after 1000 it is still found. Neither reply has a
            // Content-Type, so the body alone decides.
            if (q.target == "/late")
                return zt::HttpResponse{200, {}, std::string(1100, ' ') + zt::MakePdf({"x"})};
            return zt::HttpResponse{200, {}, std::string(1000, ' ') + zt::MakePdf({"sniffed"})};
        });
    EXPECT_EQ(Read(Tab(Url(server, "/missing")))->error, "PDF 받기 실패(404)");
    // A redirect status without a Location cannot be followed and is reported like any other
    // failed status.
    EXPECT_EQ(Read(Tab(Url(server, "/bare302")))->error, "PDF 받기 실패(302)");
    EXPECT_EQ(Read(Tab(Url(server, "/html")))->error, "PDF 가 아닙니다");
    EXPECT_EQ(Read(Tab(Url(server, "/late")))->error, "PDF 가 아닙니다");
    EXPECT_EQ(Read(Tab(Url(server, "/early")))->result.value("text", ""), "sniffed");
}

TEST_F(PdfReader, LoopbackIsRefusedByTheRealDownload)
{
    app::SetPdfFetcher(nullptr);
    zt::ReplyServer server([](const zt::HttpRequest&) { return zt::HttpResponse{200, {}, zt::MakePdf({"x"})}; });
    EXPECT_EQ(Read(Tab(Url(server, "/doc.pdf")))->error, "이 컴퓨터 · 내부망 주소의 PDF 는 읽지 않습니다");
    EXPECT_TRUE(server.seen().empty());
}

TEST_F(PdfReader, OneWorkerAtATimeAndTheBudgetAnswersOnce)
{
    // The first worker never finishes by itself, so it holds the only worker place until the
    // budget ends its reading.
    zt::SetWorkerMode("hang");
    zt::ReplyServer server([](const zt::HttpRequest&) { return zt::HttpResponse{200, {}, zt::MakePdf({"x"})}; });
    const std::string first = Tab(Url(server, "/one.pdf"));
    const std::string second = Tab(Url(server, "/two.pdf"));
    auto a = std::make_shared<Answer>();
    // Read() would wait for the answer here, but this reading must still be open when the second
    // one starts.
    app::ReadPdfText(first, 100, 3000,
                     [a](json r, std::string e)
                     {
                         a->called = true;
                         ++a->calls;
                         a->result = std::move(r);
                         a->error = std::move(e);
                     });
    // Once the first document is in, its worker starts; then a second one.
    ASSERT_TRUE(zt::PumpUntil([] { return zt::WorkerRunning(); }));
    // The second reading is turned away with its own message; it does not queue for the place
    // until its budget of 10 seconds is spent.
    const auto b = Read(second, 100, 10000);
    EXPECT_EQ(b->error, "앞의 PDF 를 아직 읽는 중입니다");
    zt::PumpUntil([a] { return a->called; }, 20s);
    // Keeps pumping after the time-out, so that a second callback would have the time to arrive
    // and be counted.
    zt::PumpFor(500ms);
    EXPECT_EQ(a->error, kTimedOut);
    EXPECT_EQ(a->calls, 1) << "the later outcome of the worker run changes nothing";
}

TEST_F(PdfReader, ADeadlineThatTheTickCountPassesFirstIsAnsweredOnce)
{
    zt::ReplyServer server([](const zt::HttpRequest&) { return zt::HttpResponse{200, {}, zt::MakePdf({"x"})}; });
    const std::string tab = Tab(Url(server, "/doc.pdf"));
    // The tick count as the download thread reads it once its document is
    // in: an hour on, while every other thread, the watchdog's steady clock
    // among them, reads the real one.
    zt::TickCountAhead ticks;
    ASSERT_TRUE(ticks.found());
    app::SetPdfFetcher(
        [](const std::string& url, const app::Headers& headers, const app::Cancel& cancel, std::uint64_t maxBytes,
           json* head)
        {
            // The download runs on the real tick count and the jump comes after it. The other way
            // round, the download itself would already be past its deadline, and the look at the
            // token after it would not be tested.
            app::FetchResult r = app::FetchOnce(url, headers, cancel, maxBytes, false, head);
            zt::TickCountAhead::MoveThisThreadsTickCount(std::chrono::hours(1));
            return r;
        });
    auto a = std::make_shared<Answer>();
    app::ReadPdfText(tab, 100, 60000,
                     [a](json r, std::string e)
                     {
                         a->called = true;
                         ++a->calls;
                         a->result = std::move(r);
                         a->error = std::move(e);
                     });
    // The steady clock is a minute short of the budget: only the reading's
    // own look at its token can answer now.
    ASSERT_TRUE(zt::PumpUntil([a] { return a->called; }, 30s)) << "the time-out went unanswered";
    EXPECT_EQ(a->error, kTimedOut);
    // The watchdog's own end comes too, and changes nothing.
    app::AdvanceClock(61s);
    zt::PumpFor(500ms);
    EXPECT_EQ(a->calls, 1);
}

namespace launches
{

// The replacement below is a plain function and cannot capture anything, so it finds the original
// through this pointer. It points to a local of the test and is valid only while that hook lives.
zt::ImportHook* g_create = nullptr;
// Atomic because worker runs need not start on the thread that reads the count.
std::atomic<int> g_launched{0};

// The signature must match the system function exactly, because the original is called through
// this function's own type.
BOOL WINAPI CountedLaunch(HANDLE token, const wchar_t* app, wchar_t* command, SECURITY_ATTRIBUTES* pa,
                          SECURITY_ATTRIBUTES* ta, BOOL inherit, DWORD flags, void* env, const wchar_t* dir,
                          STARTUPINFOW* si, PROCESS_INFORMATION* pi)
{
    // Counted before the call, so a launch that fails counts too.
    ++g_launched;
    return g_create->original<decltype(&CountedLaunch)>()(token, app, command, pa, ta, inherit, flags, env, dir, si,
                                                          pi);
}

// Every worker run starts with the pipes of its standard handles.
zt::ImportHook* g_pipe = nullptr;
std::atomic<int> g_pipes{0};

BOOL WINAPI CountedPipe(HANDLE* read, HANDLE* write, SECURITY_ATTRIBUTES* sa, DWORD size)
{
    ++g_pipes;
    return g_pipe->original<decltype(&CountedPipe)>()(read, write, sa, size);
}

} // namespace launches

TEST_F(PdfReader, AReadingAnsweredByItsBudgetStartsNoWorkerAndKeepsNoneBusy)
{
    zt::ReplyServer server([](const zt::HttpRequest&) { return zt::HttpResponse{200, {}, zt::MakePdf({"later"})}; });
    // The download ends only after the budget has answered the reading.
    app::SetPdfFetcher(
        [](const std::string& url, const app::Headers& headers, const app::Cancel& cancel, std::uint64_t maxBytes,
           json* head)
        {
            // The event is set when the budget ends the reading; the 20 seconds only keep this
            // thread from waiting forever.
            WaitForSingleObject(cancel.Event(), 20000);
            // The token passed in is over by now and would stop the request, so the download gets
            // one of its own with a new deadline.
            app::Cancel fresh;
            fresh.deadline = app::TickNow() + 20000;
            return app::FetchOnce(url, headers, fresh, maxBytes, false, head);
        });
    // Both hooks are in place before the first reading and stay until the test ends, so the second
    // reading is counted as well.
    zt::ImportHook create("advapi32.dll", "CreateProcessAsUserW", reinterpret_cast<void*>(&launches::CountedLaunch));
    launches::g_create = &create;
    launches::g_launched = 0;
    zt::ImportHook pipe("kernel32.dll", "CreatePipe", reinterpret_cast<void*>(&launches::CountedPipe));
    launches::g_pipe = &pipe;
    launches::g_pipes = 0;

    const std::string first = Tab(Url(server, "/late.pdf"));
    EXPECT_EQ(Read(first, 100, 500)->error, kTimedOut);
    ASSERT_TRUE(zt::PumpUntil([&] { return !server.seen().empty(); }, 20s)) << "the download ended";
    // Leaves a second for the finished download to start a worker, if it wrongly did so.
    zt::PumpFor(1000ms);
    EXPECT_EQ(launches::g_launched, 0) << "no worker for an answered reading";
    EXPECT_EQ(launches::g_pipes, 0) << "not even the start of a worker run";

    // Another tab reading now finds the worker place free.
    app::SetPdfFetcher([](const std::string& url, const app::Headers& headers, const app::Cancel& cancel,
                          std::uint64_t maxBytes, json* head)
                       { return app::FetchOnce(url, headers, cancel, maxBytes, false, head); });
    const auto second = Read(Tab(Url(server, "/next.pdf")));
    EXPECT_EQ(second->error, "");
    EXPECT_EQ(second->result["text"], "later");
    // The one launch also shows that the hook works, which gives the zero above its meaning.
    EXPECT_EQ(launches::g_launched, 1);
}

TEST_F(PdfReader, TabAndAddressErrors)
{
    // Even an unknown tab is answered through the callback, so Read() needs no special case for
    // it.
    EXPECT_EQ(Read("t999999")->error, "없는 탭");
    const std::string blank = zt::CreateTab(win_, {{"url", "about:blank"}});
    // The tab has to report about:blank first, so that the error is about an address that is no
    // web address and not about a tab without one.
    ASSERT_TRUE(zt::PumpUntil([&] { return app::TabUrl(blank) == "about:blank"; }));
    EXPECT_EQ(Read(blank)->error, "PDF 주소 오류");
}

} // namespace

int main(int argc, char** argv)
{
    return zt::MainOrWorker(argc, argv);
}
