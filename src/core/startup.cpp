#include "core/startup.h"

#include "core/app.h"
#include "core/handle.h"

#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>
#include <cwchar>

namespace app
{

namespace
{

struct Args
{
    int count = 0;
    wchar_t** items = nullptr;
    ~Args()
    {
        if (items)
            LocalFree(items);
    }
};

}  // namespace

int ProcessMain(HINSTANCE instance)
{
    {
        Args args;
        args.items = CommandLineToArgvW(GetCommandLineW(), &args.count);
        if (args.items && args.count == 3 && std::wcscmp(args.items[1], L"--pdf-text") == 0)
            return PdfWorkerMain(_wtoi(args.items[2]));
    }

    wchar_t* local = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)))
        g_root = std::filesystem::path(local) / L"ZELTBrowserNative";
    CoTaskMemFree(local);
    std::error_code ec;
    std::filesystem::create_directories(g_root, ec);

    Log("start");
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    InitUiThread(instance);
    RunModules();
    CoUninitialize();
    return 0;
}

}  // namespace app
