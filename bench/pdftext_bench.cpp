// The cost of reading a PDF's text the safe way: a generated 500-page
// document read through app::ReadPdfText end to end (a tab of a browser
// window on the WebView2 stand-in, its cookies, the download from a loopback
// server, the isolated worker with its restricted token, job object and
// pipes) against the same worker started directly on the same bytes, in the
// same run. The isolated launch alone is measured too. Prints the times and
// the ratios.
#include "support/reply_server.h"

#include "core/app.h"
#include "core/startup.h"
#include "files/files.h"
#include "files/pdfchild.h"
#include "net/http.h"
#include "support/pump.h"
#include "support/tabworld.h"
#include "tabs/tabs.h"

#include "../tests/files/childrun.h"
#include "../tests/files/pdfgen.h"
#include "../tests/files/tabcookie.h"

#include <WebView2.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <optional>

namespace
{

constexpr int kPages = 500;
constexpr int kRounds = 10;
constexpr int kMaxChars = 200000;

std::string Document()
{
    std::vector<std::string> pages;
    for (int p = 1; p <= kPages; ++p)
    {
        std::string text;
        for (int line = 0; line < 6; ++line)
            text += "Page " + std::to_string(p) + " line " + std::to_string(line) +
                    ": the quick brown fox jumps over the lazy dog\n";
        pages.push_back(text + "페이지 끝");  // under 200,000 units in all: no cut
    }
    return zt::MakePdf(pages);
}

template <typename F>
double Seconds(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The text of the tab's document through the reader; false when it failed.
bool ReadThroughTab(const std::string& tab, std::string& text)
{
    std::optional<std::string> error;
    app::ReadPdfText(tab, kMaxChars, 60000, [&](app::json result, std::string e) {
        if (e.empty())
            text = result["text"].get<std::string>();
        error = std::move(e);
    });
    zt::PumpUntil([&] { return error.has_value(); }, std::chrono::seconds(90));
    return error && error->empty();
}

// A tab of a new browser window showing `url`, with a cookie for its host.
std::string OpenTab(const std::string& url)
{
    if (!zt::EnsureBrowser())
        return {};
    const int window = zt::OpenBrowserWindow();
    std::string error;
    const std::string tab = zt::CreateTab(window, {{"url", url}}, &error);
    if (tab.empty())
        return {};
    zt::PumpUntil([&] { return app::TabUrl(tab) == url; });
    (void)zt::SetTabCookie(tab, "session", "bench", "127.0.0.1");
    return tab;
}

}  // namespace

int wmain()
{
    // Started again as the worker by either path below.
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv && argc == 3 && std::wcscmp(argv[1], L"--pdf-text") == 0)
        return app::PdfWorkerMain(_wtoi(argv[2]));

    const std::string pdf = Document();
    const std::wstring direct = zt::Quoted(zt::BinDir() / L"pdftext_bench.exe") + L" --pdf-text " +
                                std::to_wstring(kMaxChars);

    // The reader's own download refuses loopback by design: the same HTTP
    // client without the public-address admission stands behind it here.
    zt::ReplyServer server([&pdf](const zt::HttpRequest&) {
        return zt::HttpResponse{200, {{"Content-Type", "application/pdf"}}, pdf};
    });
    app::SetPdfFetcher([](const std::string& url, const app::Headers& headers, const app::Cancel& cancel,
                          std::uint64_t maxBytes, app::json* head) {
        return app::FetchOnce(url, headers, cancel, maxBytes, false, head);
    });
    const std::string tab = OpenTab("http://127.0.0.1:" + std::to_string(server.port()) + "/book.pdf");
    if (tab.empty())
    {
        std::printf("pdf text: no browser window or tab on the WebView2 stand-in\n");
        return 1;
    }

    size_t directChars = 0, launchChars = 0, tabChars = 0;
    bool ok = true;
    std::string text, error;

    // One warm-up of each, so that none pays for the first start alone.
    (void)zt::RunChild(direct, pdf);
    (void)app::RunPdfChild(pdf, kMaxChars, app::PdfStop{}, text, error);
    (void)ReadThroughTab(tab, text);

    const double bare = Seconds([&] {
        for (int r = 0; r < kRounds; ++r)
        {
            const zt::ChildResult c = zt::RunChild(direct, pdf);
            ok = ok && c.status == 0;
            directChars = c.out.size();
        }
    });
    const double launch = Seconds([&] {
        for (int r = 0; r < kRounds; ++r)
        {
            ok = app::RunPdfChild(pdf, kMaxChars, app::PdfStop{}, text, error) && ok;
            launchChars = text.size();
        }
    });
    const double reader = Seconds([&] {
        for (int r = 0; r < kRounds; ++r)
        {
            ok = ReadThroughTab(tab, text) && ok;
            tabChars = text.size();
        }
    });
    // The reader hands back the cut text as UTF-8, the worker its whole output.
    const bool same = directChars == launchChars && directChars == tabChars;

    std::printf("pdf text, %d pages, %zu bytes in, %d rounds\n", kPages, pdf.size(), kRounds);
    std::printf("  direct worker:          %.1f ms per document (%zu bytes of text)\n", 1000 * bare / kRounds,
                directChars);
    std::printf("  isolated launch:        %.1f ms per document (%zu bytes of text)\n", 1000 * launch / kRounds,
                launchChars);
    std::printf("  ReadPdfText end to end: %.1f ms per document (%zu bytes of text)\n", 1000 * reader / kRounds,
                tabChars);
    std::printf("  ratio isolated launch/direct: %.2f\n", launch / bare);
    std::printf("  ratio ReadPdfText/direct: %.2f (goal: at most 1.2)%s\n", reader / bare,
                ok && same ? "" : "  [RUNS FAILED]");
    app::SetPdfFetcher(nullptr);
    zt::CloseBrowserWindows();
    return 0;
}
