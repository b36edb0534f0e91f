// Event argument objects as the runtime hands them to handlers, for tests that
// call a handler body directly and read back what it set.
#pragma once

#include "core/app.h"
#include "core/com.h"
#include "support/pump.h"

#include <WebView2.h>

#include <atomic>
#include <string>

namespace zt
{

// Reference counting for a fake of one interface. Made with new; the creator
// holds the first reference.
template <typename Iface> class Fake : public Iface
{
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(Iface)))
        {
            *out = static_cast<Iface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --refs_;
        if (left == 0)
            delete this;
        return left;
    }

  protected:
    virtual ~Fake() = default;

  private:
    std::atomic<ULONG> refs_{1};
};

inline HRESULT Give(const std::string& text, LPWSTR* out)
{
    const std::wstring w = app::W(text);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
    wcscpy(*out, w.c_str());
    return S_OK;
}

class FakeDeferral : public Fake<ICoreWebView2Deferral>
{
  public:
    int completed = 0;
    HRESULT STDMETHODCALLTYPE Complete() override
    {
        ++completed;
        return S_OK;
    }
};

// Hands out one deferral and remembers it.
struct DeferralSource
{
    app::Ptr<FakeDeferral> deferral;
    int taken = 0;
    HRESULT Take(ICoreWebView2Deferral** out)
    {
        if (!deferral)
            deferral.reset(new FakeDeferral);
        ++taken;
        deferral->AddRef();
        *out = deferral.get();
        return S_OK;
    }
    int Completed() const { return deferral ? deferral->completed : 0; }
};

// Pumps until a deferral that was taken is completed; at once when none was.
inline bool Settled(const DeferralSource& source)
{
    return !source.taken || PumpUntil([&] { return source.Completed() > 0; });
}

class FakeNewWindowArgs : public Fake<ICoreWebView2NewWindowRequestedEventArgs>
{
  public:
    std::string uri;
    bool userInitiated = false;
    bool handled = false;
    app::Ptr<ICoreWebView2> newWindow;
    DeferralSource deferrals;

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return Give(uri, value); }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* view) override
    {
        newWindow = app::Ptr<ICoreWebView2>::Share(view);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** view) override
    {
        *view = newWindow.copy().detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override
    {
        handled = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override
    {
        *value = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override
    {
        *value = userInitiated;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override { return deferrals.Take(out); }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { return E_NOTIMPL; }
};

class FakeDialogArgs : public Fake<ICoreWebView2ScriptDialogOpeningEventArgs>
{
  public:
    std::string uri;
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    std::string message;
    std::string defaultText;
    int accepted = 0;
    std::string resultText;
    DeferralSource deferrals;

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return Give(uri, value); }
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* value) override
    {
        *value = kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* value) override { return Give(message, value); }
    HRESULT STDMETHODCALLTYPE Accept() override
    {
        ++accepted;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* value) override { return Give(defaultText, value); }
    HRESULT STDMETHODCALLTYPE get_ResultText(LPWSTR* value) override { return Give(resultText, value); }
    HRESULT STDMETHODCALLTYPE put_ResultText(LPCWSTR value) override
    {
        resultText = app::U(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override { return deferrals.Take(out); }
};

class FakeProcessFailedArgs : public Fake<ICoreWebView2ProcessFailedEventArgs>
{
  public:
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override
    {
        *value = kind;
        return S_OK;
    }
};

class FakeNavigationStartingArgs : public Fake<ICoreWebView2NavigationStartingEventArgs>
{
  public:
    std::string uri;
    bool cancel = false;
    UINT64 navigationId = 0;

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return Give(uri, value); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override
    {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override
    {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override
    {
        *value = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override
    {
        cancel = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override
    {
        *value = navigationId;
        return S_OK;
    }
};

class FakeContentLoadingArgs : public Fake<ICoreWebView2ContentLoadingEventArgs>
{
  public:
    UINT64 navigationId = 0;
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override
    {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override
    {
        *value = navigationId;
        return S_OK;
    }
};

class FakeNavigationCompletedArgs : public Fake<ICoreWebView2NavigationCompletedEventArgs>
{
  public:
    bool success = true;
    UINT64 navigationId = 0;
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override
    {
        *value = success;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override
    {
        *value = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override
    {
        *value = navigationId;
        return S_OK;
    }
};

// Owns a fake made with new.
template <typename T> app::Ptr<T> Make()
{
    return app::Ptr<T>(new T);
}

} // namespace zt
