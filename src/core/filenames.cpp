/*
 * Splits names at the last full stop and finishes a cleaned name before a file is written under
 * it. FinishFileName trims, cuts with the help of ExtOf, replaces an empty name, and lastly asks
 * IsDeviceName about the result. The functions share no state.
 */
#include "core/filenames.h"

#include <cwctype>

namespace app
{

std::wstring ExtOf(const std::wstring& name)
{
    const size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos || dot + 1 == name.size())
        return {};
    return name.substr(dot);
}

std::wstring StemOf(const std::wstring& name)
{
    const size_t dot = name.rfind(L'.');
    // For "a." the stem is "a" but ExtOf is empty, so the two do not always rebuild the name.
    return dot == std::wstring::npos ? name : name.substr(0, dot);
}

bool IsDeviceName(const std::wstring& name)
{
    // Windows strips the extensions and trailing spaces before it compares,
    // so the last full stop is not where the test may start.
    std::wstring part = name.substr(0, name.find(L'.'));
    while (!part.empty() && part.back() == L' ')
        part.pop_back();
    for (wchar_t& c : part)
        c = static_cast<wchar_t>(std::towlower(c));
    // The size test keeps "com10" an ordinary name.
    if (part.size() == 4 && (part.starts_with(L"com") || part.starts_with(L"lpt")) && std::iswdigit(part[3]))
        return true;
    return part == L"aux" || part == L"con" || part == L"nul" || part == L"prn";
}

std::wstring FinishFileName(std::wstring name)
{
    constexpr std::size_t kMaxUnits = 200;
    constexpr std::size_t kMaxKeptExtUnits = 19;
    while (!name.empty())
    {
        // Trimming comes before the cut because ExtOf finds no extension in a name that ends with
        // a full stop.
        if (name.back() == L'.' || name.back() == L' ')
        {
            name.pop_back();
            continue;
        }
        if (name.size() > kMaxUnits)
        {
            const std::wstring ext = ExtOf(name);
            // With ".pdf", a name of 250 units becomes its first 196 plus these 4.
            if (!ext.empty() && ext.size() <= kMaxKeptExtUnits)
                name = name.substr(0, kMaxUnits - ext.size()) + ext;
            else
                name.resize(kMaxUnits);
        }
        break;
    }
    if (name.find_first_not_of(L'.') == std::wstring::npos)
        return L"download";
    if (IsDeviceName(name))
        name.insert(name.begin(), L'_');
    return name;
}

} // namespace app
