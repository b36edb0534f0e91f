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
    // Converted here rather than by the system's converter, whose fixed cost
    // per call under Wine dominates a text of many short runs (a PDF's text,
    // a page's answer), and which needs a second call to measure. A lone
    // half of a pair becomes U+FFFD, as the system's converter makes it.
    // The text is measured first and written into a buffer of its exact size:
    // a buffer that grew would free a copy of what it held, which may be a
    // secret, unwiped.
    const std::size_t n = utf16.size();
    const auto codePoint = [&](std::size_t& i) -> char32_t
    {
        const char32_t c = utf16[i++];
        if (c < 0xD800 || c > 0xDFFF)
            return c;
        if (c <= 0xDBFF && i < n && utf16[i] >= 0xDC00 && utf16[i] <= 0xDFFF)
            return 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(utf16[i++]) - 0xDC00);
        return 0xFFFD;
    };
    std::size_t size = 0;
    for (std::size_t i = 0; i < n;)
    {
        if (utf16[i] < 0x80)
        {
            ++size;
            ++i;
            continue;
        }
        const char32_t c = codePoint(i);
        size += c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    std::string out(size, '\0');
    auto* at = reinterpret_cast<unsigned char*>(out.data());
    for (std::size_t i = 0; i < n;)
    {
        if (utf16[i] < 0x80)
        {
            *at++ = static_cast<unsigned char>(utf16[i++]);
            continue;
        }
        const char32_t c = codePoint(i);
        if (c < 0x800)
        {
            *at++ = static_cast<unsigned char>(0xC0 | (c >> 6));
        }
        else
        {
            if (c < 0x10000)
                *at++ = static_cast<unsigned char>(0xE0 | (c >> 12));
            else
            {
                *at++ = static_cast<unsigned char>(0xF0 | (c >> 18));
                *at++ = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            }
            *at++ = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        }
        *at++ = static_cast<unsigned char>(0x80 | (c & 0x3F));
    }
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
