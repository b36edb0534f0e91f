// Naming of tab downloads: cleaning the proposed name, dangerous types and
// the free name in the folder. Pure functions, no runtime.
#include "tabfeatures/downloads.h"

#include <gtest/gtest.h>

#include <set>

namespace
{

using app::tb::CleanDownloadName;

TEST(DownloadNames, CleaningTable)
{
    // The long rows take exact lengths from this text, so that they meet the limits to the unit.
    const std::wstring a250(250, L'a');
    // Names are cut to 200 UTF-16 units. 246 units and ".pdf" become 196 + 4 = 200, but an
    // extension of 25 units, full stop included, is given up and the first 200 units stay. The
    // last row ends in a full stop after the cut because trimming is not repeated.
    const struct
    {
        // A \x escape takes in every hexadecimal digit after it, so the character following one in
        // these rows must not be a digit or a letter from a to f; in "\x202Etxt" the escape ends
        // at the t.
        std::wstring in, out;
        const char* why;
    } cases[] = {
        {L"report.pdf", L"report.pdf", "a plain name stays"},
        {L"a:b?.txt", L"ab.txt", "forbidden characters dropped"},
        {L"x/y\\z*\"<>|.md", L"xyz.md", "all nine forbidden characters"},
        {L"  notes.txt . ", L"notes.txt", "leading blanks, trailing full stop and spaces"},
        {L"\tname.txt\r\n", L"name.txt", "tabs and line ends trimmed"},
        {L"bell\x07\x7f\x85\x9f.txt", L"bell.txt", "C0 and C1 control characters"},
        {L"evil\x202Etxt.exe", L"eviltxt.exe", "right-to-left override"},
        {L"zero\x200Bwidth\xFEFF\x00AD.txt", L"zerowidth.txt", "zero-width and soft hyphen"},
        {L"tag\xDB40\xDC41.txt", L"tag.txt", "a tag character (surrogate pair) goes whole"},
        {L"lone\xD800.txt", L"lone\xD800.txt", "an unpaired surrogate stays"},
        {L"emoji\xD83D\xDE00.txt", L"emoji\xD83D\xDE00.txt", "other supplementary characters stay"},
        {L"CON.txt", L"_CON.txt", "device name in capitals"},
        {L"lpt1", L"_lpt1", "device name without extension"},
        {L"con.tar.gz", L"_con.tar.gz", "the part before the first full stop decides"},
        {L"nul .txt", L"_nul .txt", "trailing spaces of that part ignored"},
        {L"com10.txt", L"com10.txt", "five units"},
        {L"comx.txt", L"comx.txt", "no digit"},
        {L"...", L"download", "only full stops"},
        {L"", L"download", "empty"},
        {L"\x200B\x202E\xFEFF", L"download", "only format characters"},
        {L" . . ", L"download", "blanks and full stops"},
        {a250.substr(0, 246) + L".pdf", a250.substr(0, 196) + L".pdf", "long name keeps its extension"},
        {a250.substr(0, 225) + L"." + std::wstring(24, L'x'), a250.substr(0, 200), "a 25-unit extension is not kept"},
        {a250, a250.substr(0, 200), "no extension"},
        {a250.substr(0, 199) + L"." + std::wstring(30, L'x'), a250.substr(0, 199) + L".",
         "a full stop that the cut leaves at the end stays"},
    };
    for (const auto& c : cases)
    {
        const std::wstring got = CleanDownloadName(c.in);
        EXPECT_EQ(got, c.out) << c.why;
    }
    EXPECT_EQ(CleanDownloadName(a250.substr(0, 246) + L".pdf").size(), 200u);
    // Both kinds of slash separate components, and a path without either comes back whole.
    EXPECT_EQ(app::tb::LastComponent(L"C:\\Users\\x\\Downloads\\report.pdf"), L"report.pdf");
    EXPECT_EQ(app::tb::LastComponent(L"C:/x/y.txt"), L"y.txt");
    EXPECT_EQ(app::tb::LastComponent(L"bare"), L"bare");
}

TEST(DownloadNames, DangerousExtensionsAndMediaTypes)
{
    using app::tb::IsDangerousExt;
    using app::tb::IsDangerousMime;
    // ExtOf and IsDangerousExt are tried together here, as capitals in a file's name must not hide
    // its type.
    EXPECT_TRUE(IsDangerousExt(app::ExtOf(L"Setup.EXE")));
    EXPECT_TRUE(IsDangerousExt(L".settingcontent-ms"));
    EXPECT_TRUE(IsDangerousExt(L".apk"));
    EXPECT_FALSE(IsDangerousExt(app::ExtOf(L"archive.tar.gz")));
    EXPECT_FALSE(IsDangerousExt(L".pdf"));
    EXPECT_FALSE(IsDangerousExt(L"exe")) << "the full stop belongs to the extension";
    EXPECT_FALSE(IsDangerousExt(L""));

    // The parameter after the semicolon does not spoil the match.
    EXPECT_TRUE(IsDangerousMime("application/x-msdownload; charset=binary"));
    EXPECT_TRUE(IsDangerousMime("application/x-shockwave-flash")) << "begins with application/x-sh";
    EXPECT_TRUE(IsDangerousMime("application/x-bat"));
    EXPECT_TRUE(IsDangerousMime("application/vnd.android.package-archive"));
    // The test of the ask in downloads_test.cpp sends this type in mixed case and expects it to be
    // dangerous, so the lower-casing has to stay on that path.
    EXPECT_FALSE(IsDangerousMime("Application/X-MSDownload")) << "the caller lower-cases";
    EXPECT_FALSE(IsDangerousMime("application/pdf"));
    EXPECT_FALSE(IsDangerousMime(""));
}

// The question whether a path is taken is passed in as a function, which lets a set stand for the
// folder.
TEST(DownloadNames, FreePathCountsUpAndKeepsTheExtension)
{
    const std::wstring dir = L"C:\\dl";
    // The number goes in before the last full stop, so "a.tar.gz" becomes "a.tar (1).gz". A
    // leading full stop begins an extension too: ".profile" has an empty stem and becomes "
    // (1).profile".
    struct Case
    {
        std::wstring name;
        std::set<std::wstring> taken;
        std::wstring path;
    } cases[] = {
        {L"report.pdf", {}, L"C:\\dl\\report.pdf"},
        {L"report.pdf", {L"C:\\dl\\report.pdf"}, L"C:\\dl\\report (1).pdf"},
        {L"report.pdf", {L"C:\\dl\\report.pdf", L"C:\\dl\\report (1).pdf"}, L"C:\\dl\\report (2).pdf"},
        {L"notes", {L"C:\\dl\\notes"}, L"C:\\dl\\notes (1)"},
        {L".profile", {L"C:\\dl\\.profile"}, L"C:\\dl\\ (1).profile"},
        {L"a.tar.gz", {L"C:\\dl\\a.tar.gz"}, L"C:\\dl\\a.tar (1).gz"},
    };
    for (const auto& c : cases)
    {
        const std::wstring got =
            app::tb::FreeDownloadPath(dir, c.name, [&](const std::wstring& p) { return c.taken.count(p) > 0; });
        // Copying wide characters one by one into a narrow string suits the message only while
        // these names are ASCII.
        EXPECT_EQ(got, c.path) << std::string(c.name.begin(), c.name.end());
    }
    // A search in which every path is taken must still end. The text then put in the parentheses
    // is left open; the test holds only the stem, the extension and that it is not the last number
    // tried.
    const std::wstring full = app::tb::FreeDownloadPath(dir, L"x.bin", [](const std::wstring&) { return true; });
    EXPECT_TRUE(full.starts_with(L"C:\\dl\\x (")) << "all 9,999 taken";
    EXPECT_TRUE(full.ends_with(L").bin"));
    EXPECT_EQ(full.find(L"(9999)"), std::wstring::npos);
}

} // namespace
