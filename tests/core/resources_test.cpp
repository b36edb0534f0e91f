// The program carries its icon group: resource 1, six sizes, loadable at
// every size the window class asks for.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace
{

#pragma pack(push, 2)
// With two-byte packing an entry takes 14 bytes, as it does in the resource. Natural alignment
// would round it up to 16, and the second entry would be read two bytes too late.
struct GroupEntry
{
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bits;
    DWORD bytes;
    WORD id;
};
// These six bytes are followed directly by the entries, which is why the test finds them at header
// + 1.
struct GroupHeader
{
    WORD reserved;
    WORD type;
    WORD count;
};
#pragma pack(pop)

// The browser is looked for in the folder of the running test program, so both have to be built
// into the same place.
std::filesystem::path Program()
{
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path() / L"zelt-browser.exe";
}

TEST(Resources, TheProgramCarriesOneIconGroupInSixSizes)
{
    const HMODULE program = LoadLibraryExW(Program().c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(program, nullptr) << GetLastError();
    const HRSRC found = FindResourceW(program, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
    ASSERT_NE(found, nullptr);
    const auto* header = static_cast<const GroupHeader*>(LockResource(LoadResource(program, found)));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->type, 1) << "an icon, not a cursor";
    const auto* entries = reinterpret_cast<const GroupEntry*>(header + 1);
    std::set<int> sizes;
    // The width is a single byte and cannot hold 256, so a stored 0 is counted as 256.
    for (WORD i = 0; i < header->count; ++i)
        sizes.insert(entries[i].width == 0 ? 256 : entries[i].width);
    EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 256}));

    for (int size : {16, 32, 48})
    {
        const HICON icon = static_cast<HICON>(LoadImageW(program, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
        EXPECT_NE(icon, nullptr) << size;
        ICONINFO info{};
        if (icon && GetIconInfo(icon, &info))
        {
            BITMAP bm{};
            // An icon without a colour bitmap has just its mask, whose width serves equally well.
            // GetIconInfo makes both bitmaps for the caller, who has to delete them.
            GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
            EXPECT_EQ(bm.bmWidth, size);
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);
        }
        if (icon)
            DestroyIcon(icon);
    }
    FreeLibrary(program);
}

} // namespace
