// COM glue for WebView2: the owning interface pointer, the versioned-interface
// query, and the one adapter through which a callable becomes a handler object.
#pragma once

#include <objbase.h>
#include <unknwn.h>

#include <atomic>
#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace app
{

void Log(const std::string& text);

// Owns one reference to a COM interface. Moved, never copied.
template <typename T>
class Ptr
{
public:
    Ptr() = default;
    // Adopts a reference the caller already holds.
    explicit Ptr(T* adopted) : p_(adopted) {}
    Ptr(const Ptr&) = delete;
    Ptr& operator=(const Ptr&) = delete;
    Ptr(Ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ptr& operator=(Ptr&& other) noexcept
    {
        if (this != &other)
            reset(std::exchange(other.p_, nullptr));
        return *this;
    }
    ~Ptr() { reset(); }

    // Takes a new reference to a borrowed pointer.
    static Ptr Share(T* borrowed)
    {
        if (borrowed)
            borrowed->AddRef();
        return Ptr(borrowed);
    }

    [[nodiscard]] T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

    void reset(T* adopted = nullptr)
    {
        T* old = std::exchange(p_, adopted);
        if (old)
            old->Release();
    }
    [[nodiscard]] T* detach() { return std::exchange(p_, nullptr); }

    // Out parameter for calls that return a new reference.
    T** put()
    {
        reset();
        return &p_;
    }
    [[nodiscard]] Ptr copy() const { return Share(p_); }

private:
    T* p_ = nullptr;
};

// The interface `iid` of `p`, or empty when p is null or does not offer it.
template <typename To, typename From>
Ptr<To> As(From* p, const GUID& iid)
{
    Ptr<To> out;
    if (!p)
        return out;
    void* raw = nullptr;
    if (SUCCEEDED(p->QueryInterface(iid, &raw)) && raw)
        out.reset(static_cast<To*>(raw));
    return out;
}

// Versioned interfaces are only ever found through QueryInterface, exactly as
// with a runtime that may lack them.
template <typename To, typename From>
Ptr<To> Try(From* p)
{
    return As<To>(p, __uuidof(To));
}
template <typename To, typename From>
Ptr<To> Try(const Ptr<From>& p)
{
    return As<To>(p.get(), __uuidof(To));
}

// A WebView2 handler object around a callable. The count starts at 1: that
// reference belongs to whoever made the object. Nothing thrown inside the
// callable crosses into the runtime: it is logged and turned into E_FAIL.
template <typename Iface, typename... Args>
class Cb final : public Iface
{
public:
    template <typename F>
    explicit Cb(F&& fn) : iid_(__uuidof(Iface)), fn_(std::forward<F>(fn))
    {
    }
    Cb(const Cb&) = delete;
    Cb& operator=(const Cb&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, iid_))
        {
            *out = static_cast<Iface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const long left = --refs_;
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override
    {
        try
        {
            return fn_(args...);
        }
        catch (const std::exception& e)
        {
            Log(std::string("handler failed: ") + e.what());
        }
        catch (...)
        {
            Log("handler failed");
        }
        return E_FAIL;
    }

private:
    ~Cb() = default;

    GUID iid_;
    std::function<HRESULT(Args...)> fn_;
    std::atomic<long> refs_{1};
};

namespace detail
{
template <typename M>
struct InvokeOf;
template <typename C, typename... A>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE C::*)(A...)>
{
    template <typename Iface>
    using Type = Cb<Iface, A...>;
};
}  // namespace detail

// The Cb type for a handler interface, its arguments taken from Iface::Invoke.
template <typename Iface>
using CbFor = typename detail::InvokeOf<decltype(&Iface::Invoke)>::template Type<Iface>;

// Holds the creator's reference to a handler and gives it back when the holder
// ends: after WebView2 has taken its own, or at once when the call failed.
template <typename T>
class Handed
{
public:
    explicit Handed(T* created) : p_(created) {}
    Handed(const Handed&) = delete;
    Handed& operator=(const Handed&) = delete;
    ~Handed()
    {
        if (p_)
            p_->Release();
    }
    [[nodiscard]] T* get() const { return p_; }
    operator T*() const { return p_; }

private:
    T* p_;
};

// Builds a handler for Iface around fn and holds the creator's reference:
//   view->add_NavigationCompleted(app::Handler<ICoreWebView2NavigationCompletedEventHandler>(
//       [id](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* a) { ...; return S_OK; }), &token);
template <typename Iface, typename F>
Handed<CbFor<Iface>> Handler(F&& fn)
{
    return Handed<CbFor<Iface>>(new CbFor<Iface>(std::forward<F>(fn)));
}

}  // namespace app
