// Naming of tab downloads: the cleaning of the runtime's proposed name, the
// dangerous types the UI is warned about, and the free name in the folder.
#include "tabfeatures/downloads.h"

#include <windows.h>

#include <cwctype>
#include <filesystem>
#include <set>
#include <string_view>

namespace app::tb
{

namespace
{

// Invisible characters that reorder or hide text (Unicode category Cf): a
// name holding them could pass for another name or hide its real extension.
bool IsFormat(char32_t c)
{
    struct Range
    {
        char32_t from, to;
    };
    // Both ends of a range are included. The values are whole code points, as some, such as
    // U+E0001, do not fit in one UTF-16 unit. Example: "invoice", U+202E, "fdp.exe" would be
    // displayed as "invoiceexe.pdf"; 0x202E lies in 0x202A to 0x202E and is dropped.
    static constexpr Range kRanges[] = {
        {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
        {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},   {0x200B, 0x200F},   {0x202A, 0x202E},
        {0x2060, 0x2064},   {0x2066, 0x206F},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F},
    };
    for (const Range& r : kRanges)
        if (c >= r.from && c <= r.to)
            return true;
    return false;
}

bool Dropped(char32_t c)
{
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
        return true;
    if (IsFormat(c))
        return true;
    // The test for c < 0x80 must come before the cast: U+012F cut down to one byte is 0x2F, a
    // slash, and would be dropped by mistake.
    return c < 0x80 && std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
}

bool Blank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

} // namespace

// A path without a separator comes back whole, and one that ends in a separator gives an empty
// string.
std::wstring LastComponent(const std::wstring& path)
{
    const std::size_t cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// Characters are dropped before the ends are trimmed, so a space that stood behind a dropped
// character is trimmed too. FinishFileName comes last and sees the name in its cleaned form.
std::wstring CleanDownloadName(const std::wstring& proposed)
{
    std::wstring name;
    for (std::size_t i = 0; i < proposed.size();)
    {
        const wchar_t unit = proposed[i];
        std::size_t units = 1;
        char32_t c = unit;
        // A surrogate pair is joined so that ranges above U+FFFF can match. Example: D834 DD73
        // gives 0x10000 + 0xD000 + 0x173 = 0x1D173, a format character, and both units are
        // dropped. An unpaired surrogate is tested alone and kept.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < proposed.size() && proposed[i + 1] >= 0xDC00 &&
            proposed[i + 1] <= 0xDFFF)
        {
            c = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (proposed[i + 1] - 0xDC00);
            units = 2;
        }
        if (!Dropped(c))
            name.append(proposed, i, units);
        i += units;
    }

    // The kept part runs from first up to, but not including, last. For a name of blanks only the
    // two meet, and FinishFileName gets an empty string.
    std::size_t first = 0;
    while (first < name.size() && Blank(name[first]))
        ++first;
    std::size_t last = name.size();
    while (last > first && Blank(name[last - 1]))
        --last;
    return FinishFileName(name.substr(first, last - first));
}

// The extension is expected with its leading dot. Case does not matter, as a lower-cased copy is
// looked up: ".EXE" matches, an empty extension does not.
bool IsDangerousExt(const std::wstring& ext)
{
    static const std::set<std::wstring> kExts = {
        L".exe",       L".dll",  L".com",        L".scr",  L".pif",        L".cpl",          L".msi",
        L".msp",       L".msix", L".msixbundle", L".appx", L".appxbundle", L".appinstaller", L".application",
        L".appref-ms", L".bat",  L".cmd",        L".ps1",  L".psm1",       L".psd1",         L".vbs",
        L".vbe",       L".js",   L".jse",        L".wsf",  L".wsh",        L".hta",          L".chm",
        L".lnk",       L".url",  L".reg",        L".jar",  L".xll",        L".library-ms",   L".settingcontent-ms",
        L".search-ms", L".iso",  L".img",        L".vhd",  L".vhdx",       L".sh",           L".command",
        L".app",       L".dmg",  L".pkg",        L".apk",
    };
    std::wstring lower = ext;
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(std::towlower(c));
    return kExts.count(lower) > 0;
}

bool IsDangerousMime(const std::string& mime)
{
    static constexpr const char* kPrefixes[] = {
        "application/x-msdownload",      "application/x-msdos-program", "application/vnd.microsoft.portable-executable",
        "application/x-ms-installer",    "application/x-msi",           "application/x-sh",
        "application/x-shellscript",     "application/java-archive",    "application/vnd.android.package-archive",
        "application/x-apple-diskimage", "application/x-executable",    "application/x-elf",
        "application/x-mach-binary",     "application/x-bat",
    };
    // Matching by prefix still catches a type followed by parameters, such as
    // "application/x-msdownload; name=a".
    for (const char* prefix : kPrefixes)
        if (mime.starts_with(prefix))
            return true;
    return false;
}

std::wstring FreeDownloadPath(const std::wstring& folder, const std::wstring& name,
                              const std::function<bool(const std::wstring&)>& taken)
{
    auto join = [&](const std::wstring& file) { return (std::filesystem::path(folder) / file).wstring(); };
    const std::wstring first = join(name);
    if (!taken(first))
        return first;
    // Cutting the stem by length relies on ExtOf returning the tail of name. Example: when "a.pdf"
    // and "a (1).pdf" are taken, the result is "a (2).pdf".
    const std::wstring ext = ExtOf(name);
    const std::wstring stem = name.substr(0, name.size() - ext.size());
    for (int i = 1; i <= 9999; ++i)
    {
        const std::wstring candidate = join(stem + L" (" + std::to_wstring(i) + L")" + ext);
        if (!taken(candidate))
            return candidate;
    }
    return join(stem + L" (" + std::to_wstring(GetTickCount64()) + L")" + ext);
}

} // namespace app::tb
