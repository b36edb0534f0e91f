// Stand-in for Windows PowerShell: writes its command line and working folder
// to "powershell-<pid>.txt" in its working folder and ends.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tool_io.h"

int wmain()
{
    wchar_t cwd[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, cwd);
    const std::wstring name = L"powershell-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    std::ofstream f(std::filesystem::path(std::wstring(cwd) + L"\\" + name), std::ios::binary);
    f << U8(GetCommandLineW()) << "\n" << U8(cwd) << "\n";
    return 0;
}
