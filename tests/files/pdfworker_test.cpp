// The PDF text worker as its parent sees it: "zelt-browser.exe --pdf-text N"
// with the PDF on standard input, the text on standard output and the result
// in the exit status.
#include "files/childrun.h"
#include "files/pdfgen.h"
#include "support/ui.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

namespace fs = std::filesystem;

zt::ChildResult Worker(const std::string& pdf, const std::wstring& n = L"1000",
                       const fs::path& exe = zt::BinDir() / L"zelt-browser.exe", const std::wstring& env = {})
{
    return zt::RunChild(zt::Quoted(exe) + L" --pdf-text " + n, pdf, env);
}

// A copy of the program in a folder of its own, with the given library (or
// none) beside it.
fs::path LonelyProgram(const std::string& tag, const fs::path& library)
{
    const fs::path dir = zt::FreshDir(tag);
    fs::copy_file(zt::BinDir() / L"zelt-browser.exe", dir / L"zelt-browser.exe");
    if (!library.empty())
        fs::copy_file(library, dir / L"pdfium.dll");
    return dir / L"zelt-browser.exe";
}

TEST(PdfWorker, StatusesAndOutputByInput)
{
    const std::string three = zt::MakePdf({"first page", "", "third page"});
    struct Case
    {
        const char* what;
        std::string input;
        DWORD status;
        std::string out;
    } cases[] = {
        {"empty input", "", 5, ""},
        {"plain text", "just some text, not a document\n", 2, ""},
        {"truncated document", three.substr(0, three.size() / 2), 2, ""},
        {"password needed", zt::MakePdf({"secret"}, {.encrypted = true}), 3, ""},
        {"scanned page without text", zt::MakePdf({""}), 0, ""},
        {"middle page without text", three, 0, "first page\n\nthird page"},
        {"lines and hex strings", zt::MakePdf({"a (b) \\c\n한글 😀"}), 0, "a (b) \\c\r\n한글 😀"},
    };
    for (const Case& c : cases)
    {
        const zt::ChildResult r = Worker(c.input);
        ASSERT_TRUE(r.started) << c.what;
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
    }
}

TEST(PdfWorker, InputLimitIsThirtyMebibytes)
{
    std::string pdf = zt::MakePdf({"padded"});
    pdf.resize(31457280, ' ');  // trailing white space after the end marker
    const zt::ChildResult exact = Worker(pdf);
    EXPECT_EQ(exact.status, 0u);
    EXPECT_EQ(exact.out, "padded");
    pdf.push_back(' ');
    const zt::ChildResult over = Worker(pdf);
    EXPECT_EQ(over.status, 5u);
    EXPECT_EQ(over.out, "");
}

TEST(PdfWorker, MaxCharsIsClampedAndStopsThePageLoop)
{
    const std::string small = zt::MakePdf({"", "one", "two", "three"});
    for (const wchar_t* n : {L"0", L"-5", L"abc", L"1"})
    {
        const zt::ChildResult r = Worker(small, n);
        EXPECT_EQ(r.status, 0u) << n;
        EXPECT_EQ(r.out, "one") << "maxChars 1 stops after the first page with text, for " << n;
    }
    // Five pages of 150,000 units: 200,000 stops after the third (more than
    // 400,000 units collected); an unclamped 999,999 would read all five.
    const std::string page(150000, 'x');
    const zt::ChildResult big = Worker(zt::MakePdf({page, page, page, page, page}), L"999999");
    EXPECT_EQ(big.status, 0u);
    EXPECT_EQ(big.out.size(), 3 * page.size() + 4);
}

TEST(PdfWorker, VisitsAtMostTwoThousandPages)
{
    std::vector<std::string> pages;
    for (int i = 1; i <= 2500; ++i)
        pages.push_back("p" + std::to_string(i));
    const zt::ChildResult r = Worker(zt::MakePdf(pages), L"200000");
    ASSERT_EQ(r.status, 0u);
    EXPECT_NE(r.out.find("\n\np2000"), std::string::npos);
    EXPECT_TRUE(r.out.ends_with("p2000")) << r.out.substr(r.out.size() - 20);
}

TEST(PdfWorker, APageTreeWhoseNodesListEachOtherIsWalkedOnce)
{
    // The tree lists itself, then a chain of 26 nodes that each list the next
    // one twice (two to the 26th paths to its page), then that chain again:
    // found by the fuzz target, where the stand-in library walked every path.
    std::string pdf = zt::MakePdf({"a", "b"});
    const std::string tree = "<< /Type /Pages /Kids [4 0 R 6 0 R ] /Count 2 >>";
    const size_t at = pdf.find(tree);
    ASSERT_NE(at, std::string::npos);
    pdf.replace(at, tree.size(), "<< /Type /Pages /Kids [2 0 R 10 0 R 10 0 R 4 0 R] /Count 2 >>");
    std::string chain;
    for (int n = 10; n < 36; ++n)
        chain += std::to_string(n) + " 0 obj\n<< /Type /Pages /Kids [" + std::to_string(n + 1) + " 0 R " +
                 std::to_string(n + 1) + " 0 R] >>\nendobj\n";
    chain += "36 0 obj\n<< /Type /Pages /Kids [6 0 R] >>\nendobj\n";
    pdf.insert(pdf.find("xref"), chain);
    const zt::ChildResult r = Worker(pdf);
    ASSERT_EQ(r.status, 0u);
    EXPECT_EQ(r.out, "b\n\na") << "each page once, in the order of the first path to it";
}

TEST(PdfWorker, LibraryMissingOrIncompleteGivesFour)
{
    const std::string pdf = zt::MakePdf({"text"});
    const fs::path alone = LonelyProgram("no-pdfium", {});
    EXPECT_EQ(Worker(pdf, L"10", alone).status, 4u) << "no library beside the program";

    // A library of that name on the search path is never used.
    std::wstring env = L"PATH=" + zt::BinDir().wstring() + L";C:\\windows\\system32";
    env.push_back(L'\0');
    env.push_back(L'\0');
    EXPECT_EQ(Worker(pdf, L"10", alone, env).status, 4u) << "library only on the search path";

    const fs::path partial = LonelyProgram("partial-pdfium", zt::BinDir() / L"pdfium-missing-export" / L"pdfium.dll");
    EXPECT_EQ(Worker(pdf, L"10", partial).status, 4u) << "library lacking one entry point";

    const fs::path complete = LonelyProgram("full-pdfium", zt::BinDir() / L"pdfium.dll");
    EXPECT_EQ(Worker(pdf, L"10", complete).out, "text") << "the same copy with the whole library";
}

}  // namespace
