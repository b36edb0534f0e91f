// The file tools module: fetching with the browser's cookies, generated files,
// HTML to PDF, skill-folder and text-file import, and the two commands that
// this platform cannot serve. The handlers live beside this source; here are
// the module, the argument reader and the small schedulers they share.
#include "files/filetools.h"

#include "core/clock.h"
#include "core/thread.h"

#include <winhttp.h>

#include <system_error>

namespace app
{

namespace
{

void MessagesRecent(Call&)
{
    throw BridgeError("메시지 읽기는 맥에서만");
}

void PhoneDial(Call&)
{
    throw BridgeError("이 기기에서는 걸 수 없습니다. 휴대폰에서 번호를 누르세요");
}

void Init()
{
    Register("file.fetch", FileFetch);
    Register("file.save", FileSave);
    Register("file.pdf", FilePdf);
    Register("skills.pick", SkillsPick);
    Register("file.pickText", FilePickText);
    Register("messages.recent", MessagesRecent);
    Register("phone.dial", PhoneDial);
}

const Module reg("skills", Init);

}  // namespace

std::string StrC(const json& args, const char* key, std::uint64_t maxUnits)
{
    std::string s = Str(args, key, 3 * maxUnits);
    std::uint64_t units = 0;
    for (unsigned char c : s)
    {
        if (c < 0x80 || c > 0xBF)
            ++units;
        if (c >= 0xF0)
            ++units;  // a supplementary character takes two units
    }
    if (units < 1 || units > maxUnits)
        throw BridgeError(std::string(key) + " 길이 오류");
    return s;
}

std::string ErrText(DWORD error)
{
    wchar_t* text = nullptr;
    DWORD n = 0;
    if (error >= 12000 && error <= 12199)
    {
        if (const HMODULE winhttp = GetModuleHandleW(L"winhttp.dll"))  // borrowed
            n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                   FORMAT_MESSAGE_IGNORE_INSERTS,
                               winhttp, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    }
    else
        n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text ? text : L"", text ? n : 0);
    if (text)
        LocalFree(text);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                                message.back() == L'.'))
        message.pop_back();
    if (message.empty())
        return "오류 " + std::to_string(error);
    return U(message);
}

void Defer(std::function<void()> fn)
{
    StartDetached([fn = std::move(fn)]() mutable { RunOnUi(std::move(fn)); });
}

void After(std::uint32_t ms, std::function<void()> fn)
{
    // On the program's clock, so that tests can move time on instead of waiting.
    const auto when = Now() + std::chrono::milliseconds(ms);
    StartDetached(
        [when, fn = std::move(fn)]() mutable
        {
            (void)WaitUntil(nullptr, when);
            RunOnUi(std::move(fn));
        });
}

}  // namespace app
