// The paths in Downloads that are chosen but not written yet. A tab download
// is given its path when it is accepted, and the runtime creates the file only
// as the bytes come; until it ends, a generated file or another download
// choosing a free name must see that path as taken.
#include "files/files.h"

#include <windows.h>

#include <vector>

namespace app
{

namespace
{

// UI thread only, like both ways of saving into Downloads.
std::vector<std::wstring> g_reserved;

// Windows compares file names without regard to case.
bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

} // namespace

void ReserveDownloadPath(const std::wstring& path)
{
    g_reserved.push_back(path);
}

void ReleaseDownloadPath(const std::wstring& path)
{
    for (auto it = g_reserved.begin(); it != g_reserved.end(); ++it)
        if (SamePath(*it, path))
        {
            g_reserved.erase(it);
            return;
        }
}

bool DownloadPathTaken(const std::wstring& path)
{
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    for (const std::wstring& reserved : g_reserved)
        if (SamePath(reserved, path))
            return true;
    return false;
}

} // namespace app
