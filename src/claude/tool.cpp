/*
 * Locates the tool's executable, checks that it can be run and words the error when it cannot; the
 * other helpers measure and cut UTF-8 text in UTF-16 units and fetch system error texts. StrC
 * builds on Utf16Units for its exact length check. Nothing here keeps state between calls.
 */
#include "claude/tool.h"

#include "claude/launcher.h"
#include "core/app.h"
#include "core/handle.h"
#include "files/filetools.h"

namespace app
{

std::filesystem::path ExePath()
{
    return std::filesystem::path(KnownFolder(FOLDERID_Profile)) / L".local" / L"bin" / L"claude.exe";
}

std::filesystem::path CmdPath()
{
    return std::filesystem::path(KnownFolder(FOLDERID_RoamingAppData)) / L"npm" / L"claude.cmd";
}

bool IsRealExe(const std::filesystem::path& path)
{
    // Write sharing is left out, so the open fails while another process holds the file open for
    // writing.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    if (!file || GetFileType(file.get()) != FILE_TYPE_DISK)
        return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 64)
        return false;
    char mark[2] = {};
    DWORD n = 0;
    if (!ReadFile(file.get(), mark, 2, &n, nullptr) || n < 2)
        return false;
    return mark[0] == 'M' && mark[1] == 'Z';
}

std::string NotRunnableMessage()
{
    const DWORD attrs = GetFileAttributesW(CmdPath().c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY))
        return "Claude Code 가 설치돼 있지 않습니다";
    return "claude.cmd 는 실행하지 않습니다. Claude Code 네이티브 설치(claude.exe)가 필요합니다.";
}

std::uint64_t Utf16Units(const std::string& utf8)
{
    std::uint64_t units = 0;
    for (unsigned char c : utf8)
    {
        // Continuation bytes add nothing, and a four-byte lead counts twice for its surrogate
        // pair: C3 A9 gives 1, F0 9F 98 80 gives 2.
        if (c < 0x80 || c > 0xBF)
            ++units;
        if (c >= 0xF0)
            ++units;
    }
    return units;
}

std::string StrC(const nlohmann::json& args, const char* key, std::uint64_t maxUnits, std::uint64_t minUnits)
{
    // One unit takes at most three UTF-8 bytes, so this coarse limit refuses no text that fits.
    // With maxUnits 10, 30 ASCII letters pass here but fail the unit check below.
    std::string s = Str(args, key, maxUnits * 3);
    const std::uint64_t units = Utf16Units(s);
    if (units < minUnits || units > maxUnits)
        throw BridgeError(std::string(key) + " 길이 오류");
    return s;
}

std::string CutUnits(const std::string& utf8, size_t units)
{
    std::wstring w = W(utf8);
    if (w.size() > units)
        w.resize(units);
    return U(w);
}

std::string SystemMessage(DWORD code)
{
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer in text, hence the cast and the
    // LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are passed.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS |
                                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n && text ? U(std::wstring_view(text, n)) : std::string();
    if (text)
        LocalFree(text);
    return out;
}

}  // namespace app
