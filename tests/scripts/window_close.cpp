// Plays the newcomer who closes the browser once its window is up: waits for
// a visible main window of the program (at most the given seconds, 300 by
// default), asks it to close as the caption's close button does, and exits 0;
// 1 when no window came.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    const unsigned long long limit = (argc > 1 ? std::wcstoull(argv[1], nullptr, 10) : 300) * 1000;
    const unsigned long long end = GetTickCount64() + limit;
    for (;;)
    {
        const HWND window = FindWindowW(L"ZELTBrowserNative", nullptr);
        if (window && IsWindowVisible(window))
            return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
        if (GetTickCount64() >= end)
            return 1;
        Sleep(100);
    }
}
