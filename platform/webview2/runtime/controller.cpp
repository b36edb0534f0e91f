// The controller and the real child window it places inside its parent.
#include "args.h"
#include "engine.h"
#include "objects.h"

namespace wv
{

// Turns the program's controller calls into changes of a shared ViewState and of a real child
// window, and turns that window's messages back into controller events. MakeController creates the
// window first and then the Controller, which registers itself in the ViewState by raw pointer.
// ViewProc finds the view through the id stored in the window and reaches the controller through
// ControllerObject, which is empty once the controller is gone. Focus and zoom events are posted
// to a later turn, while accelerator keys are raised at once because the answer is needed.
Ref<ICoreWebView2> MakeWebView(std::shared_ptr<ViewState> v);

namespace
{

constexpr wchar_t kViewClass[] = L"WebView2StandInView";

// Raises an argument-less controller event on a later turn, unless the view
// has closed or lost its controller by then.
template <typename H> void PostControllerEvent(const std::shared_ptr<ViewState>& v, Handlers<H> ViewState::*list)
{
    // The task captures the view and not the controller, so a waiting event neither keeps the
    // controller alive nor holds a stale pointer. Deferring it also keeps handlers from running
    // inside the call that caused it, such as put_ZoomFactor.
    PostUi(
        [v, list]
        {
            Ref<ICoreWebView2Controller> c = ControllerObject(v);
            if (!c || v->closed)
                return;
            auto args = Make<EmptyArgs>();
            ((*v).*list).Raise(c.get(), static_cast<IUnknown*>(args.get()));
        });
}

// A key counts as an accelerator while Ctrl or Alt is held, or when it does
// not produce a character.
bool IsAccelerator(UINT msg, WPARAM key)
{
    // Windows sends the SYS variants for keys pressed with Alt and for F10.
    if (msg == WM_SYSKEYDOWN || msg == WM_SYSKEYUP)
        return true;
    // The high bit of GetKeyState is set while the key is down.
    if ((GetKeyState(VK_CONTROL) & 0x8000) || (GetKeyState(VK_MENU) & 0x8000))
        return true;
    // F5 maps to 0 and counts as an accelerator; the A key maps to 65 and does not. Enter has a
    // character code too, so alone it is not one.
    return MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_CHAR) == 0;
}

LRESULT CALLBACK ViewProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
    // The id is stored only after CreateWindowExW returns, so messages sent during creation see 0,
    // which is below the first view id. That is why the cases below test `v` before using it.
    const int id = static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    auto v = FindView(id);
    switch (msg)
    {
    case WM_PAINT:
    {
        // BeginPaint marks the area as painted; without it Windows would keep sending WM_PAINT.
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        // White is used when no view is found. The alpha value plays no part in the painting.
        const COREWEBVIEW2_COLOR c = v ? v->background : COREWEBVIEW2_COLOR{255, 255, 255, 255};
        HBRUSH brush = CreateSolidBrush(RGB(c.R, c.G, c.B));
        FillRect(dc, &ps.rcPaint, brush);
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_MOUSEACTIVATE:
    case WM_LBUTTONDOWN:
        // A click into the page takes the keyboard focus, as a page does.
        if (GetFocus() != hwnd)
            SetFocus(hwnd);
        // Goes on to DefWindowProcW, so the normal activation handling still takes place. SetFocus
        // has by then sent WM_SETFOCUS through this procedure.
        break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        if (v && !v->closed)
        {
            PostControllerEvent(v, msg == WM_SETFOCUS ? &ViewState::gotFocus : &ViewState::lostFocus);
        }
        return 0;
    case WM_GETDLGCODE:
        // Inside a dialog, this brings Tab, Enter and the arrow keys to the view instead of
        // letting the dialog use them for navigation.
        return DLGC_WANTALLKEYS;
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
        if (v && !v->closed)
        {
            bool handled = false;
            if (IsAccelerator(msg, wp))
            {
                Ref<ICoreWebView2Controller> c = ControllerObject(v);
                COREWEBVIEW2_KEY_EVENT_KIND kind = msg == WM_KEYDOWN      ? COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN
                                                   : msg == WM_KEYUP      ? COREWEBVIEW2_KEY_EVENT_KIND_KEY_UP
                                                   : msg == WM_SYSKEYDOWN ? COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN
                                                                          : COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
                // Unpacks the standard key message bits. For lp = 0x003F0001 the repeat count is
                // 1, the scan code 0x3F and the flags are clear, a first press; 0xC03F0001 is the
                // release of the same key, with WasKeyDown and IsKeyReleased set.
                COREWEBVIEW2_PHYSICAL_KEY_STATUS st{};
                st.RepeatCount = static_cast<UINT32>(lp & 0xffff);
                st.ScanCode = static_cast<UINT32>((lp >> 16) & 0xff);
                st.IsExtendedKey = (lp >> 24) & 1;
                st.IsMenuKeyDown = (lp >> 29) & 1;
                st.WasKeyDown = (lp >> 30) & 1;
                st.IsKeyReleased = (lp >> 31) & 1;
                auto f = NewFired("AcceleratorKeyPressed", v->id);
                auto args = Make<AcceleratorKeyArgs>(f, kind, static_cast<UINT>(wp), static_cast<INT>(lp), st);
                // Raised synchronously, unlike the focus events, because the next line needs to
                // know whether a handler marked the key as handled.
                HandlersReturned(f, v->acceleratorKey.Raise(c.get(), args.get()));
                handled = f->result.value("handled", false);
            }
            // Reported for every key, accelerator or not. `toPage` is false only when a handler
            // took the key.
            Emit({{"event", "key"},
                  {"view", v->id},
                  {"message", msg},
                  {"key", static_cast<int>(wp)},
                  {"toPage", !handled}});
        }
        // DefWindowProcW is not called, so system keys get none of its default handling, such as
        // turning Alt+F4 into a close command.
        return 0;
    default:
        break;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
}

} // namespace

// The controller object the program holds. Most of its state lives in the shared ViewState, so the
// window procedure and the control operations see the same values; only the last three fields are
// private to it.
class Controller final : public Object<Controller, ICoreWebView2Controller3, ICoreWebView2Controller,
                                       ICoreWebView2Controller2, ICoreWebView2Controller3>
{
  public:
    static constexpr const char* kKind = "Controller";
    explicit Controller(std::shared_ptr<ViewState> v) : v_(std::move(v))
    {
        // A raw pointer, since a counted one would keep the controller alive for ever. The
        // destructor has to clear it.
        v_->controller = this;
        view_ = MakeWebView(v_);
    }
    ~Controller()
    {
        // Releasing the last reference closes the view, as Close does.
        v_->controller = nullptr;
        // The pointer is cleared first, so nothing reached from CloseView can take a new reference
        // to a controller that is being destroyed. After an explicit Close this is a second
        // CloseView for the same view, which it has to tolerate.
        CloseView(v_);
    }
    ICoreWebView2* View() const { return view_.get(); }
    // Called through DropControllerView. Afterwards the controller lives on without its web view
    // object.
    void DropView() { view_ = nullptr; }

    HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override { return LiveOut(*v_, "get_IsVisible", v_->visible, v); }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override
    {
        WV_LIVE("put_IsVisible");
        v_->visible = v != FALSE;
        // SW_SHOWNA shows the window without activating it. The window is tested throughout
        // because its creation may have failed; the state is recorded regardless.
        if (v_->hwnd)
            ShowWindow(v_->hwnd, v_->visible ? SW_SHOWNA : SW_HIDE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Bounds(RECT* v) override { return LiveOut(*v_, "get_Bounds", v_->bounds, v); }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override
    {
        WV_LIVE("put_Bounds");
        v_->bounds = r;
        // SetWindowPos wants a size, not a corner: {10, 20, 110, 70} becomes position 10, 20 and
        // size 100 by 50. The flags leave stacking order and activation alone.
        if (v_->hwnd)
            SetWindowPos(v_->hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* v) override { return LiveOut(*v_, "get_ZoomFactor", v_->zoom, v); }
    HRESULT STDMETHODCALLTYPE put_ZoomFactor(double z) override
    {
        WV_LIVE("put_ZoomFactor");
        // Written as a negated comparison so that NaN is rejected too; z <= 0 would let it
        // through.
        if (!(z > 0))
            return E_INVALIDARG;
        SetZoom(z);
        return S_OK;
    }
    WV_VIEW_EVENT(ZoomFactorChanged, ICoreWebView2ZoomFactorChangedEventHandler, zoomChanged)
    HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT r, double z) override
    {
        WV_LIVE("SetBoundsAndZoomFactor");
        // Checked before anything changes, so an invalid zoom leaves the bounds as they were.
        if (!(z > 0))
            return E_INVALIDARG;
        put_Bounds(r);
        SetZoom(z);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override
    {
        WV_LIVE("MoveFocus");
        // Recorded even without a window, for the "view" op to report. When the focus really
        // changes, SetFocus leads to WM_SETFOCUS and from there to a posted GotFocus event.
        v_->focusMoves.push_back(static_cast<int>(reason));
        if (v_->hwnd)
            SetFocus(v_->hwnd);
        return S_OK;
    }
    WV_VIEW_EVENT(MoveFocusRequested, ICoreWebView2MoveFocusRequestedEventHandler, moveFocusRequested)
    WV_VIEW_EVENT(GotFocus, ICoreWebView2FocusChangedEventHandler, gotFocus)
    WV_VIEW_EVENT(LostFocus, ICoreWebView2FocusChangedEventHandler, lostFocus)
    WV_VIEW_EVENT(AcceleratorKeyPressed, ICoreWebView2AcceleratorKeyPressedEventHandler, acceleratorKey)
    HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* v) override
    {
        return LiveOut(*v_, "get_ParentWindow", v_->parent, v);
    }
    HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override
    {
        WV_LIVE("put_ParentWindow");
        // Rejected before the state changes, so a bad handle leaves the old parent in place.
        if (!parent || !IsWindow(parent))
            return E_INVALIDARG;
        v_->parent = parent;
        if (v_->hwnd)
            SetParent(v_->hwnd, parent);
        Emit({{"event", "parentChanged"},
              {"view", v_->id},
              {"parent", static_cast<long long>(reinterpret_cast<intptr_t>(parent))}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override
    {
        WV_LIVE("NotifyParentWindowPositionChanged");
        ++v_->notifyPositionChanged;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override
    {
        // Comes before the armed failure, so closing again succeeds and does not use up a failure
        // meant for a real close.
        if (v_->closed)
            return S_OK;
        // An armed failure leaves the view open, so the program can call Close again.
        if (auto hr = Failure("Close"))
            return *hr;
        CloseView(v_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override
    {
        // The result is nulled before the liveness check, so a caller that ignores an error code
        // finds null and not an uninitialised pointer.
        if (!out)
            return E_POINTER;
        *out = nullptr;
        WV_LIVE("get_CoreWebView2");
        return view_.CopyTo(out);
    }
    HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* v) override
    {
        return LiveOut(*v_, "get_DefaultBackgroundColor", v_->background, v);
    }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR c) override
    {
        WV_LIVE("put_DefaultBackgroundColor");
        // Only opaque or fully transparent colours are supported.
        if (c.A != 0 && c.A != 255)
            return E_INVALIDARG;
        // WM_PAINT reads this value, so the window is invalidated to make the new colour visible.
        v_->background = c;
        if (v_->hwnd)
            InvalidateRect(v_->hwnd, nullptr, TRUE);
        return S_OK;
    }
    WV_LIVE_PROPERTY(RasterizationScale, double, scale_)
    WV_LIVE_PROPERTY(ShouldDetectMonitorScaleChanges, BOOL, detect_)
    WV_VIEW_EVENT(RasterizationScaleChanged, ICoreWebView2RasterizationScaleChangedEventHandler,
                  rasterizationScaleChanged)
    WV_LIVE_PROPERTY(BoundsMode, COREWEBVIEW2_BOUNDS_MODE, mode_)

  private:
    // Shared by both zoom setters. Setting 1.5 twice raises one event, since an equal value
    // returns early.
    void SetZoom(double z)
    {
        if (z == v_->zoom)
            return;
        v_->zoom = z;
        if (v_->engine)
            EngineZoom(v_);
        // Posted after the new value is stored, so a handler that asks for the zoom factor gets
        // the current one.
        PostControllerEvent(v_, &ViewState::zoomChanged);
    }

    // Shared ownership: the state outlives the controller as long as a posted task or another
    // holder still has it.
    std::shared_ptr<ViewState> v_;
    Ref<ICoreWebView2> view_;
    double scale_ = 1.0;
    bool detect_ = true;
    COREWEBVIEW2_BOUNDS_MODE mode_ = COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS;
};

HWND MakeViewWindow(const std::shared_ptr<ViewState>& v)
{
    // A function-local static registers the class once, however many views are made. The atom is
    // not checked; if registration failed, CreateWindowExW fails as well and returns null.
    static ATOM atom = []
    {
        WNDCLASSW wc{};
        wc.lpfnWndProc = ViewProc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        wc.lpszClassName = kViewClass;
        return RegisterClassW(&wc);
    }();
    (void)atom;
    // Created visible but with no size, so nothing shows until put_Bounds gives it one.
    HWND hwnd = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0, 0, 0,
                                0, v->parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    // The id is stored instead of a pointer, so a late message leads to a lookup and not to freed
    // memory.
    if (hwnd)
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, v->id);
    return hwnd;
}

Ref<ICoreWebView2Controller> MakeController(std::shared_ptr<ViewState> v)
{
    // The window comes first because the controller's setters act on v->hwnd, and because `v` is
    // moved away on the next line.
    v->hwnd = MakeViewWindow(v);
    return Make<Controller>(std::move(v));
}

Ref<ICoreWebView2Controller> ControllerObject(const std::shared_ptr<ViewState>& v)
{
    // Gives null for a missing view as well as for one whose controller has been released, so
    // callers need one test.
    if (!v || !v->controller)
        return nullptr;
    return Ref<ICoreWebView2Controller>::Share(static_cast<ICoreWebView2Controller*>(v->controller));
}

void DropControllerView(const std::shared_ptr<ViewState>& v)
{
    // Does nothing once the controller is gone, as when CloseView runs from its destructor.
    if (v->controller)
        v->controller->DropView();
}

} // namespace wv
