// Plays the newcomer who closes the browser once its window is up: waits (at
// most the given seconds, 120 by default) for a visible main window of the
// program, then until the program's thread waits for input, the moment its
// window has been drawn and takes clicks, and posts it the message that the
// caption's close button sends. Prints "closed" on its standard output once
// that message is on its way and ends 0; 1 when no window came, 2 when the
// program never waited for input, 3 when the message could not be posted.
// The result is printed before the browser can end: the run's script stops
// its Wine server as soon as the browser is gone, which may end this program
// too before its own exit status is seen.
#include <windows.h>

#include <cstring>
#include <cwchar>

namespace
{

void Say(const char* text)
{
    DWORD written = 0;
    (void)WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const unsigned long long limit = (argc > 1 ? std::wcstoull(argv[1], nullptr, 10) : 120) * 1000;
    const unsigned long long end = GetTickCount64() + limit;
    HWND window = nullptr;
    for (;;)
    {
        window = FindWindowW(L"ZELTBrowserNative", nullptr);
        if (window && IsWindowVisible(window))
            break;
        if (GetTickCount64() >= end)
        {
            Say("no browser window came up\n");
            return 1;
        }
        Sleep(100);
    }

    DWORD pid = 0;
    (void)GetWindowThreadProcessId(window, &pid);
    const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    const unsigned long long now = GetTickCount64();
    const DWORD left = static_cast<DWORD>(end > now ? end - now : 0);
    const DWORD idle = process ? WaitForInputIdle(process, left) : WAIT_FAILED;
    if (process)
        CloseHandle(process);
    if (idle != 0)
    {
        Say("the browser never waited for input\n");
        return 2;
    }
    if (!PostMessageW(window, WM_CLOSE, 0, 0))
    {
        Say("the close could not be posted\n");
        return 3;
    }
    Say("closed\n");
    return 0;
}
