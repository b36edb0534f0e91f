// HTML to PDF on a real engine: the hidden print view prints the HTML it was
// given (checked on the Linux side with poppler's own tools: pages and
// text), and its document is never led elsewhere.
#include "support/engineworld.h"

#include "core/clock.h"
#include "files/filetools.h"
#include "support/engine_view.h"
#include "support/held_clock.h"
#include "support/pump.h"
#include "tabfeatures/downloads.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace
{

namespace fs = std::filesystem;
using app::json;
using namespace std::chrono_literals;

// The Unix path of a Windows path (Wine's own mapping).
std::string UnixPath(const fs::path& path)
{
    using Convert = char*(CDECL*)(LPCWSTR);
    const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert)
        return "";
    char* unix = convert(path.wstring().c_str());
    if (!unix)
        return "";
    std::string out = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

// What a Linux tool prints about `file`. Wine starts a Linux program as it
// is, but hands back no process to wait for: the output is written aside
// and moved into place once complete.
std::string LinuxTool(const std::string& tool, const fs::path& file)
{
    const fs::path out = fs::temp_directory_path() / ("zelt-tool-" + app::RandomHex(6) + ".txt");
    const std::string part = UnixPath(out) + ".part";
    std::wstring command = L"Z:\\bin\\sh -c \"" + app::W(tool) + L" '" + app::W(UnixPath(file)) + L"' > '" +
                           app::W(part) + L"' 2>&1; mv '" + app::W(part) + L"' '" + app::W(UnixPath(out)) + L"'\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return "<not started: " + std::to_string(GetLastError()) + ">";
    if (pi.hThread)
        CloseHandle(pi.hThread);
    if (pi.hProcess)
        CloseHandle(pi.hProcess);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (!fs::exists(out) && std::chrono::steady_clock::now() < end)
        Sleep(20);
    std::ifstream in(out, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    in.close();
    std::error_code ec;
    fs::remove(out, ec);
    return s.str();
}

class EngineHtmlToPdf : public zt::EngineTabTest
{
  protected:
    // The temporary files of this program's print jobs that are still there.
    // Only its own: other test programs print into the same folder meanwhile.
    std::vector<fs::path> PrintLeftovers() const
    {
        std::vector<fs::path> out;
        const json journal = control_.Call({{"op", "journal"}}); // held: the loop reads into it
        for (const auto& e : journal["events"])
            if (e["event"] == "printToPdf" && fs::exists(app::W(e["path"].get<std::string>())))
                out.push_back(app::W(e["path"].get<std::string>()));
        return out;
    }

    void SetUp() override
    {
        zt::EngineTabTest::SetUp();
        zt::InitModule("skills"); // the file tools
    }

    // Sends "file.pdf"; the reply lands in `reply` later.
    std::shared_ptr<std::optional<json>> Start(const std::string& name, const std::string& html)
    {
        auto reply = std::make_shared<std::optional<json>>();
        const json msg = {{"id", ++seq_}, {"cmd", "file.pdf"}, {"args", {{"name", name}, {"html", html}}}};
        app::Dispatch(win_, msg.dump(), [reply](const std::string& text) { *reply = json::parse(text); });
        return reply;
    }

    // Prints `html` as `name`: the saved file, or empty (and a test failure)
    // when none was made. The job's limits (the load's 20 s, the print's
    // 60 s) are on the held clock: a loaded machine's slow engine does not
    // cross them, and the wait for the answer is far beyond its time.
    fs::path Made(const std::string& name, const std::string& html)
    {
        const zt::HeldClock held;
        const auto reply = Start(name, html);
        if (!zt::PumpUntil([&] { return reply->has_value(); }, 100s))
        {
            ADD_FAILURE() << "no answer";
            return {};
        }
        if ((**reply)["ok"] != true || (**reply)["result"]["name"] != name)
        {
            ADD_FAILURE() << (**reply).dump();
            return {};
        }
        const fs::path saved = fs::path(app::tb::DownloadsFolder()) / app::W(name);
        if (!fs::exists(saved))
        {
            ADD_FAILURE() << "not saved: " << saved.string();
            return {};
        }
        return saved;
    }

    std::int64_t seq_ = 0;
    zt::Site site_{{
        {"/away", [](const zt::HttpRequest&) { return zt::Html("<title>Away</title><p>elsewhere</p>"); }},
        {"/link", [](const zt::HttpRequest&) { return zt::Html("link"); }},
        {"/frame", [](const zt::HttpRequest&) { return zt::Html("<p>Framed words</p>"); }},
        {"/style.css",
         [](const zt::HttpRequest&) {
             return zt::HttpResponse{200, {{"Content-Type", "text/css"}}, "h1::after { content: 'Styled words'; }"};
         }},
        {"/script.js",
         [](const zt::HttpRequest&)
         {
             return zt::HttpResponse{
                 200, {{"Content-Type", "text/javascript"}}, "document.documentElement.append('Scripted words');"};
         }},
    }};
};

TEST_F(EngineHtmlToPdf, PrintsTheGivenHtmlAndNothingElse)
{
    const std::string name = "quarter-" + app::RandomHex(4) + ".pdf";
    const std::string html = "<html><head><meta http-equiv=\"refresh\" content=\"0;url=" + site_.Url("/away") +
                             "\"><title>Quarter</title></head><body>"
                             "<h1>Quarterly figures</h1><p style=\"page-break-after: always\">First page text</p>"
                             "<p>Second page text</p><a href=\"" +
                             site_.Url("/link") + "\">a link</a></body></html>";
    const fs::path saved = Made(name, html);
    ASSERT_FALSE(saved.empty());
    const std::string info = LinuxTool("pdfinfo", saved);
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages:\\s+2\\n"))) << info;
    const std::string text = LinuxTool("pdftotext", saved.string() + "' '-");
    EXPECT_NE(text.find("Quarterly figures"), std::string::npos) << text;
    EXPECT_NE(text.find("First page text"), std::string::npos) << text;
    EXPECT_NE(text.find("Second page text"), std::string::npos) << text;
    EXPECT_EQ(text.find("elsewhere"), std::string::npos) << "the refresh was refused: " << text;

    zt::PumpFor(300ms);
    EXPECT_TRUE(site_.Seen("/away").empty()) << "the engine never asked for the refresh's page";
    EXPECT_TRUE(site_.Seen("/link").empty());
    EXPECT_TRUE(PrintLeftovers().empty());
}

// The print view runs no script of the document: the text a script would
// replace is what prints.
TEST_F(EngineHtmlToPdf, AScriptChangesNothing)
{
    const std::string name = "scripted-" + app::RandomHex(4) + ".pdf";
    const std::string html = "<html><head><title>Scripted</title></head><body><p id=\"words\">Written words</p>"
                             "<script>document.getElementById('words').textContent = 'Replaced words';"
                             "document.body.append('Appended words');</script></body></html>";
    const fs::path saved = Made(name, html);
    ASSERT_FALSE(saved.empty());
    const std::string text = LinuxTool("pdftotext", saved.string() + "' '-");
    EXPECT_NE(text.find("Written words"), std::string::npos) << text;
    EXPECT_EQ(text.find("Replaced words"), std::string::npos) << text;
    EXPECT_EQ(text.find("Appended words"), std::string::npos) << text;
    EXPECT_TRUE(PrintLeftovers().empty());
}

// Every subresource the document names (images, a style sheet and what it
// pulls in, a script, a frame, a script's fetch) is refused before it
// leaves the view: none of them may carry the user's cookies to a site, and
// the print goes on without them.
TEST_F(EngineHtmlToPdf, LoadsNoSubresource)
{
    const std::string name = "sources-" + app::RandomHex(4) + ".pdf";
    const std::string html = "<html><head><title>Sources</title><link rel=\"stylesheet\" href=\"" +
                             site_.Url("/style.css") + "\"><style>@import url(\"" + site_.Url("/imported.css") +
                             "\"); body { background: url(\"" + site_.Url("/background.png") +
                             "\"); }</style><script src=\"" + site_.Url("/script.js") +
                             "\"></script></head><body><h1>Own words</h1><img src=\"" + site_.Url("/image.png") +
                             "\"><img srcset=\"" + site_.Url("/srcset.png") + " 2x\"><iframe src=\"" +
                             site_.Url("/frame") + "\"></iframe><script>fetch(\"" + site_.Url("/fetched") +
                             "\", {mode: \"no-cors\"});"
                             "navigator.sendBeacon(\"" +
                             site_.Url("/beacon") + "\", \"x\");</script></body></html>";
    const fs::path saved = Made(name, html);
    ASSERT_FALSE(saved.empty());
    const std::string text = LinuxTool("pdftotext", saved.string() + "' '-");
    EXPECT_NE(text.find("Own words"), std::string::npos) << text;
    for (const char* words : {"Styled words", "Scripted words", "Framed words"})
        EXPECT_EQ(text.find(words), std::string::npos) << words << " came in: " << text;

    zt::PumpFor(300ms);
    for (const char* path : {"/style.css", "/imported.css", "/background.png", "/script.js", "/image.png",
                             "/srcset.png", "/frame", "/fetched", "/beacon"})
        EXPECT_TRUE(site_.Seen(path).empty()) << path << " reached the site";
    EXPECT_TRUE(PrintLeftovers().empty());
}

// A page the engine cannot finish loading, with no script of its own (the
// print view runs none): the test's own resource handler holds the request
// of the document's image, a deferral never completed, so its load event
// never comes. The load's limit then answers the request and closes the view.
TEST_F(EngineHtmlToPdf, ALoadThatNeverFinishesKeepsItsTimeLimit)
{
    ASSERT_TRUE(zt::EngineMode());
    const auto reply =
        Start("held-" + app::RandomHex(4) + ".pdf", "<p>never loads</p><img src=\"" + site_.Url("/held.png") + "\">");
    // The test's own handler is added as soon as the view exists, before
    // the document asks for its image (one message at a time, not a whole
    // drain).
    int hidden = 0;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!hidden && std::chrono::steady_clock::now() < end)
    {
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        else
            Sleep(1);
        const int last = control_.LastView();
        if (last != view_)
            hidden = last;
    }
    ASSERT_NE(hidden, 0);
    app::Ptr<ICoreWebView2> view(control_.Object<ICoreWebView2>(hidden));
    ASSERT_TRUE(view);
    auto held = std::make_shared<app::Ptr<ICoreWebView2Deferral>>();
    EventRegistrationToken token{};
    view->add_WebResourceRequested(app::Handler<ICoreWebView2WebResourceRequestedEventHandler>(
                                       [held](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args)
                                       {
                                           app::Ptr<ICoreWebView2WebResourceRequest> request;
                                           wchar_t* uri = nullptr;
                                           if (SUCCEEDED(args->get_Request(request.put())) && request)
                                               request->get_Uri(&uri);
                                           if (app::Take(uri).ends_with("/held.png") && !*held)
                                               args->GetDeferral(held->put());
                                           return S_OK;
                                       }),
                                   &token);
    ASSERT_TRUE(zt::PumpUntil([&] { return static_cast<bool>(*held); }, 20s)) << "the image was asked for";
    zt::PumpFor(500ms);
    ASSERT_FALSE(reply->has_value()) << (**reply).dump();
    // Short of the 20 s by more than the wall time these pumps take.
    app::AdvanceClock(15s);
    zt::PumpFor(300ms);
    EXPECT_FALSE(reply->has_value());
    app::AdvanceClock(5s);
    ASSERT_TRUE(zt::PumpUntil([&] { return reply->has_value(); }, 20s));
    EXPECT_EQ((**reply)["ok"], false);
    EXPECT_EQ((**reply).value("error", std::string()), "실패: 시간 초과") << (**reply).dump();
    ASSERT_TRUE(zt::PumpUntil(
        [&]
        {
            const json views = control_.Call({{"op", "views"}})["views"];
            for (const auto& v : views)
                if (v["view"] == hidden)
                    return v["closed"] == true;
            return false;
        },
        10s))
        << "the hidden view stayed open";
    EXPECT_TRUE(site_.Seen("/held.png").empty()) << "the image never left the view";
}

} // namespace
