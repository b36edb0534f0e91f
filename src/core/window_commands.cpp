// Module "window": the handshake, program information and the commands
// through which the UI drives its own window.
#include "core/app.h"
#include "core/hooks.h"
#include "core/shell.h"
#include "core/window.h"

namespace app
{

namespace
{

constexpr char kVersion[] = "0.1.0-native";
constexpr char kNative[] = "win32";
constexpr std::uint64_t kMaxAdoptUrlBytes = 8192;
constexpr std::uint64_t kMaxTitleBytes = 80;
constexpr std::uint64_t kMaxEdgeBytes = 8;
constexpr int kDoubleClickSlop = 4;

void AppHello(Call& call)
{
    call.ok();
}

void AppInfo(Call& call)
{
    json adopt = json::array();
    if (Win* win = FindWin(call.window))
    {
        // Only the window's first "app.info" hands its tabs over. A tab that
        // went before it (closed, or lost on the way) is not listed: the
        // entries are the tabs that the hand-over kept.
        const std::vector<std::string> ids = std::exchange(win->adopt, {});
        const std::vector<std::string> kept = ids.empty() ? ids : TabsAnnounceAdopted(call.window, ids);
        for (const auto& tabId : kept)
            adopt.push_back(json{{"tabId", tabId},
                                 {"url", Trunc(TabUrl(tabId), kMaxAdoptUrlBytes)},
                                 {"title", ""},
                                 {"private", TabIsPrivate(tabId)}});
    }
    g_textScale = ReadTextScale();
    const Win* win = FindWin(call.window);
    call.ok(json{
        {"platform", "windows"},
        {"version", kVersion},
        {"primary", win && win->primary},
        {"adopt", std::move(adopt)},
        {"native", kNative},
        {"textScale", g_textScale},
        {"caps", {"screenshot", "point", "platformLaunch", "privateTabs", "agentFill", "textScale", "backGesture"}}});
}

void WindowFrame(Call& call)
{
    if (!Has(call.args, "custom"))
        throw BridgeError("custom 없음");
    const bool custom = Bool(call.args, "custom", true);
    // The mode changes for this run even when it cannot be kept for the next.
    (void)WriteAtomic(g_root / L"frame.txt", custom ? "custom" : "standard");
    if (custom != g_custom)
    {
        g_custom = custom;
        for (const auto& [id, win] : g_wins)
        {
            SetWindowPos(win->window.get(), nullptr, 0, 0, 0, 0,
                         SWP_FRAMECHANGED | SWP_NOACTIVATE | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE);
            OnResize(*win);
        }
    }
    const HWND hwnd = WindowHwnd(call.window);
    call.ok(json{{"custom", g_custom}, {"maximized", hwnd && IsZoomed(hwnd)}});
}

void WindowCaption(Call& call)
{
    const bool dim = Bool(call.args, "dim", false);
    if (Win* win = FindWin(call.window); win && win->dimmed != dim)
    {
        win->dimmed = dim;
        InvalidateCaption(*win);
    }
    call.ok(json{{"native", true}});
}

void WindowMinimize(Call& call)
{
    if (const HWND hwnd = WindowHwnd(call.window))
        ShowWindow(hwnd, SW_MINIMIZE);
    call.ok();
}

void WindowMaximize(Call& call)
{
    if (const HWND hwnd = WindowHwnd(call.window); hwnd && !TabsFullScreen(call.window))
        ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_SHOWMAXIMIZED);
    call.ok();
}

void WindowClose(Call& call)
{
    // Posted, so the reply leaves before the window goes.
    if (const HWND hwnd = WindowHwnd(call.window))
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
    call.ok();
}

void WindowDrag(Call& call)
{
    Win* win = FindWin(call.window);
    // The primary button, not the physical left one: with swapped buttons the
    // user drags the title bar with the right.
    const int primaryButton = GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    const bool buttonDown = (GetAsyncKeyState(primaryButton) & 0x8000) != 0;
    if (!win || !g_custom || TabsFullScreen(call.window) || !buttonDown)
    {
        call.ok(json{{"started", false}});
        return;
    }
    const std::string edge = OptStr(call.args, "edge", kMaxEdgeBytes, "");
    if (!edge.empty() && edge != "top")
        throw BridgeError("edge 오류");
    const HWND hwnd = win->window.get();
    if (edge == "top" && IsZoomed(hwnd))
    {
        call.ok(json{{"started", false}});
        return;
    }

    POINT cursor{};
    GetCursorPos(&cursor);
    const std::uint64_t now = GetTickCount64();
    // The UI sees two presses on its title bar; a quick second one at the same
    // place is a double click, which toggles maximized instead of dragging.
    if (edge.empty() && now - win->lastDragTime <= GetDoubleClickTime() &&
        std::abs(cursor.x - win->lastDragPoint.x) <= kDoubleClickSlop &&
        std::abs(cursor.y - win->lastDragPoint.y) <= kDoubleClickSlop)
    {
        win->lastDragTime = 0;
        ShowWindow(hwnd, IsZoomed(hwnd) ? SW_RESTORE : SW_SHOWMAXIMIZED);
        call.ok(json{{"started", false}});
        return;
    }
    win->lastDragTime = now;
    win->lastDragPoint = cursor;
    // The system's modal loop runs after the reply, from the posted message.
    PostMessageW(hwnd, kDragMessage, edge == "top" ? 1 : 0, 0);
    call.ok(json{{"started", true}});
}

void WindowNew(Call& call)
{
    (void)OpenWindow({}, nullptr);
    call.ok();
}

void WindowList(Call& call)
{
    json windows = json::array();
    for (const auto& [id, win] : g_wins)
    {
        std::string title = TabsActiveTitle(id);
        if (title.empty())
            title = "창 " + std::to_string(id);
        windows.push_back(json{{"id", id}, {"title", Trunc(title, kMaxTitleBytes)}, {"current", id == call.window}});
    }
    call.ok(json{{"windows", std::move(windows)}});
}

void Init()
{
    Register("app.hello", AppHello);
    Register("app.info", AppInfo);
    Register("window.frame", WindowFrame);
    Register("window.caption", WindowCaption);
    Register("window.minimize", WindowMinimize);
    Register("window.maximize", WindowMaximize);
    Register("window.close", WindowClose);
    Register("window.drag", WindowDrag);
    Register("window.new", WindowNew);
    Register("window.list", WindowList);
}

const Module reg("window", Init);

}  // namespace

}  // namespace app
