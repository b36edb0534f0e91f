// Hosts one view: loads "WebView2Loader.dll" from its own folder as a browser
// would, opens a window with one controller, navigates to the address given
// as its argument, and answers web messages: "ping" with "pong", "quit" by
// ending with status 7. Exits with 3 when the environment cannot be created.
#include "support/com_fake.h"

#include <WebView2.h>

#include <string>

namespace
{

// Wraps a callable taking (A, B) as the handler interface Iface.
template <typename Iface, typename A, typename B, typename F> Iface* Make(F f)
{
    // Each instantiation gets its own local class, so one template serves the three completion and
    // event handlers below. The callable is moved into the object and lives as long as the handler
    // does.
    struct H final : zt::Fake<Iface>
    {
        explicit H(F fn) : fn_(std::move(fn)) {}
        HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override { return fn_(a, b); }
        F fn_;
    };
    return new H(std::move(f));
}

// Both stay null until controller creation succeeds, which is why the cleanup after the message
// loop tests them.
ICoreWebView2Controller* g_controller = nullptr;
ICoreWebView2* g_view = nullptr;
// Kept global because the controller callback captures nothing and runs later, from the message
// loop.
std::wstring g_start;

} // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR cmd, int)
{
    // WebView2 needs a single-threaded apartment whose thread pumps messages, as its callbacks
    // arrive through that pump.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // The whole command line after the program name is taken as the address, with no splitting or
    // unquoting.
    g_start = cmd && *cmd ? cmd : L"about:blank";
    WNDCLASSW wc{};
    // The default procedure posts no quit message, so the loop ends through the callbacks'
    // PostQuitMessage calls.
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.lpszClassName = L"Wv2Host";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, L"Wv2Host", L"host", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                                  instance, nullptr);

    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path);
    // Keeps the trailing backslash: "C:\a\host.exe" gives "C:\a\", ready for the file name to be
    // appended.
    dir = dir.substr(0, dir.find_last_of(L'\\') + 1);
    // With a full path, this flag makes the DLL's own dependencies resolve from its folder first.
    HMODULE loader = LoadLibraryExW((dir + L"WebView2Loader.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    auto create = reinterpret_cast<decltype(&CreateCoreWebView2EnvironmentWithOptions)>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    if (!create)
        return 2;

    // Creation is a chain: the environment callback requests the controller, whose callback hooks
    // messages and then navigates.
    auto* envDone =
        Make<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT, ICoreWebView2Environment*>(
            [window](HRESULT hr, ICoreWebView2Environment* env) -> HRESULT
            {
                if (FAILED(hr) || !env)
                {
                    PostQuitMessage(3);
                    return S_OK;
                }
                auto* made =
                    Make<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT, ICoreWebView2Controller*>(
                        [](HRESULT hr2, ICoreWebView2Controller* c) -> HRESULT
                        {
                            if (FAILED(hr2) || !c)
                            {
                                // Status 4 tells a controller failure from the environment's 3;
                                // the callback itself still returns S_OK.
                                PostQuitMessage(4);
                                return S_OK;
                            }
                            // The pointer is only lent for the callback, so a reference is taken
                            // here and released after the loop.
                            c->AddRef();
                            g_controller = c;
                            c->get_CoreWebView2(&g_view);
                            EventRegistrationToken t;
                            auto* onMessage = Make<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                                   ICoreWebView2WebMessageReceivedEventArgs*>(
                                [](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* a) -> HRESULT
                                {
                                    LPWSTR text = nullptr;
                                    if (SUCCEEDED(a->TryGetWebMessageAsString(&text)) && text)
                                    {
                                        // Copied first because the returned buffer belongs to the
                                        // caller and is freed on the next line.
                                        const std::wstring t = text;
                                        CoTaskMemFree(text);
                                        if (t == L"ping")
                                            sender->PostWebMessageAsString(L"pong");
                                        else if (t == L"quit")
                                            PostQuitMessage(7);
                                    }
                                    return S_OK;
                                });
                            // Registered before Navigate so that a message sent early by the page
                            // is not missed.
                            g_view->add_WebMessageReceived(onMessage, &t);
                            onMessage->Release();
                            g_view->Navigate(g_start.c_str());
                            return S_OK;
                        });
                env->CreateCoreWebView2Controller(window, made);
                made->Release();
                return S_OK;
            });
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // The temp path already ends in a backslash, so the user data folder name is simply appended.
    // A null first argument selects the installed runtime.
    const HRESULT hr = create(nullptr, (std::wstring(temp) + L"wv2host").c_str(), nullptr, envDone);
    envDone->Release();
    if (FAILED(hr))
        return 3;

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
    {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    // Close shuts the view down while its parent window still exists; the references are dropped
    // afterwards.
    if (g_controller)
        g_controller->Close();
    if (g_view)
        g_view->Release();
    if (g_controller)
        g_controller->Release();
    DestroyWindow(window);
    // WM_QUIT carries the PostQuitMessage code in wParam, so "quit" yields 7.
    return static_cast<int>(msg.wParam);
}
