// Events raised by the runtime itself on the way of a navigation, and the
// events that tests raise by name.
#include "args.h"
#include "objects.h"

namespace wv
{

namespace
{

class ExternalSchemeArgs final
    : public Object<ExternalSchemeArgs, ICoreWebView2LaunchingExternalUriSchemeEventArgs,
                    ICoreWebView2LaunchingExternalUriSchemeEventArgs>,
      public ArgsBase
{
public:
    static constexpr const char* kKind = "LaunchingExternalUriSchemeEventArgs";
    ExternalSchemeArgs(std::shared_ptr<Fired> f) : ArgsBase(std::move(f)) { R()["cancel"] = false; }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return GetText("uri", v); }
    HRESULT STDMETHODCALLTYPE get_InitiatingOrigin(LPWSTR* v) override { return GetText("initiatingOrigin", v); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return GetBool("userInitiated", v); }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override { return GetBool("cancel", v); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override { return PutBool("cancel", v); }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** v) override { return Defer(v); }
};

class CertificateErrorArgs final
    : public Object<CertificateErrorArgs, ICoreWebView2ServerCertificateErrorDetectedEventArgs,
                    ICoreWebView2ServerCertificateErrorDetectedEventArgs>,
      public ArgsBase
{
public:
    static constexpr const char* kKind = "ServerCertificateErrorDetectedEventArgs";
    CertificateErrorArgs(std::shared_ptr<Fired> f) : ArgsBase(std::move(f))
    {
        R()["action"] = static_cast<int>(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT);
    }
    HRESULT STDMETHODCALLTYPE get_ErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* v) override
    {
        return OutValue(static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(R().value("errorStatus", 0)), v);
    }
    HRESULT STDMETHODCALLTYPE get_RequestUri(LPWSTR* v) override { return GetText("requestUri", v); }
    HRESULT STDMETHODCALLTYPE get_ServerCertificate(ICoreWebView2Certificate** v) override
    {
        if (!v)
            return E_POINTER;
        *v = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE get_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION* v) override
    {
        return OutValue(static_cast<COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION>(R().value("action", 2)), v);
    }
    HRESULT STDMETHODCALLTYPE put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION v) override
    {
        R()["action"] = static_cast<int>(v);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** v) override { return Defer(v); }
};

}  // namespace

void RaiseExternalScheme(const std::shared_ptr<ViewState>& v, const std::wstring& uri, std::function<void()> then)
{
    Ref<ICoreWebView2> view = ViewObject(v);
    auto f = NewFired("LaunchingExternalUriScheme", v->id);
    f->result["uri"] = Utf8(uri);
    f->result["initiatingOrigin"] = "";
    f->result["userInitiated"] = false;
    auto args = Make<ExternalSchemeArgs>(f);
    f->then = [v, f, then] {
        // Without a handler that cancels, the runtime would hand the address
        // to the program registered for the scheme: recorded, nothing runs.
        Emit({{"event", "externalLaunch"},
              {"view", v->id},
              {"uri", f->result["uri"]},
              {"cancelled", f->result.value("cancel", false)}});
        then();
    };
    std::vector<HRESULT> results;
    if (view && Offered(__uuidof(ICoreWebView2_18)))
        results = v->externalUriScheme.Raise(view.get(), args.get());
    HandlersReturned(f, results);
}

void RaiseCertificateError(const std::shared_ptr<ViewState>& v, const std::wstring& uri,
                           COREWEBVIEW2_WEB_ERROR_STATUS status, std::function<void(bool proceed)> then)
{
    Ref<ICoreWebView2> view = ViewObject(v);
    auto f = NewFired("ServerCertificateErrorDetected", v->id);
    f->result["requestUri"] = Utf8(uri);
    f->result["errorStatus"] = static_cast<int>(status);
    auto args = Make<CertificateErrorArgs>(f);
    f->then = [f, then] {
        then(f->result.value("action", 2) == COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW);
    };
    std::vector<HRESULT> results;
    if (view)
        results = v->certificateError.Raise(view.get(), args.get());
    HandlersReturned(f, results);
}

std::string FireEvent(const std::shared_ptr<ViewState>& v, const std::string& name, const json& args, json& out)
{
    (void)v;
    (void)args;
    (void)out;
    return "unknown event: " + name;
}

}  // namespace wv
