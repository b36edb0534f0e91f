// Page dialogs (alert, confirm, prompt, leave-page). Agent-mode tabs answer
// alerts and confirms themselves and tell the UI; otherwise a dialog is shown
// natively, only for the active visible tab and at most three per minute per
// page. A dialog neither answered nor shown is never accepted.
#include "tabs/dialogs.h"
#include "core/winclass.h"

#include "core/handle.h"
#include "core/window.h"
#include "tabs/page.h"

#include <cmath>

namespace app::tb
{

namespace
{

// OnScriptDialog measures this span back from the present, not in fixed minutes, and lets at most
// kDialogsPerWindow boxes open within it.
constexpr std::uint64_t kDialogWindowMs = 60000;
constexpr std::size_t kDialogsPerWindow = 3;
constexpr wchar_t kPromptClass[] = L"ZELTPrompt";
// These values match IDOK and IDCANCEL. IsDialogMessageW turns Escape into a WM_COMMAND with id 2,
// so a different kCancelId would leave Escape without effect in PromptProc.
constexpr int kOkId = 1;
constexpr int kCancelId = 2;
// EM_SETLIMITTEXT bounds only what the user enters, not the default text set at creation, so
// RunDialog caps the answer again.
constexpr int kEditLimit = 8192;

// Halves round away from zero: at 125 % scale a height of 30 gives 37.5 and becomes 38.
int R(double v)
{
    return static_cast<int>(std::lround(v));
}

// Lives on PromptBox's stack and is reached from PromptProc through GWLP_USERDATA, so it must
// outlast the window.
struct PromptState
{
    bool done = false;
    bool ok = false;
    bool destroyed = false; // gone with its owner, before the loop ended
};

LRESULT CALLBACK PromptProc(HWND window, UINT message, WPARAM wp, LPARAM lp)
{
    // Null while CreateWindowExW is still running, since PromptBox stores the pointer only
    // afterwards; hence the checks in the cases below.
    auto* state = reinterpret_cast<PromptState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message)
    {
    case WM_COMMAND:
        if (state && LOWORD(wp) == kOkId)
        {
            // Only marks the end. The window stays until PromptBox has read the edit control,
            // which would be gone if the box were destroyed here.
            state->done = true;
            state->ok = true;
        }
        else if (state && LOWORD(wp) == kCancelId)
            state->done = true;
        return 0;
    case WM_CLOSE:
        if (state)
            state->done = true;
        // Not passed to DefWindowProcW, which would destroy the window; PromptBox does that
        // itself, after enabling the owner.
        return 0;
    case WM_DESTROY:
        // Destroyed with its owner while still open: the loop must end,
        // answered as a cancel. (The box's own destruction comes after.)
        if (state && !state->done)
        {
            state->done = true;
            state->ok = false;
            state->destroyed = true;
        }
        return 0;
    // IsDialogMessageW asks this to learn which button Enter presses. The window is not of the
    // system's dialog class, so it has to answer for itself.
    case DM_GETDEFID:
        return MAKELRESULT(kOkId, DC_HASDEFID);
    default:
        return DefWindowProcW(window, message, wp, lp);
    }
}

// The owner window's DPI as the window shell sees it, or the system's.
UINT DpiFor(int win, HWND owner)
{
    // A scale of 1.5 gives 144. A zero result falls back to 96 below, as a zero DPI would shrink
    // the whole layout to nothing.
    const UINT dpi = owner ? static_cast<UINT>(std::lround(WindowScale(win) * 96)) : GetDpiForSystem();
    return dpi ? dpi : 96;
}

// What the task needs once the runtime's event has returned.
struct DialogTask
{
    std::string tabId;
    int window = 0;
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    std::wstring message;
    std::wstring title;
    std::wstring defaultText;
    // While this is held uncompleted, the page's script stays blocked on its dialog. Copies of the
    // task share the one reference.
    std::shared_ptr<Ptr<ICoreWebView2Deferral>> deferral;
    std::shared_ptr<Ptr<ICoreWebView2ScriptDialogOpeningEventArgs>> args;
};

// A leave-page dialog left unaccepted keeps the page: the navigation a
// command asked for never starts, and the runtime raises nothing more of it.
void KeepPage(const std::string& tabId)
{
    // After a box has been open the tab may be gone, as its message loop runs other work too; so
    // the tab is looked up by id and may be null.
    StayOnPage(tabId);
    if (Tab* tab = FindTab(tabId))
        EmitState(tab);
}

int ShowBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type)
{
    if (const MessageBoxFn& seam = MessageBoxSeam())
        return seam(owner, text, caption, type);
    return MessageBoxW(owner, text.c_str(), caption.c_str(), type);
}

// Blocks until the box is answered and works from the task's own copies, because the Tab may
// vanish meanwhile. Leaving out Accept is the refusal: once the deferral completes, the page sees
// false from a confirm and null from a prompt.
void RunDialog(const DialogTask& task)
{
    ICoreWebView2ScriptDialogOpeningEventArgs* args = task.args->get();
    const HWND owner = WindowHwnd(task.window);
    switch (task.kind)
    {
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT:
        ShowBox(owner, task.message, task.title, MB_OK);
        args->Accept();
        break;
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM:
        if (ShowBox(owner, task.message, task.title, MB_OKCANCEL) == IDOK)
            args->Accept();
        break;
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD:
        if (ShowBox(owner, L"이 페이지에서 나가시겠습니까? 입력한 내용이 사라질 수 있습니다.", task.title,
                    MB_OKCANCEL) == IDOK)
            args->Accept();
        else
            KeepPage(task.tabId);
        break;
    case COREWEBVIEW2_SCRIPT_DIALOG_KIND_PROMPT:
    {
        std::wstring answer;
        if (PromptBox(owner, DpiFor(task.window, owner), task.title, task.message, task.defaultText, answer) ==
            PromptResult::Ok)
        {
            // The text has to be set before Accept. Cancelled, Failed and Quit all skip both
            // calls.
            args->put_ResultText(W(T16(U(answer), 8192)).c_str());
            args->Accept();
        }
        break;
    }
    default:
        break;
    }
}

} // namespace

// Returns the one shared slot by reference: assigning to it redirects later ShowBox calls, and
// while it is empty they reach MessageBoxW.
MessageBoxFn& MessageBoxSeam()
{
    static MessageBoxFn seam;
    return seam;
}

// In the control rectangles, right and bottom hold width and height, not coordinates. At scale 1
// the client is 440 wide with a margin of 12: OK starts at 440 - 176 - 12 = 252 and ends at 336,
// Cancel starts at 344 and ends at 428, leaving a gap of 8 and the margin.
PromptGeometry PromptLayout(double s)
{
    const int m = R(12 * s);
    const int w = R(440 * s);
    PromptGeometry g{};
    g.client = SIZE{w, R(200 * s)};
    g.text = RECT{m, m, w - 2 * m, R(84 * s)};
    g.edit = RECT{m, R(104 * s), w - 2 * m, R(28 * s)};
    g.ok = RECT{w - R(176 * s) - m, R(152 * s), R(84 * s), R(30 * s)};
    g.cancel = RECT{w - m - R(84 * s), R(152 * s), R(84 * s), R(30 * s)};
    return g;
}

// Runs its own modal message loop and returns once the box is closed. The answer is written only
// after OK; otherwise the caller's string is left as it was.
PromptResult PromptBox(HWND owner, UINT dpi, const std::wstring& title, const std::wstring& message,
                       const std::wstring& defaultText, std::wstring& answer)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    EnsureWindowClass(instance, kPromptClass, PromptProc, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    const double s = dpi / 96.0;
    const PromptGeometry g = PromptLayout(s);
    constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME;
    RECT outer{0, 0, g.client.cx, g.client.cy};
    // Adds caption and frame to the client size. The styles and DPI must be those the window
    // really gets, or the controls no longer fit the client area.
    AdjustWindowRectExForDpi(&outer, kStyle, FALSE, kExStyle, dpi);
    const int width = outer.right - outer.left;
    const int height = outer.bottom - outer.top;
    // Without an owner the box is centred on the primary screen: 1920 wide and a box of 460 give x
    // = 730.
    RECT ref{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (owner)
        GetWindowRect(owner, &ref);
    const int x = ref.left + (ref.right - ref.left - width) / 2;
    const int y = ref.top + (ref.bottom - ref.top - height) / 2;

    UniqueWindow box(CreateWindowExW(kExStyle, kPromptClass, title.c_str(), kStyle, x, y, width, height, owner, nullptr,
                                     instance, nullptr));
    // Leaves before the owner is disabled, so a failed creation cannot lock it.
    if (!box)
        return PromptResult::Failed;
    PromptState state;
    SetWindowLongPtrW(box.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));

    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (!SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi))
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
    UniqueFont font(CreateFontIndirectW(&metrics.lfMessageFont));

    auto control = [&](const wchar_t* cls, const wchar_t* text, DWORD style, DWORD ex, const RECT& r, int id)
    {
        // For a child window the menu argument carries the control id, which comes back in
        // WM_COMMAND.
        const HWND c = CreateWindowExW(ex, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right, r.bottom,
                                       box.get(), reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        if (c && font)
            SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font.get()), FALSE);
        return c;
    };
    // SS_NOPREFIX shows an ampersand in the page's text as it is instead of underlining the next
    // letter.
    control(L"STATIC", message.c_str(), SS_NOPREFIX | SS_EDITCONTROL, 0, g.text, 0);
    const HWND edit = control(L"EDIT", defaultText.c_str(), WS_TABSTOP | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, g.edit, 3);
    control(L"BUTTON", L"확인", WS_TABSTOP | BS_DEFPUSHBUTTON, 0, g.ok, kOkId);
    control(L"BUTTON", L"취소", WS_TABSTOP, 0, g.cancel, kCancelId);
    if (edit)
    {
        SendMessageW(edit, EM_SETLIMITTEXT, kEditLimit, 0);
        // Selects the default text, so that typing replaces it.
        SendMessageW(edit, EM_SETSEL, 0, -1);
    }

    if (owner)
        EnableWindow(owner, FALSE);
    ShowWindow(box.get(), SW_SHOW);
    if (edit)
        SetFocus(edit);

    bool quit = false;
    WPARAM quitCode = 0;
    MSG msg{};
    while (!state.done)
    {
        // The null window filter takes messages for all windows of this thread, so the rest of the
        // UI keeps working while the box is open, and the owner may even be destroyed.
        const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0)
        {
            // The loop has swallowed WM_QUIT, so its code is kept and posted again at the end for
            // the outer loop.
            quit = true;
            quitCode = msg.wParam;
            break;
        }
        if (got == -1)
            break;
        // Handles Tab, Enter and Escape; what it has processed must not be dispatched a second
        // time.
        if (!IsDialogMessageW(box.get(), &msg))
        {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    if (state.ok && edit)
    {
        const int n = GetWindowTextLengthW(edit);
        // One unit more for the terminator, cut off again below: five characters need a buffer of
        // six.
        std::wstring text(static_cast<std::size_t>(n) + 1, L'\0');
        GetWindowTextW(edit, text.data(), n + 1);
        text.resize(static_cast<std::size_t>(n));
        answer = std::move(text);
    }
    // The owner is enabled again before the box goes, so that activation
    // returns to it rather than to some other window.
    if (owner)
        EnableWindow(owner, TRUE);
    // The window is already gone, so the handle is given up without destroying it again.
    if (state.destroyed)
        (void)box.release();
    // Reset here rather than at scope end: after WM_QUIT, WM_DESTROY still writes to `state`,
    // which is declared later and would go first. The font follows, once no control uses it.
    box.reset();
    font.reset();
    if (owner)
        SetActiveWindow(owner);
    if (quit)
    {
        PostQuitMessage(static_cast<int>(quitCode));
        return PromptResult::Quit;
    }
    return state.ok ? PromptResult::Ok : PromptResult::Cancelled;
}

// Refuses, answers at once, or takes a deferral and opens the box from a deferred task, so that no
// modal loop runs inside the runtime's event handler.
void OnScriptDialog(const std::string& id, ICoreWebView2ScriptDialogOpeningEventArgs* args)
{
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    args->get_Kind(&kind);
    // A leave-page dialog that is not shown is never accepted: the page stays.
    const auto unshown = [&]
    {
        if (kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_BEFOREUNLOAD)
            KeepPage(id);
    };
    Tab* tab = FindTab(id);
    if (!tab || tab->background)
        return unshown();
    wchar_t* raw = nullptr;
    const std::string message = SUCCEEDED(args->get_Message(&raw)) ? Take(raw) : Take(nullptr);

    const bool alert = kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    // Prompts and leave-page dialogs are not answered here, even in agent mode; they go on to the
    // checks below.
    if (tab->agentMode && (alert || kind == COREWEBVIEW2_SCRIPT_DIALOG_KIND_CONFIRM))
    {
        // A confirm left unaccepted returns false to the page.
        if (alert)
            args->Accept();
        EmitTo(tab->window, "tab.dialogSeen",
               json{{"tabId", id}, {"kind", alert ? "alert" : "confirm"}, {"message", T16(message, 500)}});
        return;
    }

    const WinTabs& wt = WinOf(tab->window);
    if (wt.activeTab != id || !wt.visible || tab->dialogsBlocked)
        return unshown();
    const std::uint64_t now = Tick();
    // Times are stored oldest first. With boxes at 0, 20000 and 50000, one at 60000 still finds
    // three and is refused; at 60001 the first has dropped out.
    while (!tab->dialogTimes.empty() && now - tab->dialogTimes.front() > kDialogWindowMs)
        tab->dialogTimes.pop_front();
    if (tab->dialogTimes.size() >= kDialogsPerWindow)
    {
        // From now on the check above refuses the tab's dialogs before they are counted, so the UI
        // is not told again for each one.
        tab->dialogsBlocked = true;
        EmitBlocked(tab, tab->url, "dialogs");
        return unshown();
    }
    tab->dialogTimes.push_back(now);

    const std::string pageHost = HostOf(tab->url);
    std::string title = pageHost.empty() ? "페이지" : pageHost;
    raw = nullptr;
    const std::string frameHost = HostOf(SUCCEEDED(args->get_Uri(&raw)) ? Take(raw) : Take(nullptr));
    // Names the frame's host when it differs, so that an embedded frame's dialog does not pass for
    // the page's own.
    if (!frameHost.empty() && Lower(frameHost) != Lower(pageHost))
        title += " (프레임: " + frameHost + ")";
    raw = nullptr;
    const std::string defaultText = SUCCEEDED(args->get_DefaultText(&raw)) ? Take(raw) : Take(nullptr);

    DialogTask task;
    task.tabId = id;
    task.window = tab->window;
    task.kind = kind;
    task.message = W(T16(message, 4000));
    task.title = W(title);
    task.defaultText = W(defaultText);
    Ptr<ICoreWebView2Deferral> deferral;
    // Must be taken before this handler returns, or the runtime would treat the dialog as finished
    // and unaccepted.
    args->GetDeferral(deferral.put());
    task.deferral = std::make_shared<Ptr<ICoreWebView2Deferral>>(std::move(deferral));
    task.args = Keep(args);
    Defer(
        [task = std::move(task)]
        {
            // The dialog opens only for a tab that still exists; in every case the
            // runtime gets its deferral back.
            if (FindTab(task.tabId))
                RunDialog(task);
            // Null if GetDeferral gave nothing. Otherwise it is completed even when the tab has
            // gone.
            if (*task.deferral)
                (*task.deferral)->Complete();
        });
}

} // namespace app::tb
