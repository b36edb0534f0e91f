// Building blocks of the simulated runtime: the reference-counted object base
// with its interface table, owning pointers, event handler lists and text
// conversion. Every object here is used on the thread that created the
// environment; only the reference counts are atomic.
#pragma once

#include <WebView2.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace wv
{

// Owns one reference. Moved or copied like a shared pointer.
template <typename T> class Ref
{
  public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    static Ref Adopt(T* p)
    {
        Ref r;
        r.p_ = p;
        return r;
    }
    static Ref Share(T* p)
    {
        if (p)
            p->AddRef();
        return Adopt(p);
    }
    Ref(const Ref& o) : p_(o.p_)
    {
        if (p_)
            p_->AddRef();
    }
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*> && !std::is_same_v<U, T>>>
    Ref(Ref<U> o) : p_(o.Detach())
    {
    }
    [[nodiscard]] T* Detach() { return std::exchange(p_, nullptr); }
    Ref& operator=(Ref o) noexcept
    {
        std::swap(p_, o.p_);
        return *this;
    }
    ~Ref()
    {
        if (p_)
            p_->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // Hands a new reference to an out parameter.
    HRESULT CopyTo(T** out) const
    {
        if (!out)
            return E_POINTER;
        *out = p_;
        if (p_)
            p_->AddRef();
        return S_OK;
    }

  private:
    T* p_ = nullptr;
};

// Counts of live runtime objects by kind, for the tests that check that
// everything the program released is really gone.
void CountObject(const char* kind, int delta);
long LiveObjects();
std::vector<std::pair<std::string, long>> LiveObjectsByKind();

// Whether an optional interface is offered (tests switch versions off).
bool Offered(const GUID& iid);

// The object base: Top is the most derived interface of the chain the object
// implements; Chain lists every interface of that chain that QueryInterface
// answers (IUnknown is always answered).
template <typename Derived, typename Top, typename... Chain> class Object : public Top
{
  public:
    Object() { CountObject(Derived::kKind, +1); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (IsEqualIID(iid, IID_IUnknown) || ((IsEqualIID(iid, __uuidof(Chain)) && Offered(iid)) || ...))
        {
            *out = static_cast<Top*>(this);
            this->AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const long left = --refs_;
        if (left == 0)
            delete static_cast<Derived*>(this);
        return static_cast<ULONG>(left);
    }
    long Refs() const { return refs_; }

  protected:
    ~Object() { CountObject(Derived::kKind, -1); }

  private:
    std::atomic<long> refs_{1};
};

// Makes an object with its one reference owned by the returned Ref.
template <typename T, typename... A> Ref<T> Make(A&&... a)
{
    return Ref<T>::Adopt(new T(std::forward<A>(a)...));
}

INT64 NextToken();

// A method of the runtime that the program is calling (WV_LIVE opens one on
// every method of a view's objects). The runtime delivers every event from
// its message loop, never inside the call that caused it, so an event raised
// while a call is on the stack is a fault of the runtime: it is recorded
// (RaisedInsideCall) for the tests to see, and work that would raise events
// waits for a later turn instead (engine steps).
class ApiCall
{
  public:
    explicit ApiCall(const char* name);
    ~ApiCall();
    ApiCall(const ApiCall&) = delete;
    ApiCall& operator=(const ApiCall&) = delete;
    // The outermost call on this thread's stack, or null.
    static const char* Current();

  private:
    const char* outer_;
};
// Records an event raised inside `call`; `raiser` names the handler type.
void RaisedInsideCall(const char* call, const char* raiser);

// The handlers added to one event, called in the order they were added.
template <typename H> class Handlers
{
  public:
    HRESULT Add(H* handler, EventRegistrationToken* token)
    {
        if (!handler || !token)
            return E_INVALIDARG;
        token->value = NextToken();
        items_.push_back({token->value, Ref<H>::Share(handler)});
        return S_OK;
    }
    HRESULT Remove(EventRegistrationToken token)
    {
        for (auto it = items_.begin(); it != items_.end(); ++it)
            if (it->first == token.value)
            {
                items_.erase(it);
                break;
            }
        return S_OK; // removing an unknown token is not an error
    }
    bool Empty() const { return items_.empty(); }
    size_t Size() const { return items_.size(); }
    // Lets go of every handler and of the list's storage.
    void Clear() { decltype(items_)().swap(items_); }
    // Calls every handler with the arguments; a handler added or removed by
    // another one during the call takes effect for the next raise. Returns
    // each handler's result.
    template <typename... A> std::vector<HRESULT> Raise(A... args)
    {
        if (const char* call = ApiCall::Current())
            RaisedInsideCall(call, __PRETTY_FUNCTION__);
        auto copy = items_;
        std::vector<HRESULT> results;
        for (auto& item : copy)
            results.push_back(item.second->Invoke(args...));
        return results;
    }

  private:
    std::vector<std::pair<INT64, Ref<H>>> items_;
};

// Texts
std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
std::wstring Str(LPCWSTR s);
// A copy the caller frees with CoTaskMemFree, as the runtime's strings are.
HRESULT OutString(const std::wstring& value, LPWSTR* out);

template <typename T> HRESULT OutValue(const T& value, T* out)
{
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// Stores what a property putter is given: a BOOL property keeps a bool.
template <typename T, typename U> HRESULT Keep(T& field, U value)
{
    field = std::move(value);
    return S_OK;
}
inline HRESULT Keep(bool& field, BOOL value)
{
    field = value != FALSE;
    return S_OK;
}

// A get_/put_ pair of one property: the getter returns `get` and the putter
// `put`, each with its parameter named v (the out pointer, the new value).
#define WV_ACCESSORS(Name, OutType, InType, get, put)                                                                  \
    HRESULT STDMETHODCALLTYPE get_##Name(OutType v) override                                                           \
    {                                                                                                                  \
        return get;                                                                                                    \
    }                                                                                                                  \
    HRESULT STDMETHODCALLTYPE put_##Name(InType v) override                                                            \
    {                                                                                                                  \
        return put;                                                                                                    \
    }

// Properties that only keep a value: the getter answers `field`, the putter
// stores into it. Text properties keep a std::wstring, object properties a Ref.
#define WV_PROPERTY(Name, Type, field) WV_ACCESSORS(Name, Type*, Type, OutValue<Type>(field, v), Keep(field, v))
#define WV_TEXT_PROPERTY(Name, field) WV_ACCESSORS(Name, LPWSTR*, LPCWSTR, OutString(field, v), Keep(field, Str(v)))
#define WV_OBJECT_PROPERTY(Name, Iface, field)                                                                         \
    WV_ACCESSORS(Name, Iface**, Iface*, field.CopyTo(v), Keep(field, Ref<Iface>::Share(v)))

// The add_/remove_ pair of an event whose handlers are kept in `list`.
#define WV_EVENT_PAIR(Name, Handler, list)                                                                             \
    HRESULT STDMETHODCALLTYPE add_##Name(Handler* h, EventRegistrationToken* t) override                               \
    {                                                                                                                  \
        return list.Add(h, t);                                                                                         \
    }                                                                                                                  \
    HRESULT STDMETHODCALLTYPE remove_##Name(EventRegistrationToken t) override                                         \
    {                                                                                                                  \
        return list.Remove(t);                                                                                         \
    }

// An object property the runtime does not offer: empty, and E_NOTIMPL.
template <typename T> HRESULT NotOffered(T** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return E_NOTIMPL;
}

constexpr HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

} // namespace wv
