// The window procedure of browser windows: the custom caption with its
// natively painted buttons, hit testing, minimum size, DPI, theme and text
// scale, and the window's end.
#include "core/app.h"
#include "core/caption.h"
#include "core/hooks.h"
#include "core/shell.h"

#include <shellapi.h>
#include <windowsx.h>

#include <cmath>
#include <cwchar>

namespace app
{

// Handles the messages of browser windows and keeps the web view, the painted caption and the tabs
// in step with the window. A message enters at WndProc, which catches exceptions around Handle;
// Handle looks up the window's record and either does the work or lets DefWindowProcW have the
// message. Frame mode, theme and text scale are globals shared by all windows, while hover, press
// and mouse tracking live in the record. InitWindows fills the mode and theme from disk and
// registry. OnResize has to run again whenever size, frame mode or full screen changes, since it
// also cuts the caption strip out of the UI view.
HINSTANCE g_inst = nullptr;
bool g_custom = true;
bool g_dark = false;
// Zero until the scale is first read, by app.info or by a settings change; OnSettingChange sends
// no event while it is zero.
double g_textScale = 0;

namespace
{

constexpr wchar_t kPersonalizeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kAccessibilityKey[] = L"Software\\Microsoft\\Accessibility";
constexpr wchar_t kIconFont[] = L"Segoe Fluent Icons";
constexpr wchar_t kIconFallbackFont[] = L"Segoe MDL2 Assets";
constexpr int kGlyphDip = 10;

// False when the value is missing or is not a DWORD, so each caller picks its own fallback.
bool ReadUserDword(const wchar_t* key, const wchar_t* value, DWORD& out)
{
    DWORD size = sizeof out;
    return RegGetValueW(HKEY_CURRENT_USER, key, value, RRF_RT_REG_DWORD, nullptr, &out, &size) == ERROR_SUCCESS;
}

// Null until the record is stored in the window and again once OnDestroy clears the slot, so
// messages at both ends of a window's life come without a record.
Win* RecordOf(HWND window)
{
    return reinterpret_cast<Win*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Accepts null, and a true result proves that win is not null; the cases in Handle dereference win
// on the strength of that.
bool CustomCaption(const Win* win)
{
    return win && g_custom && !TabsFullScreen(win->id);
}

// A client rectangle starts at 0,0, so its right edge is the width that the layout needs.
CaptionRects RectsOf(const Win& win)
{
    RECT client{};
    GetClientRect(win.window.get(), &client);
    return CaptionLayout(client.right, DpiOf(win.window.get()));
}

int ButtonOfHit(WPARAM hit)
{
    switch (hit)
    {
    case HTMINBUTTON:
        return kMinButton;
    case HTMAXBUTTON:
        return kMaxButton;
    case HTCLOSE:
        return kCloseButton;
    default:
        return kNoButton;
    }
}

void ToggleMaximized(HWND window)
{
    ShowWindow(window, IsZoomed(window) ? SW_RESTORE : SW_SHOWMAXIMIZED);
}

void FillColour(HDC dc, const RECT& rect, COLORREF colour)
{
    UniqueBrush brush(CreateSolidBrush(colour));
    FillRect(dc, &rect, brush.get());
}

// Selects a font into a context for its lifetime and puts the old one back
// before the font may be deleted.
class SelectedFont
{
  public:
    SelectedFont(HDC dc, HFONT font) : dc_(dc), old_(static_cast<HFONT>(SelectObject(dc, font))) {}
    SelectedFont(const SelectedFont&) = delete;
    SelectedFont& operator=(const SelectedFont&) = delete;
    ~SelectedFont() { SelectObject(dc_, old_); }

  private:
    HDC dc_;
    HFONT old_;  // borrowed
};

// CreateFontW succeeds for a face that is not installed, because GDI substitutes another. The only
// proof is to select the font and read back the face in use. The two out parameters are written on
// success only, so a failed try leaves them empty for the next face.
bool SelectIfPresent(HDC dc, const wchar_t* face, int height, UniqueFont& font, std::unique_ptr<SelectedFont>& sel)
{
    UniqueFont candidate(CreateFontW(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                     OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH, face));
    if (!candidate)
        return false;
    auto selected = std::make_unique<SelectedFont>(dc, candidate.get());
    wchar_t got[LF_FACESIZE] = {};
    GetTextFaceW(dc, LF_FACESIZE, got);
    if (lstrcmpiW(got, face) != 0)
        return false;  // the selection ends before the font does
    // The move hands over the same font handle, so the selection made above stays valid.
    font = std::move(candidate);
    sel = std::move(selected);
    return true;
}

void PaintButtons(const Win& win, HDC dc)
{
    const HWND hwnd = win.window.get();
    const bool active = GetActiveWindow() == hwnd;
    const UINT dpi = DpiOf(hwnd);
    // A negative height asks for character height instead of cell height. At 144 dpi this is 10 *
    // 1.5, giving -15.
    const int height = -static_cast<int>(std::lround(kGlyphDip * (dpi / 96.0)));

    // Declared before the selection, so the selection ends first.
    UniqueFont font;
    std::unique_ptr<SelectedFont> selected;
    // With neither face installed, both stay empty and the glyphs are drawn in the context's
    // current font.
    if (!SelectIfPresent(dc, kIconFont, height, font, selected))
        (void)SelectIfPresent(dc, kIconFallbackFont, height, font, selected);
    SetBkMode(dc, TRANSPARENT);

    const auto rects = RectsOf(win);
    const bool maximized = IsZoomed(hwnd) != FALSE;
    for (int i = 0; i < 3; ++i)
    {
        // Slots count from 0 and button ids from 1: slot 2 is button 3, the id that hovered and
        // pressed are compared with.
        const int button = i + 1;
        const auto look =
            ButtonColors(button, g_dark, win.dimmed, active, win.hovered == button, win.pressed == button);
        RECT r = rects.buttons[i];
        FillColour(dc, r, look.background);
        SetTextColor(dc, look.glyph);
        wchar_t glyph = ButtonGlyph(button, maximized);
        DrawTextW(dc, &glyph, 1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
}

LRESULT OnNcCalcSize(Win* win, HWND hwnd, WPARAM wp, LPARAM lp)
{
    if (!wp || !CustomCaption(win))
        return DefWindowProcW(hwnd, WM_NCCALCSIZE, wp, lp);
    // With wp set, lp points to this structure: its first rectangle is the proposed window on
    // entry and must be the client area on return.
    auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lp);
    RECT& r = params->rgrc[0];
    if (IsZoomed(hwnd))
    {
        // A maximized window hangs its frame off the screen; keep only the
        // part that is on it.
        const UINT dpi = DpiOf(hwnd);
        const int padded = GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
        // If the frame is 4 and the padding 4, fx is 8, and a window placed from -8 to 1928 gets a
        // client area from 0 to 1920.
        const int fx = GetSystemMetricsForDpi(SM_CXFRAME, dpi) + padded;
        const int fy = GetSystemMetricsForDpi(SM_CYFRAME, dpi) + padded;
        r.left += fx;
        r.right -= fx;
        r.top += fy;
        r.bottom -= fy;
        APPBARDATA bar{};
        bar.cbSize = sizeof bar;
        // Leave a sliver at the bottom so a hidden taskbar can still be revealed.
        if (SHAppBarMessage(ABM_GETSTATE, &bar) & ABS_AUTOHIDE)
            r.bottom -= 2;
        return 0;
    }
    // The default handling moves the top edge below a standard title bar, so the old value must be
    // saved before the call.
    const LONG top = r.top;
    const LRESULT result = DefWindowProcW(hwnd, WM_NCCALCSIZE, wp, lp);
    r.top = top;  // no title bar; left, right and bottom frame stay
    return result;
}

LRESULT OnNcHitTest(Win* win, HWND hwnd, LPARAM lp)
{
    // The default answer comes first: it still knows the left, right and bottom frame. Only what
    // it takes for client area, which now includes the caption, is looked at further.
    const LRESULT hit = DefWindowProcW(hwnd, WM_NCHITTEST, 0, lp);
    if (hit != HTCLIENT || !CustomCaption(win))
        return hit;
    POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    ScreenToClient(hwnd, &p);
    switch (CaptionAt(*win, p))
    {
    // These system codes make the mouse arrive as non-client messages, which the button cases in
    // Handle depend on. Windows 11 also offers its snap layouts on HTMAXBUTTON.
    case kMinButton:
        return HTMINBUTTON;
    case kMaxButton:
        return HTMAXBUTTON;
    case kCloseButton:
        return HTCLOSE;
    default:
        break;
    }
    // The top frame was given to the client area, so its resize edge is recreated here. With a
    // frame of 4, rows 0 to 3 count. The buttons were tested before this and win where they
    // overlap.
    if (!IsZoomed(hwnd) && p.y < GetSystemMetricsForDpi(SM_CYFRAME, DpiOf(hwnd)))
        return HTTOP;
    return HTCLIENT;
}

void OnSettingChange(LPARAM lp)
{
    const double scale = ReadTextScale();
    // Before the UI has asked for the scale there is nobody to tell.
    if (g_textScale > 0 && scale != g_textScale)
        EmitAll("app.textScale", json{{"scale", scale}});
    g_textScale = scale;

    // The name of the changed area, which may be null; the theme is read again only for a colour
    // change.
    const auto* area = reinterpret_cast<const wchar_t*>(lp);
    if (!area || std::wcscmp(area, L"ImmersiveColorSet") != 0)
        return;
    g_dark = ReadDarkMode();
    const COLORREF bg = WindowBackground(g_dark);
    for (const auto& [id, win] : g_wins)
    {
        SetDarkTitleBar(win->window.get(), g_dark);
        if (auto c2 = Try<ICoreWebView2Controller2>(win->controller))
            c2->put_DefaultBackgroundColor({255, GetRValue(bg), GetGValue(bg), GetBValue(bg)});
        // Erasing is requested so that the whole client area takes the new background.
        InvalidateRect(win->window.get(), nullptr, TRUE);
    }
}

// The record's own handle may already be empty (a failed view resets it to
// destroy the window), so the slot is cleared through the window itself.
void OnDestroy(HWND hwnd, Win* win)
{
    // Copied now, because win must not be used once g_wins has dropped the record.
    const int id = win->id;
    const bool primary = win->primary;
    // Tabs and requests are ended while the record is still listed and the controller still open.
    TabsOnWindowClosing(id);
    HttpAbortWindow(id);
    if (win->controller)
        win->controller->Close();
    // WM_NCDESTROY still follows WM_DESTROY; with the slot cleared, RecordOf gives null for it
    // instead of a dead pointer.
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    (void)win->window.release();  // the system is destroying it
    g_wins.erase(id);

    if (g_wins.empty())
    {
        PostQuitMessage(0);
        return;
    }
    if (primary)
    {
        // One of the remaining windows inherits the role, and the flag is set before the event so
        // that app.info agrees with it.
        Win& next = *g_wins.begin()->second;
        next.primary = true;
        EmitTo(next.id, "app.primary", json::object());
    }
}

// A case that returns has dealt with the message; one that breaks passes it on to the default
// handling below.
LRESULT Handle(HWND hwnd, UINT message, WPARAM wp, LPARAM lp)
{
    Win* win = RecordOf(hwnd);
    switch (message)
    {
    case WM_NCCALCSIZE:
        return OnNcCalcSize(win, hwnd, wp, lp);
    case WM_NCHITTEST:
        return OnNcHitTest(win, hwnd, lp);
    case WM_NCMOUSEMOVE:
        if (CustomCaption(win))
        {
            POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
            ScreenToClient(hwnd, &p);
            const int button = CaptionAt(*win, p);
            if (button != win->hovered)
            {
                win->hovered = button;
                InvalidateCaption(*win);
            }
            if (!win->tracking)
            {
                // A leave request is good for one WM_NCMOUSELEAVE, which clears tracking so that
                // the next move asks again.
                TRACKMOUSEEVENT track{sizeof track, TME_LEAVE | TME_NONCLIENT, hwnd, 0};
                TrackMouseEvent(&track);
                win->tracking = true;
            }
            if (button != kNoButton)
                return 0;
        }
        break;
    case WM_NCMOUSELEAVE:
        if (win)
        {
            win->tracking = false;
            if (win->hovered || win->pressed)
            {
                // Leaving also drops the press, so coming back and releasing over the button does
                // nothing.
                win->hovered = kNoButton;
                win->pressed = kNoButton;
                InvalidateCaption(*win);
            }
        }
        break;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:
        // Swallowed over the buttons, so the system runs none of its own
        // button logic there.
        if (CustomCaption(win) && ButtonOfHit(wp) != kNoButton)
        {
            win->pressed = ButtonOfHit(wp);
            InvalidateCaption(*win);
            return 0;
        }
        break;
    case WM_NCLBUTTONUP:
        if (CustomCaption(win) && ButtonOfHit(wp) != kNoButton)
        {
            // The button acts only when press and release hit the same one: pressed on minimize
            // and released on close does nothing. The press is cleared before acting, because
            // ShowWindow sends further messages here before it returns.
            const int was = win->pressed;
            win->pressed = kNoButton;
            InvalidateCaption(*win);
            if (was == ButtonOfHit(wp))
            {
                if (was == kMinButton)
                    ShowWindow(hwnd, SW_MINIMIZE);
                else if (was == kMaxButton)
                    ToggleMaximized(hwnd);
                else
                    PostMessageW(hwnd, WM_CLOSE, 0, 0);
            }
            return 0;
        }
        break;
    case WM_NCRBUTTONUP:
        if (ButtonOfHit(wp) != kNoButton)
            return 0;  // no system menu over the buttons
        break;
    case WM_PAINT:
    {
        PAINTSTRUCT ps;
        const HDC dc = BeginPaint(hwnd, &ps);
        // The background is painted even without a record; only the buttons need one.
        FillColour(dc, ps.rcPaint, WindowBackground(g_dark));
        if (CustomCaption(win))
            PaintButtons(*win, dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
    {
        RECT client{};
        GetClientRect(hwnd, &client);
        FillColour(reinterpret_cast<HDC>(wp), client, WindowBackground(g_dark));
        // Nonzero tells the system that the background is already erased.
        return 1;
    }
    case WM_ACTIVATE:
        if (win)
            InvalidateCaption(*win);
        break;
    case WM_SETFOCUS:
        // Passes keyboard focus on to the web view, since the frame window itself has no use for
        // it.
        if (win && win->controller)
            win->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
        return 0;
    case WM_SIZE:
        // A minimized window has no useful client size, so the views keep their last bounds.
        if (win && wp != SIZE_MINIMIZED)
            OnResize(*win);
        break;
    case WM_MOVE:
    case WM_MOVING:
        if (win)
        {
            // The view does not notice its parent moving by itself, and would misplace dialogs of
            // its own. WM_MOVING covers the time during a drag.
            if (win->controller)
                win->controller->NotifyParentWindowPositionChanged();
            TabsOnMoved(win->id);
        }
        break;
    case WM_GETMINMAXINFO:
    {
        // This message reaches a new window even before WM_NCCREATE, so only the handle is used,
        // and a dpi of 0 is replaced by the system's.
        UINT dpi = DpiOf(hwnd);
        if (dpi == 0)
            dpi = GetDpiForSystem();
        reinterpret_cast<MINMAXINFO*>(lp)->ptMinTrackSize = {MinTrackSize(dpi).cx, MinTrackSize(dpi).cy};
        return 0;
    }
    case WM_DPICHANGED:
    {
        // The system suggests a rectangle for the new dpi. SetWindowPos wants a width and height:
        // 100 to 1300 becomes 1200.
        const auto* r = reinterpret_cast<const RECT*>(lp);
        SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SETTINGCHANGE:
        OnSettingChange(lp);
        break;
    case kDragMessage:
    {
        // The system's loop needs the mouse for itself, so a capture held since the press is given
        // up first.
        ReleaseCapture();
        // WindowDrag posts 1 for the top edge and 0 for a move. The low digits name the part
        // grabbed: 0xF000 + 3 sizes from the top, 0xF010 + 2 moves by the caption.
        const WPARAM command = wp == 1 ? SC_SIZE + WMSZ_TOP : SC_MOVE + HTCAPTION;
        if (Seams().systemLoop)
            Seams().systemLoop(hwnd, command);
        else
            SendMessageW(hwnd, WM_SYSCOMMAND, command, 0);
        return 0;
    }
    case WM_DESTROY:
        if (win)
            OnDestroy(hwnd, win);
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, message, wp, lp);
}

}  // namespace

void InitWindows(HINSTANCE instance)
{
    g_inst = instance;
    std::string frame;
    // Only text that begins with "standard" turns the custom caption off, so a trailing line break
    // does no harm. A missing, empty or different file leaves it on.
    if (ReadAll(g_root / L"frame.txt", frame))
        g_custom = frame.compare(0, 8, "standard") != 0;
    g_dark = ReadDarkMode();
    InstallEventRoute();
}

bool ReadDarkMode()
{
    // A missing value counts as the light theme.
    DWORD light = 1;
    return ReadUserDword(kPersonalizeKey, L"AppsUseLightTheme", light) && light == 0;
}

double ReadTextScale()
{
    DWORD value = 0;
    const bool read = ReadUserDword(kAccessibilityKey, L"TextScaleFactor", value);
    // The success flag goes along, so a failed read can be told from a stored 0.
    return TextScaleFromValue(read, value);
}

ShellSeams& Seams()
{
    static ShellSeams seams;
    return seams;
}

UINT DpiOf(HWND window)
{
    if (Seams().dpi)
        return Seams().dpi(window);
    return GetDpiForWindow(window);
}

int CaptionAt(const Win& win, POINT client)
{
    if (!g_custom || TabsFullScreen(win.id))
        return kNoButton;
    return ButtonAt(RectsOf(win), client);
}

void InvalidateCaption(const Win& win)
{
    // No erase is asked for, because WM_PAINT fills the background itself.
    const RECT strip = RectsOf(win).strip;
    InvalidateRect(win.window.get(), &strip, FALSE);
}

// Runs on WM_SIZE, and also from WindowFrame when only the mode changed, so it must not skip work
// because the size is the same.
void OnResize(Win& win)
{
    const HWND hwnd = win.window.get();
    RECT client{};
    GetClientRect(hwnd, &client);
    if (win.controller)
        win.controller->put_Bounds(client);
    TabsOnResize(win.id);

    if (win.uiChild)
    {
        if (g_custom && !TabsFullScreen(win.id))
        {
            // A hole in the UI view over the strip lets the natively painted
            // buttons show through and take the mouse.
            UniqueRgn hole(CreateRectRgnIndirect(&client));
            const RECT caption = RectsOf(win).strip;
            UniqueRgn strip(CreateRectRgnIndirect(&caption));
            // Leaves the whole client area minus the strip. In a client 1200 wide with a strip
            // from 1060 to 1200, the view loses just that corner.
            CombineRgn(hole.get(), hole.get(), strip.get(), RGN_DIFF);
            // Ownership passes only on success; after a failure the wrapper still deletes the
            // region.
            if (SetWindowRgn(win.uiChild, hole.get(), TRUE))
                (void)hole.release();  // the system owns it now
        }
        else
        {
            // A null region removes an earlier cut, so the view covers the full area again.
            SetWindowRgn(win.uiChild, nullptr, TRUE);
        }
    }
    InvalidateCaption(win);

    const bool maximized = IsZoomed(hwnd) != FALSE;
    // WM_SIZE comes many times during a drag; the UI hears only of a real change of state.
    if (maximized != win.maximized)
    {
        win.maximized = maximized;
        EmitTo(win.id, "window.state", json{{"maximized", maximized}});
    }
}

LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wp, LPARAM lp)
{
    // Nothing may unwind into the system's message dispatch.
    try
    {
        return Handle(window, message, wp, lp);
    }
    catch (const std::exception& e)
    {
        Log(std::string("window message failed: ") + e.what());
    }
    catch (...)
    {
        Log("window message failed");
    }
    // Reached only after an exception, so that the system still gets a valid answer to the
    // message.
    return DefWindowProcW(window, message, wp, lp);
}

}  // namespace app
