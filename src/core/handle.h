// Owning wrappers for Win32 handles. Every handle the program creates lives in
// one of these; CloseHandle, DestroyWindow, DeleteObject and RegCloseKey are
// called only here. Borrowed handles stay raw.
#pragma once

#include <windows.h>

#include <utility>

namespace app
{

template <typename T, typename Traits>
class Owned
{
public:
    Owned() = default;
    explicit Owned(T value) : value_(value) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : value_(other.release()) {}
    Owned& operator=(Owned&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    ~Owned() { reset(); }

    [[nodiscard]] T get() const { return value_; }
    [[nodiscard]] bool valid() const { return Traits::Valid(value_); }
    explicit operator bool() const { return valid(); }

    // Gives up ownership without closing.
    [[nodiscard]] T release() { return std::exchange(value_, Traits::Empty()); }

    void reset(T value = Traits::Empty())
    {
        T old = std::exchange(value_, value);
        if (Traits::Valid(old))
            (void)Traits::Close(old);
    }

    // Closes now and reports whether the close itself succeeded (a file's last
    // write errors can surface only here).
    [[nodiscard]] bool close()
    {
        const T old = release();
        return Traits::Valid(old) && Traits::Close(old);
    }

    // Address for APIs that hand out a handle through an out parameter; the
    // current one is closed first.
    T* put()
    {
        reset();
        return &value_;
    }

private:
    T value_ = Traits::Empty();
};

struct KernelHandleTraits
{
    static HANDLE Empty() { return nullptr; }
    // Both NULL and INVALID_HANDLE_VALUE mean "no handle": which one a call
    // returns on failure differs between Win32 functions.
    static bool Valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static bool Close(HANDLE h) { return ::CloseHandle(h) != FALSE; }
};

struct WindowTraits
{
    static HWND Empty() { return nullptr; }
    static bool Valid(HWND h) { return h != nullptr; }
    static bool Close(HWND h) { return ::DestroyWindow(h) != FALSE; }
};

template <typename G>
struct GdiTraits
{
    static G Empty() { return nullptr; }
    static bool Valid(G h) { return h != nullptr; }
    static bool Close(G h) { return ::DeleteObject(h) != FALSE; }
};

struct RegKeyTraits
{
    static HKEY Empty() { return nullptr; }
    static bool Valid(HKEY h) { return h != nullptr; }
    static bool Close(HKEY h) { return ::RegCloseKey(h) == ERROR_SUCCESS; }
};

struct ModuleTraits
{
    static HMODULE Empty() { return nullptr; }
    static bool Valid(HMODULE h) { return h != nullptr; }
    static bool Close(HMODULE h) { return ::FreeLibrary(h) != FALSE; }
};

struct LocalMemTraits
{
    static HLOCAL Empty() { return nullptr; }
    static bool Valid(HLOCAL h) { return h != nullptr; }
    static bool Close(HLOCAL h) { return ::LocalFree(h) == nullptr; }
};

using UniqueHandle = Owned<HANDLE, KernelHandleTraits>;
using UniqueWindow = Owned<HWND, WindowTraits>;
using UniqueFont = Owned<HFONT, GdiTraits<HFONT>>;
using UniqueBrush = Owned<HBRUSH, GdiTraits<HBRUSH>>;
using UniquePen = Owned<HPEN, GdiTraits<HPEN>>;
using UniqueRgn = Owned<HRGN, GdiTraits<HRGN>>;
using UniqueBitmap = Owned<HBITMAP, GdiTraits<HBITMAP>>;
using UniqueKey = Owned<HKEY, RegKeyTraits>;
using UniqueModule = Owned<HMODULE, ModuleTraits>;
using UniqueLocal = Owned<HLOCAL, LocalMemTraits>;

// A device context from GetDC, given back with ReleaseDC on the same window.
class WindowDc
{
public:
    explicit WindowDc(HWND window) : window_(window), dc_(::GetDC(window)) {}
    WindowDc(const WindowDc&) = delete;
    WindowDc& operator=(const WindowDc&) = delete;
    ~WindowDc()
    {
        if (dc_)
            ::ReleaseDC(window_, dc_);
    }
    [[nodiscard]] HDC get() const { return dc_; }

private:
    HWND window_;  // borrowed
    HDC dc_;
};

}  // namespace app
