// Event argument objects as the runtime hands them to handlers, for tests that
// call a handler body directly and read back what it set.
#pragma once

#include "core/app.h"
#include "core/com.h"
#include "support/com_fake.h"
#include "support/pump.h"

#include <WebView2.h>

#include <functional>
#include <string>

namespace zt
{

// Copies the text as UTF-16 into memory from CoTaskMemAlloc, because the caller of a WebView2
// string getter frees the result with CoTaskMemFree. An empty text still yields a valid
// one-element buffer, not a null pointer.
inline HRESULT Give(const std::string& text, LPWSTR* out)
{
    const std::wstring w = app::W(text);
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((w.size() + 1) * sizeof(wchar_t)));
    // The extra element in the allocation is for the terminator: "ab" needs three units, six
    // bytes.
    wcscpy(*out, w.c_str());
    return S_OK;
}

// Hands a plain value to an out parameter, as a property getter does.
template <typename T> HRESULT Out(T value, T* out)
{
    *out = value;
    // Always success, so a getter can return this call's result as its own.
    return S_OK;
}

// A deferral that only counts its completions, so a test can tell a handler that completes it
// twice from one that does so once.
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
    // The source's own reference keeps the object alive after the handler has released its one, so
    // the count can still be read.
    app::Ptr<FakeDeferral> deferral;
    int taken = 0;
    HRESULT Take(ICoreWebView2Deferral** out)
    {
        // Made on the first request; further requests share the same object, and their completions
        // add up in one count.
        if (!deferral)
            deferral.reset(new FakeDeferral);
        ++taken;
        // This reference is for the caller, who releases it as COM requires. Without it that
        // release would use up the source's own.
        deferral->AddRef();
        *out = deferral.get();
        return S_OK;
    }
    // Gives 0 both when no deferral was taken and when one is still open; `taken` tells the two
    // apart.
    int Completed() const { return deferral ? deferral->completed : 0; }
};

// Pumps until a deferral that was taken is completed; at once when none was.
inline bool Settled(const DeferralSource& source)
{
    // One completion is enough, however many times the deferral was taken. False means that the
    // default limit of PumpUntil passed first.
    return !source.taken || PumpUntil([&] { return source.Completed() > 0; });
}

// A request for a new window. The test sets `uri` and `userInitiated` before it calls the handler,
// and afterwards reads `handled`, `newWindow` and the deferrals.
class FakeNewWindowArgs : public Fake<ICoreWebView2NewWindowRequestedEventArgs>
{
  public:
    std::string uri;
    bool userInitiated = false;
    bool handled = false;
    // Stays null until a view has been handed over and accepted.
    app::Ptr<ICoreWebView2> newWindow;
    DeferralSource deferrals;
    // Runs when a view is handed over, before it is kept; a failure answered
    // here is the runtime refusing the view (and it is not kept).
    std::function<HRESULT(ICoreWebView2*)> onNewWindow;

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return Give(uri, value); }
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* view) override
    {
        // A refusal goes back to the handler as its own error code, and an earlier accepted view
        // stays in place.
        if (onNewWindow)
            if (const HRESULT hr = onNewWindow(view); FAILED(hr))
                return hr;
        // Holds a reference, since the handler may let go of its view as soon as this call
        // returns.
        newWindow = app::Ptr<ICoreWebView2>::Share(view);
        return S_OK;
    }
    // The caller receives a reference of its own to release; `newWindow` keeps the one it has.
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** view) override
    {
        *view = newWindow.copy().detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override
    {
        // BOOL is an int in which every nonzero value means true, so the comparison is with FALSE:
        // a 2 is stored as true.
        handled = value != FALSE;
        return S_OK;
    }
    // The type is spelled out because the field is a bool and the out parameter a BOOL; deduction
    // would find two different types for T and not compile.
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { return Out<BOOL>(handled, value); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return Out<BOOL>(userInitiated, value); }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override { return deferrals.Take(out); }
    // Window features are not modelled: a handler that asks gets a failure code, and its out
    // pointer is left untouched.
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override { return E_NOTIMPL; }
};

// A script dialog about to open. The test chooses the kind and the texts; the handler's answer is
// then found in `accepted` and `resultText`.
class FakeDialogArgs : public Fake<ICoreWebView2ScriptDialogOpeningEventArgs>
{
  public:
    std::string uri;
    COREWEBVIEW2_SCRIPT_DIALOG_KIND kind = COREWEBVIEW2_SCRIPT_DIALOG_KIND_ALERT;
    std::string message;
    std::string defaultText;
    // Still 0 when the handler and its deferral are finished means that the dialog was cancelled,
    // as WebView2 treats one that is not accepted.
    int accepted = 0;
    // Starts empty instead of as a copy of `defaultText`, so a test sees only what the handler
    // wrote.
    std::string resultText;
    DeferralSource deferrals;

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return Give(uri, value); }
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* value) override { return Out(kind, value); }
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
        // Converted back from UTF-16, so that tests can compare it with ordinary string literals.
        resultText = app::U(value);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override { return deferrals.Take(out); }
};

class FakeProcessFailedArgs : public Fake<ICoreWebView2ProcessFailedEventArgs>
{
  public:
    // A lost render process unless the test sets another kind.
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* value) override
    {
        return Out(kind, value);
    }
};

// The start of a navigation. `cancel` may be set by the test beforehand and shows afterwards
// whether the handler stopped the page.
class FakeNavigationStartingArgs : public Fake<ICoreWebView2NavigationStartingEventArgs>
{
  public:
    std::string uri;
    bool cancel = false;
    // WebView2 gives the events of one navigation the same id, so a test that plays a whole
    // navigation sets this number alike in the starting, loading and completed arguments.
    UINT64 navigationId = 0;

    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return Give(uri, value); }
    // Fixed answers: to the handler the navigation is neither a user's action nor a redirect.
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* value) override { return Out<BOOL>(FALSE, value); }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* value) override { return Out<BOOL>(FALSE, value); }
    HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return Out<BOOL>(cancel, value); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override
    {
        cancel = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return Out(navigationId, value); }
};

class FakeContentLoadingArgs : public Fake<ICoreWebView2ContentLoadingEventArgs>
{
  public:
    UINT64 navigationId = 0;
    // The content is never reported as an error page; only the navigation id can be varied.
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* value) override { return Out<BOOL>(FALSE, value); }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return Out(navigationId, value); }
};

class FakeSourceChangedArgs : public Fake<ICoreWebView2SourceChangedEventArgs>
{
  public:
    // False stands for a change within the same document, such as a jump to a fragment.
    bool newDocument = true;
    HRESULT STDMETHODCALLTYPE get_IsNewDocument(BOOL* value) override { return Out<BOOL>(newDocument, value); }
};

// The end of a navigation, successful unless the test clears `success`.
class FakeNavigationCompletedArgs : public Fake<ICoreWebView2NavigationCompletedEventArgs>
{
  public:
    bool success = true;
    UINT64 navigationId = 0;
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* value) override { return Out<BOOL>(success, value); }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* value) override
    {
        // The same status whatever `success` says, so a failure shows only through get_IsSuccess
        // and has no particular cause.
        return Out(COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, value);
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* value) override { return Out(navigationId, value); }
};

// Hands a UTF-16 text to an out parameter as the runtime does, unit for unit
// (a text that UTF-8 cannot carry, such as an unpaired surrogate, too).
inline HRESULT GiveWide(const std::wstring& text, LPWSTR* out)
{
    *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    wcscpy(*out, text.c_str());
    return S_OK;
}

// A download that never moves: its handlers are taken and dropped.
class FakeDownloadOperation : public Fake<ICoreWebView2DownloadOperation>
{
  public:
    std::string uri;
    std::string mimeType;
    // The announced size, which the test sets; the count of received bytes below stays at 0
    // whatever it is.
    INT64 totalBytes = 0;

    // Reports success without writing the token. The remove calls accept whatever token they are
    // given, so a handler can register and unregister as usual.
    HRESULT STDMETHODCALLTYPE add_BytesReceivedChanged(ICoreWebView2BytesReceivedChangedEventHandler*,
                                                       EventRegistrationToken*) override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_BytesReceivedChanged(EventRegistrationToken) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_EstimatedEndTimeChanged(ICoreWebView2EstimatedEndTimeChangedEventHandler*,
                                                          EventRegistrationToken*) override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_EstimatedEndTimeChanged(EventRegistrationToken) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE add_StateChanged(ICoreWebView2StateChangedEventHandler*, EventRegistrationToken*) override
    {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_StateChanged(EventRegistrationToken) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* value) override { return Give(uri, value); }
    // An empty text, not a failure, so handlers that read this property carry on.
    HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR* value) override { return Give("", value); }
    HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR* value) override { return Give(mimeType, value); }
    HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* value) override { return Out(totalBytes, value); }
    HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* value) override { return Out<INT64>(0, value); }
    HRESULT STDMETHODCALLTYPE get_EstimatedEndTime(LPWSTR* value) override { return Give("", value); }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* value) override { return Give("", value); }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* value) override
    {
        // Constant, even after Cancel, Pause or Resume: those succeed without changing anything
        // that can be read back here.
        return Out(COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS, value);
    }
    HRESULT STDMETHODCALLTYPE get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* value) override
    {
        // Agrees with the state above: a download in progress has no reason for an interruption.
        return Out(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE, value);
    }
    HRESULT STDMETHODCALLTYPE Cancel() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Pause() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Resume() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE get_CanResume(BOOL* value) override { return Out<BOOL>(FALSE, value); }
};

// A download about to start. The test fills in the operation and the proposed path, then reads
// which path, cancel and handled values the handler left behind.
class FakeDownloadStartingArgs : public Fake<ICoreWebView2DownloadStartingEventArgs>
{
  public:
    // Created together with the arguments, so a test can set its `uri` or `mimeType` directly,
    // without making an operation first.
    app::Ptr<FakeDownloadOperation> operation{new FakeDownloadOperation};
    std::wstring resultFilePath; // the runtime's proposal, then what the handler set
    bool cancel = false;
    bool handled = false;
    DeferralSource deferrals;

    // Passes out an extra reference, so the operation outlives these arguments if the handler
    // keeps it.
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** value) override
    {
        *value = operation.copy().detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* value) override { return Out<BOOL>(cancel, value); }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override
    {
        cancel = value != FALSE;
        return S_OK;
    }
    // Goes through GiveWide so that a path with an unpaired surrogate, which NTFS names may
    // contain, reaches the handler unchanged.
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* value) override { return GiveWide(resultFilePath, value); }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR value) override
    {
        // A std::wstring cannot be built from a null pointer, so null is stored as an empty path.
        resultFilePath = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* value) override { return Out<BOOL>(handled, value); }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override
    {
        handled = value != FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** out) override { return deferrals.Take(out); }
};

// Owns a fake made with new.
template <typename T> app::Ptr<T> Make()
{
    // T needs a default constructor; a test sets the public fields through the returned pointer
    // before it hands the object to a handler.
    return app::Ptr<T>(new T);
}

} // namespace zt
