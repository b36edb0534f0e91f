#include "core/startup.h"

#include "core/app.h"
#include "core/handle.h"
#include "core/shell.h"
#include "core/window.h"

#include <shellapi.h>
#include <shlobj.h>

#include <cstdlib>
#include <cwchar>
#include <optional>

namespace app
{

namespace
{

constexpr wchar_t kLoaderMissing[] = L"WebView2Loader.dll 을 찾지 못했습니다.";
constexpr wchar_t kRuntimeMissing[] = L"WebView2 런타임이 없습니다. Microsoft Edge WebView2 런타임을 설치하세요.";
constexpr wchar_t kRuntimeFailed[] = L"WebView2 런타임을 시작하지 못했습니다.";
constexpr wchar_t kNoDataFolder[] = L"데이터 폴더를 찾지 못했습니다.";
constexpr wchar_t kNoWindow[] = L"창을 만들지 못했습니다.";

using CreateEnvironmentFn = HRESULT(STDAPICALLTYPE*)(PCWSTR browserFolder, PCWSTR userDataFolder,
                                                     ICoreWebView2EnvironmentOptions* options,
                                                     ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

// The number a PDF worker process is started with, when the command line is
// exactly: program, "--pdf-text", number.
std::optional<int> WorkerArgument()
{
    int count = 0;
    UniqueLocal owner;
    wchar_t** items = CommandLineToArgvW(GetCommandLineW(), &count);
    owner.reset(items);
    if (items && count == 3 && std::wcscmp(items[1], L"--pdf-text") == 0)
        return _wtoi(items[2]);
    return std::nullopt;
}

// The running executable's path, however long; empty when it cannot be read.
std::filesystem::path ModulePath()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;)
    {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0)
            return {};
        // A full buffer means the path was cut short (the call reports that
        // differently across Windows versions): try a bigger one.
        if (n < buffer.size())
        {
            buffer.resize(n);
            return buffer;
        }
        if (buffer.size() >= 32768)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

bool ResolveDataRoot()
{
    wchar_t* local = nullptr;
    const bool resolved = SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)) && local;
    if (resolved)
        g_root = std::filesystem::path(local) / L"ZELTBrowserNative";
    CoTaskMemFree(local);
    return resolved;
}

HRESULT OnEnvironmentCreated(HRESULT result, ICoreWebView2Environment* env)
{
    if (FAILED(result) || !env)
    {
        ShowError(nullptr, kRuntimeFailed);
        PostQuitMessage(1);
        return S_OK;
    }
    Log("env ready");
    SetEnvironment(env);
    bool refused = false;
    if (OpenWindow({}, nullptr, refused) == 0 && refused)
    {
        ShowError(nullptr, kNoWindow);
        PostQuitMessage(1);
    }
    return S_OK;
}

// Module inits may have started threads that run on: the process ends here,
// without the global destructors that a return from the entry would run
// underneath them.
[[noreturn]] void EndProcess(int status, bool com)
{
    ReleaseEnvironment();
    if (com)
        CoUninitialize();
    ExitProcess(static_cast<UINT>(status));
}

}  // namespace

int ProcessMain(HINSTANCE instance)
{
    if (const auto worker = WorkerArgument())
        return PdfWorkerMain(*worker);

    // Fails under some systems (and always under Wine); the program then runs
    // with whatever awareness the system gives it.
    (void)SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);

    // Without the local application-data folder every data path would land
    // in whatever the working folder happens to be.
    if (!ResolveDataRoot())
    {
        ShowError(nullptr, kNoDataFolder);
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(g_root, ec);

    const auto exe = ModulePath();
    if (exe.empty())
        return 1;
    g_exeDir = exe.parent_path();

    Log("start");
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        return 1;
    InitUiThread(instance);  // before the inits: they may queue UI tasks
    RunModules();
    InitWindows(instance);

    // Stays loaded for the life of the process: the environment's code is in it.
    const HMODULE loader =
        LoadLibraryExW((g_exeDir / L"WebView2Loader.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const auto create = loader ? reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
                                     GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")))
                               : nullptr;
    if (!create)
    {
        ShowError(nullptr, kLoaderMissing);
        EndProcess(1, true);
    }

    const auto userData = g_root / L"WebView2";
    std::filesystem::create_directories(userData, ec);
    const HRESULT hr =
        create(nullptr, userData.c_str(), nullptr,
               Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(OnEnvironmentCreated));
    if (FAILED(hr))
    {
        ShowError(nullptr, kRuntimeMissing);
        EndProcess(1, true);
    }

    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
    {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    EndProcess(static_cast<int>(msg.wParam), true);
}

}  // namespace app
