// Event argument objects. Inputs come from the runtime or the test that
// raises the event; whatever a handler sets goes straight into the event's
// Fired record, so that the test reads it even after the objects are gone.
#pragma once

#include "runtime.h"

namespace wv
{

// Common part: the record and the deferral.
class ArgsBase
{
  public:
    // `defaults`: what the record holds for the values a handler may set,
    // until it sets them.
    explicit ArgsBase(std::shared_ptr<Fired> f, std::initializer_list<std::pair<const char*, json>> defaults = {})
        : f_(std::move(f))
    {
        // Assignment replaces whatever the record already holds under the key, so a "state" put
        // there beforehand is reset here, while keys outside the defaults, such as "uri" for a
        // permission request, stay as they were.
        for (auto& [key, value] : defaults)
            R()[key] = value;
    }
    // A live reference into the shared record, not a copy: a write through it is seen by every
    // holder of the record.
    json& R() { return f_->result; }
    HRESULT Defer(ICoreWebView2Deferral** out)
    {
        // The pointer is checked before Failure is asked, so a null `out` gives E_POINTER even
        // when Failure has a result for this call.
        if (!out)
            return E_POINTER;
        // A result from Failure takes the place of the call: no deferral is made and *out keeps
        // what the caller had in it.
        if (auto hr = Failure("GetDeferral"))
            return *hr;
        *out = MakeDeferral(f_).Detach();
        return S_OK;
    }
    // Whoever copies this pointer keeps the record alive after the arguments object is released.
    const std::shared_ptr<Fired>& Record() const { return f_; }

  protected:
    // A missing key reads as FALSE. A key that is present must hold a JSON boolean: value() falls
    // back only when the key is absent and throws on another type, even for the number 1.
    HRESULT GetBool(const char* key, BOOL* out)
    {
        if (!out)
            return E_POINTER;
        *out = R().value(key, false) ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT PutBool(const char* key, BOOL value)
    {
        // BOOL is an int, so storing it unconverted would write a JSON number that GetBool could
        // not read back. With the comparison, putting 5 stores true and the getter then answers
        // TRUE.
        R()[key] = value != FALSE;
        return S_OK;
    }
    // A missing key gives an empty text, not an error. The text is widened anew on each read, and
    // the caller gets its own copy to free.
    HRESULT GetText(const char* key, LPWSTR* out) { return OutString(Wide(R().value(key, std::string())), out); }

    std::shared_ptr<Fired> f_;
};

// A BOOL property of an event's arguments kept in the record under `key`.
#define WV_RECORDED_FLAG(Name, key) WV_ACCESSORS(Name, BOOL*, BOOL, GetBool(key, v), PutBool(key, v))

// The navigation's facts are fixed in members at construction; only the cancel choice goes through
// the record. ArgsBase is a plain second base outside the interface list, so QueryInterface does
// not hand it out.
class NavigationStartingArgs final : public Object<NavigationStartingArgs, ICoreWebView2NavigationStartingEventArgs,
                                                   ICoreWebView2NavigationStartingEventArgs>,
                                     public ArgsBase
{
  public:
    // Object counts instances under this text in its constructor and destructor, when the derived
    // members do not exist; that works because the text is static.
    static constexpr const char* kKind = "NavigationStartingEventArgs";
    NavigationStartingArgs(std::shared_ptr<Fired> f, std::wstring uri, UINT64 id, bool user, bool redirected)
        : ArgsBase(std::move(f), {{"cancel", false}}), uri_(std::move(uri)), id_(id), user_(user),
          redirected_(redirected)
    {
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return OutString(uri_, v); }
    // The type is spelled out because the field is a bool and the out parameter a BOOL*: OutValue
    // could not deduce one T from both.
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return OutValue<BOOL>(user_, v); }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override { return OutValue<BOOL>(redirected_, v); }
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders** v) override;
    // Getter and putter both work on the record, so a later handler reads what an earlier one set:
    // after put_Cancel(TRUE) the record holds "cancel": true.
    WV_RECORDED_FLAG(Cancel, "cancel")
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override { return OutValue(id_, v); }

  private:
    std::wstring uri_;
    UINT64 id_;
    bool user_, redirected_;
};

// Has no record and no ArgsBase: there is nothing here for a handler to set, so the two values are
// copied in and only read.
class ContentLoadingArgs final
    : public Object<ContentLoadingArgs, ICoreWebView2ContentLoadingEventArgs, ICoreWebView2ContentLoadingEventArgs>
{
  public:
    static constexpr const char* kKind = "ContentLoadingEventArgs";
    ContentLoadingArgs(bool errorPage, UINT64 id) : errorPage_(errorPage), id_(id) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* v) override { return OutValue<BOOL>(errorPage_, v); }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override { return OutValue(id_, v); }

  private:
    bool errorPage_;
    UINT64 id_;
};

} // namespace wv

// DOMContentLoaded's arguments as documented. The header declares only what
// the system uses, and the system has no DOMContentLoaded handler yet: the
// interface is the runtime's own until it does.
MIDL_INTERFACE("963dd673-adbd-461e-8728-5e8c63ac7ac0")
ICoreWebView2DOMContentLoadedEventArgs : public IUnknown
{
  public:
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64 * value) = 0;
};
// Gives __uuidof its answer for this interface, which Object::QueryInterface compares with the
// requested id. The numbers repeat the text in MIDL_INTERFACE, and the two must stay equal. It
// stands at global scope, like the interface, which is why namespace wv is closed before it and
// reopened after.
__CRT_UUID_DECL(ICoreWebView2DOMContentLoadedEventArgs, 0x963dd673, 0xadbd, 0x461e, 0x87, 0x28, 0x5e, 0x8c, 0x63, 0xac,
                0x7a, 0xc0)

namespace wv
{

class DOMContentLoadedArgs final : public Object<DOMContentLoadedArgs, ICoreWebView2DOMContentLoadedEventArgs,
                                                 ICoreWebView2DOMContentLoadedEventArgs>
{
  public:
    static constexpr const char* kKind = "DOMContentLoadedEventArgs";
    explicit DOMContentLoadedArgs(UINT64 id) : id_(id) {}
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override { return OutValue(id_, v); }

  private:
    UINT64 id_;
};

class SourceChangedArgs final
    : public Object<SourceChangedArgs, ICoreWebView2SourceChangedEventArgs, ICoreWebView2SourceChangedEventArgs>
{
  public:
    static constexpr const char* kKind = "SourceChangedEventArgs";
    explicit SourceChangedArgs(bool newDocument) : newDocument_(newDocument) {}
    HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* v) override { return OutValue<BOOL>(newDocument_, v); }

  private:
    bool newDocument_;
};

// Derives from version 2 alone, which itself extends version 1, but lists both because
// QueryInterface answers just the listed ones. Tests can thus switch version 2 off through Offered
// while version 1 still answers; a handler then gets no pointer through which to read the HTTP
// status.
class NavigationCompletedArgs final
    : public Object<NavigationCompletedArgs, ICoreWebView2NavigationCompletedEventArgs2,
                    ICoreWebView2NavigationCompletedEventArgs, ICoreWebView2NavigationCompletedEventArgs2>
{
  public:
    static constexpr const char* kKind = "NavigationCompletedEventArgs";
    // Nothing here ties the three outcome values together, so the creator must pass an `ok`,
    // `status` and `http` that agree.
    NavigationCompletedArgs(bool ok, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id, int http)
        : ok_(ok), status_(status), id_(id), http_(http)
    {
    }
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override { return OutValue<BOOL>(ok_, v); }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* v) override
    {
        return OutValue(status_, v);
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override { return OutValue(id_, v); }
    HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* v) override { return OutValue(http_, v); }

  private:
    bool ok_;
    COREWEBVIEW2_WEB_ERROR_STATUS status_;
    UINT64 id_;
    int http_;
};

// A key pressed while the view has the focus, from the window or a test.
class AcceleratorKeyArgs final : public Object<AcceleratorKeyArgs, ICoreWebView2AcceleratorKeyPressedEventArgs,
                                               ICoreWebView2AcceleratorKeyPressedEventArgs>,
                                 public ArgsBase
{
  public:
    static constexpr const char* kKind = "AcceleratorKeyPressedEventArgs";
    AcceleratorKeyArgs(std::shared_ptr<Fired> f, COREWEBVIEW2_KEY_EVENT_KIND kind, UINT key, INT lparam,
                       COREWEBVIEW2_PHYSICAL_KEY_STATUS status)
        : ArgsBase(std::move(f), {{"handled", false}}), kind_(kind), key_(key), lparam_(lparam), status_(status)
    {
    }
    HRESULT STDMETHODCALLTYPE get_KeyEventKind(COREWEBVIEW2_KEY_EVENT_KIND* v) override { return OutValue(kind_, v); }
    HRESULT STDMETHODCALLTYPE get_VirtualKey(UINT* v) override { return OutValue(key_, v); }
    HRESULT STDMETHODCALLTYPE get_KeyEventLParam(INT* v) override { return OutValue(lparam_, v); }
    HRESULT STDMETHODCALLTYPE get_PhysicalKeyStatus(COREWEBVIEW2_PHYSICAL_KEY_STATUS* v) override
    {
        return OutValue(status_, v);
    }
    // The constructor stores false first, so "handled" is in the record even when no handler
    // touches it.
    WV_RECORDED_FLAG(Handled, "handled")

  private:
    COREWEBVIEW2_KEY_EVENT_KIND kind_;
    UINT key_;
    INT lparam_;
    COREWEBVIEW2_PHYSICAL_KEY_STATUS status_;
};

// A permission request of a page or one of its frames; the same object goes
// to the frames' handlers first and then to the view's, as the runtime does.
class PermissionArgs final
    : public Object<PermissionArgs, ICoreWebView2PermissionRequestedEventArgs3,
                    ICoreWebView2PermissionRequestedEventArgs, ICoreWebView2PermissionRequestedEventArgs2,
                    ICoreWebView2PermissionRequestedEventArgs3>,
      public ArgsBase
{
  public:
    static constexpr const char* kKind = "PermissionRequestedEventArgs";
    // Only the handler's answers get defaults. The address, kind and user flag are read from the
    // record too, so whoever raises the event puts them there.
    explicit PermissionArgs(std::shared_ptr<Fired> f)
        : ArgsBase(std::move(f), {{"state", static_cast<int>(COREWEBVIEW2_PERMISSION_STATE_DEFAULT)},
                                  {"handled", false},
                                  {"savesInProfile", true}})
    {
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return GetText("uri", v); }
    HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* v) override
    {
        // The kind is kept as a plain number and cast back unchecked; without the key it reads as
        // 0.
        return OutValue(static_cast<COREWEBVIEW2_PERMISSION_KIND>(R().value("kind", 0)), v);
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return GetBool("userInitiated", v); }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* v) override
    {
        return OutValue(static_cast<COREWEBVIEW2_PERMISSION_STATE>(R().value("state", 0)), v);
    }
    HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE v) override
    {
        // The enum's values run from 0 to 2, so 3 or -1 is refused and the record keeps the
        // previous state.
        if (v < COREWEBVIEW2_PERMISSION_STATE_DEFAULT || v > COREWEBVIEW2_PERMISSION_STATE_DENY)
            return E_INVALIDARG;
        R()["state"] = static_cast<int>(v);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** v) override { return Defer(v); }
    // As frame and view handlers share this object, a flag set by a frame's handler is what the
    // view's handler reads.
    WV_RECORDED_FLAG(Handled, "handled")
    WV_RECORDED_FLAG(SavesInProfile, "savesInProfile")
};

// Plain IUnknown arguments of the events that carry none.
class EmptyArgs final : public Object<EmptyArgs, IUnknown>
{
  public:
    // With no interfaces listed, the fold in QueryInterface is false, so IUnknown is the only one
    // answered.
    static constexpr const char* kKind = "EmptyEventArgs";
};

// A message the page posted (WebMessageReceived).
class WebMessageArgs final
    : public Object<WebMessageArgs, ICoreWebView2WebMessageReceivedEventArgs, ICoreWebView2WebMessageReceivedEventArgs>
{
  public:
    static constexpr const char* kKind = "WebMessageReceivedEventArgs";
    // `text` is empty as an optional only for a message that was not a string; an empty string
    // message must still be passed as a present value, or it would be refused on reading.
    WebMessageArgs(std::wstring source, std::wstring json, std::optional<std::wstring> text)
        : source_(std::move(source)), json_(std::move(json)), text_(std::move(text))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override { return OutString(source_, v); }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* v) override { return OutString(json_, v); }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override
    {
        // The out pointer is cleared before the refusal below, so a caller that gets E_INVALIDARG
        // holds null and has nothing to free.
        if (!v)
            return E_POINTER;
        *v = nullptr;
        // Only a message posted as a string can be read as one.
        if (!text_)
            return E_INVALIDARG;
        return OutString(*text_, v);
    }

  private:
    std::wstring source_, json_;
    std::optional<std::wstring> text_;
};

} // namespace wv
