// Watching a window's last message from a test: after DestroyWindow the
// handle is gone, so what the window procedure left behind can only be read
// while the window still exists.
#pragma once

#include <windows.h>

#include <vector>

namespace zt
{

// While it lives, records the GWLP_USERDATA slot of every window of the
// class `cls` on this thread at the moment its WM_NCDESTROY arrives.
class LastSlotWatch
{
  public:
    explicit LastSlotWatch(const wchar_t* cls);
    ~LastSlotWatch();
    LastSlotWatch(const LastSlotWatch&) = delete;
    LastSlotWatch& operator=(const LastSlotWatch&) = delete;

    const std::vector<LONG_PTR>& slots() const { return slots_; }

  private:
    static LRESULT CALLBACK Hook(int code, WPARAM wp, LPARAM lp);
    const wchar_t* cls_;
    HHOOK hook_ = nullptr;
    std::vector<LONG_PTR> slots_;
};

}  // namespace zt
