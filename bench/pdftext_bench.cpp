// The cost of isolating the PDF text worker: a generated 500-page document
// read through the isolated launch (restricted token, job object, handle
// list, writer and reader threads) against the same worker started directly
// on the same bytes, in the same run. Prints both times and their ratio.
#include "core/app.h"
#include "core/startup.h"
#include "files/pdfchild.h"

#include "../tests/files/childrun.h"
#include "../tests/files/pdfgen.h"

#include <shellapi.h>

#include <chrono>
#include <cstdio>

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
        for (int line = 0; line < 8; ++line)
            text += "Page " + std::to_string(p) + " line " + std::to_string(line) +
                    ": the quick brown fox jumps over the lazy dog\n";
        pages.push_back(text + "페이지 끝");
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
    size_t directChars = 0, isolatedChars = 0;
    bool ok = true;

    // One warm-up of each, so that neither pays for the first start alone.
    (void)zt::RunChild(direct, pdf);
    std::string text, error;
    (void)app::RunPdfChild(pdf, kMaxChars, app::PdfStop{}, text, error);

    const double bare = Seconds([&] {
        for (int r = 0; r < kRounds; ++r)
        {
            const zt::ChildResult c = zt::RunChild(direct, pdf);
            ok = ok && c.status == 0;
            directChars = c.out.size();
        }
    });
    const double isolated = Seconds([&] {
        for (int r = 0; r < kRounds; ++r)
        {
            ok = app::RunPdfChild(pdf, kMaxChars, app::PdfStop{}, text, error) && ok;
            isolatedChars = text.size();
        }
    });

    std::printf("pdf text, %d pages, %zu bytes in, %d rounds\n", kPages, pdf.size(), kRounds);
    std::printf("  direct worker:   %.1f ms per document (%zu bytes of text)\n", 1000 * bare / kRounds, directChars);
    std::printf("  isolated worker: %.1f ms per document (%zu bytes of text)\n", 1000 * isolated / kRounds,
                isolatedChars);
    std::printf("  ratio isolated/direct: %.2f (goal: at most 1.2)%s\n", isolated / bare,
                ok && directChars == isolatedChars ? "" : "  [RUNS FAILED]");
    return 0;
}
