/*
 * Records what a window still keeps in GWLP_USERDATA when WM_NCDESTROY arrives, using a hook on
 * the current thread whose static callback reaches the live watch through a file-level pointer.
 */
#include "support/winend.h"

#include <cwchar>

namespace zt
{

namespace
{

LastSlotWatch* g_watch = nullptr;  // one at a time, on the test's UI thread

}  // namespace

LastSlotWatch::LastSlotWatch(const wchar_t* cls) : cls_(cls)
{
    g_watch = this;
    // WH_CALLWNDPROC runs before the window procedure gets the message, so the slot is read before
    // WM_NCDESTROY is handled.
    hook_ = SetWindowsHookExW(WH_CALLWNDPROC, Hook, nullptr, GetCurrentThreadId());
}

LastSlotWatch::~LastSlotWatch()
{
    if (hook_)
        UnhookWindowsHookEx(hook_);
    g_watch = nullptr;
}

LRESULT CALLBACK LastSlotWatch::Hook(int code, WPARAM wp, LPARAM lp)
{
    const auto* msg = reinterpret_cast<const CWPSTRUCT*>(lp);
    if (code == HC_ACTION && g_watch && msg->message == WM_NCDESTROY)
    {
        wchar_t cls[128] = {};
        GetClassNameW(msg->hwnd, cls, 128);
        if (std::wcscmp(cls, g_watch->cls_) == 0)
            g_watch->slots_.push_back(GetWindowLongPtrW(msg->hwnd, GWLP_USERDATA));
    }
    return CallNextHookEx(nullptr, code, wp, lp);
}

}  // namespace zt
