#include "core/app.h"
#include "core/handle.h"
#include "core/secret.h"

#include <objbase.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace app
{

std::filesystem::path g_root;
std::filesystem::path g_exeDir;
const std::chrono::steady_clock::time_point kStart = std::chrono::steady_clock::now();

namespace
{

std::mutex g_logGate;

bool LogEnabled()
{
    static const bool enabled = []
    {
        wchar_t probe[1];
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(L"ZELT_LOG", probe, 1);
        // An empty value counts: only "not found" switches the log off.
        return n != 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    }();
    return enabled;
}

} // namespace

std::wstring W(std::string_view utf8)
{
    if (utf8.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string U(std::wstring_view utf16)
{
    // ASCII is copied here and only the runs between it go to the system's
    // converter, which under Wine takes a millisecond for a page's answer of
    // a few hundred kilobytes. An ASCII unit never belongs to a pair, so the
    // runs convert exactly as the whole text would, a lone half to U+FFFD.
    // The text is measured first and written into a buffer of its exact size:
    // a buffer that grew would free a copy of what it held, which may be a
    // secret, unwiped.
    const auto forEachRun = [&](auto&& ascii, auto&& other)
    {
        for (std::size_t i = 0; i < utf16.size();)
        {
            std::size_t end = i;
            const bool plain = utf16[i] < 0x80;
            while (end < utf16.size() && (utf16[end] < 0x80) == plain)
                ++end;
            if (plain)
                ascii(i, end);
            else
                other(i, end);
            i = end;
        }
    };
    const auto convert = [&](std::size_t from, std::size_t to, char* out, int room)
    {
        return WideCharToMultiByte(CP_UTF8, 0, utf16.data() + from, static_cast<int>(to - from), out, room, nullptr,
                                   nullptr);
    };
    std::size_t size = 0;
    forEachRun([&](std::size_t from, std::size_t to) { size += to - from; }, [&](std::size_t from, std::size_t to)
               { size += static_cast<std::size_t>(convert(from, to, nullptr, 0)); });
    std::string out(size, '\0');
    char* at = out.data();
    forEachRun(
        [&](std::size_t from, std::size_t to)
        {
            for (; from < to; ++from)
                *at++ = static_cast<char>(utf16[from]);
        },
        [&](std::size_t from, std::size_t to)
        { at += convert(from, to, at, static_cast<int>(out.data() + out.size() - at)); });
    return out;
}

std::string U(const wchar_t* utf16)
{
    return utf16 ? U(std::wstring_view(utf16)) : std::string();
}

std::string Take(wchar_t* com)
{
    if (!com)
        return {};
    std::string out = U(com);
    CoTaskMemFree(com);
    return out;
}

std::string Trunc(const std::string& s, std::uint64_t n)
{
    if (s.size() <= n)
        return s;
    if (n == 0)
        return {};
    size_t i = static_cast<size_t>(n);
    size_t steps = 0;
    while ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80)
    {
        --i;
        if (++steps >= n)
            return {};
    }
    return s.substr(0, i);
}

std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool IsDebugBuild()
{
    return false;
}

void Log(const std::string& text)
{
    if (!LogEnabled())
        return;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kStart).count();
    std::lock_guard lock(g_logGate);
    const std::filesystem::path file = g_root / L"native.log";
    FILE* f = _wfopen(file.c_str(), L"a");
    if (!f)
        return;
    std::fprintf(f, "%lldms %s\n", static_cast<long long>(ms), text.c_str());
    std::fclose(f);
}

bool ReadAll(const std::filesystem::path& file, std::string& out)
{
    UniqueHandle h(CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h)
        return false;
    // The bytes go straight into the text, and a text that must grow moves
    // to a larger buffer through a zeroed one: a piece of the file left in a
    // stack buffer or a freed one would outlive the wipe of a caller that
    // reads secrets (the vault file, a password export).
    LARGE_INTEGER size{};
    std::size_t room = 65536;
    if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0)
        room = static_cast<size_t>(size.QuadPart) + 1; // the end shows without growing
    std::string data(room, '\0');
    std::size_t done = 0;
    for (;;)
    {
        if (done == data.size())
        {
            std::string larger(2 * data.size(), '\0');
            std::memcpy(larger.data(), data.data(), done);
            SecureZeroMemory(data.data(), data.size());
            data.swap(larger);
        }
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        if (!ReadFile(h.get(), data.data() + done, want, &got, nullptr))
        {
            SecureZeroMemory(data.data(), data.size());
            return false;
        }
        if (got == 0)
            break;
        done += got;
    }
    data.resize(done); // what lies past the end was never written
    out.swap(data);
    if (!data.empty())
        SecureZeroMemory(data.data(), data.size()); // what `out` held before
    return true;
}

bool WriteAtomic(const std::filesystem::path& file, const std::string& bytes)
{
    std::error_code ec;
    if (file.has_parent_path())
        std::filesystem::create_directories(file.parent_path(), ec);

    // The thread id keeps two threads writing the same file apart.
    std::wstring temp = file.wstring() + L"." + std::to_wstring(GetCurrentThreadId()) + L".tmp";
    {
        UniqueHandle h(
            CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!h)
            return false;
        size_t done = 0;
        bool good = true;
        while (done < bytes.size())
        {
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
            DWORD wrote = 0;
            if (!WriteFile(h.get(), bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0)
            {
                good = false;
                break;
            }
            done += wrote;
        }
        // On the disk before the move, or a power cut right after it can
        // leave the name pointing at an empty or partial file.
        if (good && !FlushFileBuffers(h.get()))
            good = false;
        if (!good || !h.close())
        {
            DeleteFileW(temp.c_str());
            return false;
        }
    }
    if (!MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    {
        DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

} // namespace app
