// The window registry: the window table, window creation, the shared WebView2
// environment, the window queries and the event route into the UI views.
#include "core/window.h"
#include "core/winclass.h"

#include "core/app.h"
#include "core/shell.h"

#include <dwmapi.h>

namespace app
{

std::map<int, std::unique_ptr<Win>> g_wins;
int g_winSeq = 0;
Ptr<ICoreWebView2Environment> g_env;

namespace
{

constexpr wchar_t kWindowClass[] = L"ZELTBrowserNative";
constexpr int kWidthDip = 1280;
constexpr int kHeightDip = 820;
constexpr int kCascadeDip = 28;
constexpr int kCascadeWrap = 8;

// Attribute numbers of dwmapi newer than the headers of the toolchain.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;
constexpr DWORD kDwmWindowCornerPreference = 33;
constexpr DWORD kDwmRoundCorners = 2;

bool g_classRegistered = false;

void RegisterWindowClass()
{
    if (g_classRegistered)
        return;
    // Shared icons from the module's resources are never destroyed.
    g_classRegistered = EnsureWindowClass(g_inst, kWindowClass, WndProc, nullptr, LoadIconW(g_inst, MAKEINTRESOURCEW(1)));
}

double SystemScale()
{
    return GetDpiForSystem() / 96.0;
}

POINT DefaultPosition(SIZE size, bool primary)
{
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const auto centre = [](LONG space, LONG extent) { return std::max<LONG>((space - extent) / 2, 0); };
    POINT p{work.left + centre(work.right - work.left, size.cx), work.top + centre(work.bottom - work.top, size.cy)};
    if (!primary)
    {
        // Each open window shifts the next one; the ninth lands on the first.
        const int step = static_cast<int>(kCascadeDip * SystemScale());
        const int shift = static_cast<int>(g_wins.size() % kCascadeWrap) * step;
        p.x += shift;
        p.y += shift;
    }
    return p;
}

}  // namespace

Win* FindWin(int id)
{
    auto it = g_wins.find(id);
    return it == g_wins.end() ? nullptr : it->second.get();
}

void SetDarkTitleBar(HWND window, bool dark)
{
    const BOOL value = dark ? TRUE : FALSE;
    DwmSetWindowAttribute(window, kDwmUseImmersiveDarkMode, &value, sizeof value);
}

int OpenWindow(const std::vector<std::string>& adopt, const POINT* position)
{
    bool refused = false;
    return OpenWindow(adopt, position, refused);
}

int OpenWindow(const std::vector<std::string>& adopt, const POINT* position, bool& refused)
{
    refused = false;
    RegisterWindowClass();

    auto win = std::make_unique<Win>();
    win->id = ++g_winSeq;  // used up even when the window is refused
    win->primary = g_wins.empty();
    win->adopt = adopt;

    const double scale = SystemScale();
    const SIZE size{static_cast<LONG>(kWidthDip * scale), static_cast<LONG>(kHeightDip * scale)};
    const POINT at = position ? *position : DefaultPosition(size, win->primary);

    win->window.reset(CreateWindowExW(0, kWindowClass, kAppTitle, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, at.x, at.y,
                                      size.cx, size.cy, nullptr, nullptr, g_inst, nullptr));
    if (!win->window)
    {
        refused = true;
        return 0;
    }
    const HWND hwnd = win->window.get();
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(win.get()));
    const DWORD corners = kDwmRoundCorners;
    DwmSetWindowAttribute(hwnd, kDwmWindowCornerPreference, &corners, sizeof corners);
    if (g_dark)
        SetDarkTitleBar(hwnd, true);

    const int id = win->id;
    const bool primary = win->primary;
    g_wins.emplace(id, std::move(win));

    // The record was not reachable while the window was being created, so the
    // custom frame takes effect only now.
    SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
    ShowWindow(hwnd, SW_SHOW);
    UpdateWindow(hwnd);
    if (primary)
        Log("window shown");

    // A view refused at once has already closed the window: its id names
    // nothing, and a caller must not hand it tabs.
    RequestUiView(id);
    return FindWin(id) ? id : 0;
}

void SetEnvironment(ICoreWebView2Environment* env)
{
    if (env)
        g_env = Ptr<ICoreWebView2Environment>::Share(env);
    else
        g_env.reset();
}

void ReleaseEnvironment()
{
    g_env.reset();
}

ICoreWebView2Environment* Env()
{
    return g_env.get();
}

std::vector<int> WindowIds()
{
    std::vector<int> ids;
    ids.reserve(g_wins.size());
    for (const auto& [id, win] : g_wins)
        ids.push_back(id);
    return ids;
}

int PrimaryWindow()
{
    for (const auto& [id, win] : g_wins)
        if (win->primary)
            return id;
    return 0;
}

HWND WindowHwnd(int id)
{
    const Win* win = FindWin(id);
    return win ? win->window.get() : nullptr;
}

double WindowScale(int id)
{
    const Win* win = FindWin(id);
    if (!win)
        return GetDpiForSystem() / 96.0;
    return DpiOf(win->window.get()) / 96.0;
}

void WindowFocusUi(int id)
{
    const Win* win = FindWin(id);
    if (win && win->controller)
        win->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WindowActivate(int id)
{
    const Win* win = FindWin(id);
    if (!win)
        return;
    if (IsIconic(win->window.get()))
        ShowWindow(win->window.get(), SW_RESTORE);
    SetForegroundWindow(win->window.get());
}

void InstallEventRoute()
{
    EventRoute route;
    route.post = [](int id, const std::string& text) { (void)PostToUi(id, text); };
    route.windows = WindowIds;
    SetEventRoute(std::move(route));
}

void ShowError(HWND owner, const wchar_t* text)
{
    MessageBoxW(owner, text, kAppTitle, MB_OK | MB_ICONERROR);
}

}  // namespace app
