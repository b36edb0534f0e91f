/*
 * Checks how a file name is taken apart: whether Windows would take it for a device, and where its
 * extension begins.
 */
#include "core/filenames.h"

#include <gtest/gtest.h>

namespace
{

// The part before the first full stop decides, in either case and without its trailing spaces: nul
// .txt is a device, while a leading space or a leading full stop makes an ordinary name. COM and
// LPT need a single digit, so com0.md counts and com10.txt does not.
TEST(FileNames, DeviceNamesAreFoundBeforeTheFirstFullStop)
{
    const struct
    {
        const wchar_t* name;
        bool device;
    } cases[] = {
        {L"con", true},      {L"CON.txt", true},      {L"nul.tar.gz", true}, {L"con.tar.gz", true},
        {L"nul .txt", true}, {L"aux  ", true},        {L"Prn.", true},       {L"com0.md", true},
        {L"LPT9", true},     {L"com10.txt", false},   {L"comx.txt", false},  {L"console", false},
        {L".nul", false},    {L" con.txt", false},    {L"c.on", false},      {L"", false},
        {L"lpt", false},     {L"nulx.tar.gz", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::IsDeviceName(c.name), c.device)
            << "'" << app::IsDeviceName(c.name) << "' for " << std::wstring(c.name).size() << " units";
}

TEST(FileNames, ExtensionAndStemSplitAtTheLastFullStop)
{
    EXPECT_EQ(app::ExtOf(L"a.tar.gz"), L".gz");
    EXPECT_EQ(app::ExtOf(L"a."), L"");
    EXPECT_EQ(app::ExtOf(L"noext"), L"");
    EXPECT_EQ(app::ExtOf(L".profile"), L".profile");
    EXPECT_EQ(app::StemOf(L"a.tar.gz"), L"a.tar");
    EXPECT_EQ(app::StemOf(L".md"), L"");
    EXPECT_EQ(app::StemOf(L"noext"), L"noext");
}

} // namespace
