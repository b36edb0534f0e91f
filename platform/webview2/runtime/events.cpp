// Events raised by the runtime itself on the way of a navigation, and the
// events that tests raise by name.
#include "args.h"
#include "engine.h"
#include "handover.h"
#include "objects.h"
#include "resources.h"

#include <shlobj.h>

namespace wv
{

// Returns an empty string when the shell cannot name the folder.
std::wstring DownloadsFolder()
{
    PWSTR folder = nullptr;
    std::wstring dir;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &folder)) && folder)
        dir = folder;
    // The shell's buffer is released whether or not the call succeeded; CoTaskMemFree accepts
    // null.
    CoTaskMemFree(folder);
    return dir;
}

namespace
{

// Like the other argument objects on ArgsBase, this one keeps its values in the JSON record of the
// Fired it was made with: getters read the record and setters write to it. The code that raised
// the event then finds the handlers' decisions in f->result and needs no access to this object.
class ExternalSchemeArgs final : public Object<ExternalSchemeArgs, ICoreWebView2LaunchingExternalUriSchemeEventArgs,
                                               ICoreWebView2LaunchingExternalUriSchemeEventArgs>,
                                 public ArgsBase
{
  public:
    static constexpr const char* kKind = "LaunchingExternalUriSchemeEventArgs";
    ExternalSchemeArgs(std::shared_ptr<Fired> f) : ArgsBase(std::move(f), {{"cancel", false}}) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return GetText("uri", v); }
    HRESULT STDMETHODCALLTYPE get_InitiatingOrigin(LPWSTR* v) override { return GetText("initiatingOrigin", v); }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return GetBool("userInitiated", v); }
    WV_RECORDED_FLAG(Cancel, "cancel")
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** v) override { return Defer(v); }
};

// The handler's choice is stored as a plain integer under "action", starting at DEFAULT, and
// RaiseCertificateError reads it from there once the event is settled.
class CertificateErrorArgs final
    : public Object<CertificateErrorArgs, ICoreWebView2ServerCertificateErrorDetectedEventArgs,
                    ICoreWebView2ServerCertificateErrorDetectedEventArgs>,
      public ArgsBase
{
  public:
    static constexpr const char* kKind = "ServerCertificateErrorDetectedEventArgs";
    CertificateErrorArgs(std::shared_ptr<Fired> f)
        : ArgsBase(std::move(f), {{"action", static_cast<int>(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_DEFAULT)}})
    {
    }
    HRESULT STDMETHODCALLTYPE get_ErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* v) override
    {
        return OutValue(static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(R().value("errorStatus", 0)), v);
    }
    HRESULT STDMETHODCALLTYPE get_RequestUri(LPWSTR* v) override { return GetText("requestUri", v); }
    HRESULT STDMETHODCALLTYPE get_ServerCertificate(ICoreWebView2Certificate** v) override { return NotOffered(v); }
    HRESULT STDMETHODCALLTYPE get_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION* v) override
    {
        // The fallback 2 is the value of the DEFAULT action, so a record without the key reads as
        // undecided.
        return OutValue(static_cast<COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION>(R().value("action", 2)), v);
    }
    HRESULT STDMETHODCALLTYPE put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION v) override
    {
        R()["action"] = static_cast<int>(v);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** v) override { return Defer(v); }
};

} // namespace

// Raises the event and calls then when it is settled, whether or not a handler cancelled. The
// decision itself is not passed on; it shows in the emitted externalLaunch event.
void RaiseExternalScheme(const std::shared_ptr<ViewState>& v, const std::wstring& uri, std::function<void()> then)
{
    Ref<ICoreWebView2> view = ViewObject(v);
    auto f = NewFired("LaunchingExternalUriScheme", v->id);
    f->result["uri"] = Utf8(uri);
    f->result["initiatingOrigin"] = "";
    f->result["userInitiated"] = false;
    auto args = Make<ExternalSchemeArgs>(f);
    // The continuation has to be in place before HandlersReturned, which is told at the end that
    // the handlers are done.
    f->then = [v, f, then]
    {
        // Without a handler that cancels, the runtime would hand the address
        // to the program registered for the scheme: recorded, nothing runs.
        Emit({{"event", "externalLaunch"},
              {"view", v->id},
              {"uri", f->result["uri"]},
              {"cancelled", f->result.value("cancel", false)}});
        then();
    };
    std::vector<HRESULT> results;
    // The event came with ICoreWebView2_18. When that interface is not offered, or the view object
    // is gone, no handler is raised, yet HandlersReturned still gets an empty result list so that
    // the event can settle.
    if (view && Offered(__uuidof(ICoreWebView2_18)))
        results = v->externalUriScheme.Raise(view.get(), args.get());
    HandlersReturned(f, results);
}

// Asks the handlers whether a navigation may go on in spite of a certificate error, and passes the
// answer to then as a bool.
void RaiseCertificateError(const std::shared_ptr<ViewState>& v, const std::wstring& uri,
                           COREWEBVIEW2_WEB_ERROR_STATUS status, std::function<void(bool proceed)> then)
{
    Ref<ICoreWebView2> view = ViewObject(v);
    auto f = NewFired("ServerCertificateErrorDetected", v->id);
    f->result["requestUri"] = Utf8(uri);
    f->result["errorStatus"] = static_cast<int>(status);
    auto args = Make<CertificateErrorArgs>(f);
    // Only ALWAYS_ALLOW lets the request proceed. CANCEL and an untouched DEFAULT both give false,
    // so without a handler the answer is no.
    f->then = [f, then]
    { then(f->result.value("action", 2) == COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW); };
    std::vector<HRESULT> results;
    if (view)
        results = v->certificateError.Raise(view.get(), args.get());
    HandlersReturned(f, results);
}

namespace
{

// ---- Argument objects of the events tests raise --------------------------

class WindowFeatures final : public Object<WindowFeatures, ICoreWebView2WindowFeatures, ICoreWebView2WindowFeatures>
{
  public:
    static constexpr const char* kKind = "WindowFeatures";
    // Takes an object with optional left, top, width and height numbers and the four display
    // flags. In engine mode Features builds it; for a test it is the "features" argument, which
    // may be empty.
    explicit WindowFeatures(json f) : f_(std::move(f)) {}
    HRESULT STDMETHODCALLTYPE get_HasPosition(BOOL* v) override
    {
        // One coordinate is enough. {"left": 10} gives HasPosition TRUE, Left 10 and Top 0, since
        // U reads an absent key as 0.
        return B(f_.contains("left") || f_.contains("top"), v);
    }
    HRESULT STDMETHODCALLTYPE get_HasSize(BOOL* v) override
    {
        return B(f_.contains("width") || f_.contains("height"), v);
    }
    HRESULT STDMETHODCALLTYPE get_Left(UINT32* v) override { return U("left", v); }
    HRESULT STDMETHODCALLTYPE get_Top(UINT32* v) override { return U("top", v); }
    HRESULT STDMETHODCALLTYPE get_Height(UINT32* v) override { return U("height", v); }
    HRESULT STDMETHODCALLTYPE get_Width(UINT32* v) override { return U("width", v); }
    // An absent display flag counts as shown, so an empty features object answers TRUE for the
    // menu bar, status, toolbar and scroll bars.
    HRESULT STDMETHODCALLTYPE get_ShouldDisplayMenuBar(BOOL* v) override { return B(f_.value("menuBar", true), v); }
    HRESULT STDMETHODCALLTYPE get_ShouldDisplayStatus(BOOL* v) override { return B(f_.value("status", true), v); }
    HRESULT STDMETHODCALLTYPE get_ShouldDisplayToolbar(BOOL* v) override { return B(f_.value("toolbar", true), v); }
    HRESULT STDMETHODCALLTYPE get_ShouldDisplayScrollBars(BOOL* v) override
    {
        return B(f_.value("scrollBars", true), v);
    }

  private:
    static HRESULT B(bool b, BOOL* v) { return OutValue<BOOL>(b, v); }
    HRESULT U(const char* k, UINT32* v) { return OutValue<UINT32>(f_.value(k, 0u), v); }
    json f_;
};

// Carries one new-window request to the handlers and their answer back. put_NewWindow checks and
// stores the view, and tells the raising code early through handedOver_; the final answer is read
// from newWindow_ and the "handled" flag when the event is settled.
class NewWindowArgs final
    : public Object<NewWindowArgs, ICoreWebView2NewWindowRequestedEventArgs2, ICoreWebView2NewWindowRequestedEventArgs,
                    ICoreWebView2NewWindowRequestedEventArgs2>,
      public ArgsBase
{
  public:
    static constexpr const char* kKind = "NewWindowRequestedEventArgs";
    NewWindowArgs(std::shared_ptr<Fired> f, json features, std::shared_ptr<ViewState> opener)
        : ArgsBase(std::move(f), {{"handled", false}, {"newWindow", nullptr}}), features_(std::move(features)),
          opener_(std::move(opener))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return GetText("uri", v); }
    // The view handed back must be of the opener's environment and must not
    // have navigated; what it shows from then on is new content, which has
    // none of the view's request filters (nor, in engine mode, its DevTools
    // session's state: calls made from here on wait for the new page).
    HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* w) override
    {
        // Null is refused, so a view once set can be replaced by another but not taken back.
        if (!w)
            return E_INVALIDARG;
        // The program's pointer is matched by identity against the object of each known view; a
        // pointer that belongs to none is refused.
        std::shared_ptr<ViewState> target;
        for (auto& v : AllViews())
            if (ViewObject(v).get() == w)
                target = v;
        if (!target || target->closed)
            return E_INVALIDARG;
        auto opener = opener_.lock();
        // Also refuses the opener itself, and refuses whatever is passed once the opener is gone.
        if (!opener || target->env.get() != opener->env.get() || target == opener)
            return E_INVALIDARG;
        // nav covers a navigation under way that has no history entry yet.
        if (!target->history.empty() || target->nav)
            return kInvalidState;
        // The handler may change its mind. The view named before had its DevTools calls put on
        // hold by the earlier call, and they must be let go here, or they would stay queued for a
        // page that is not coming. This runs before newWindow_ is overwritten because it needs the
        // old value.
        for (auto& earlier : AllViews())
            if (newWindow_ && ViewObject(earlier).get() == newWindow_.get() && earlier != target && earlier->engine)
                EngineReleaseDevTools(earlier);
        // Swapping with a temporary drops the filters and their storage. EngineFiltersChanged has
        // to follow, so that the engine sees the emptied list.
        std::vector<ResourceFilter>().swap(target->filters);
        if (target->engine)
        {
            EngineFiltersChanged(target);
            // From here on the program's DevTools calls on the view are queued, until
            // EngineReleaseDevTools sends them.
            EngineHoldDevTools(target);
        }
        // Stored after the checks, so a refused call leaves an earlier choice in place.
        newWindow_ = Ref<ICoreWebView2>::Share(w);
        R()["newWindow"] = target->id;
        // Posted, so the callback runs after this setter has returned to the handler. It captures
        // copies and does not need this object. In engine mode it lets the held page move to the
        // view while a deferral is still open; if the decision came first, the callback finds that
        // out and does nothing.
        if (handedOver_)
            PostUi([handedOver = handedOver_, target] { handedOver(target); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** w) override { return newWindow_.CopyTo(w); }
    WV_RECORDED_FLAG(Handled, "handled")
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override { return GetBool("userInitiated", v); }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** v) override { return Defer(v); }
    HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** v) override
    {
        if (!v)
            return E_POINTER;
        *v = Make<WindowFeatures>(features_).Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* v) override { return GetText("name", v); }
    // Public because the code that raised the event reads it when the event is settled and then
    // resets it, which drops the reference to the view.
    Ref<ICoreWebView2> newWindow_;
    std::function<void(std::shared_ptr<ViewState>)> handedOver_; // engine mode

  private:
    json features_;
    // Weak, so that a program holding on to the arguments does not keep the opener alive.
    std::weak_ptr<ViewState> opener_;
};

// The dialog's text, kind and outcome live in the record. Accept and put_ResultText only note the
// answer; RaiseScriptDialog delivers it when the event is settled.
class ScriptDialogArgs final : public Object<ScriptDialogArgs, ICoreWebView2ScriptDialogOpeningEventArgs,
                                             ICoreWebView2ScriptDialogOpeningEventArgs>,
                               public ArgsBase
{
  public:
    static constexpr const char* kKind = "ScriptDialogOpeningEventArgs";
    explicit ScriptDialogArgs(std::shared_ptr<Fired> f) : ArgsBase(std::move(f))
    {
        // The outcome is reset here from the inputs, so "defaultText" must be in the record before
        // this object is made. A prompt with default "abc" that no handler touches ends with
        // accepted false and result text "abc".
        R()["accepted"] = false;
        R()["resultText"] = R().value("defaultText", std::string());
    }
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return GetText("uri", v); }
    HRESULT STDMETHODCALLTYPE get_Kind(COREWEBVIEW2_SCRIPT_DIALOG_KIND* v) override
    {
        return OutValue(static_cast<COREWEBVIEW2_SCRIPT_DIALOG_KIND>(R().value("kind", 0)), v);
    }
    HRESULT STDMETHODCALLTYPE get_Message(LPWSTR* v) override { return GetText("message", v); }
    HRESULT STDMETHODCALLTYPE Accept() override
    {
        R()["accepted"] = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_DefaultText(LPWSTR* v) override { return GetText("defaultText", v); }
    HRESULT STDMETHODCALLTYPE get_ResultText(LPWSTR* v) override { return GetText("resultText", v); }
    HRESULT STDMETHODCALLTYPE put_ResultText(LPCWSTR v) override
    {
        R()["resultText"] = Utf8(Str(v));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** v) override { return Defer(v); }
};

class ProcessFailedArgs final
    : public Object<ProcessFailedArgs, ICoreWebView2ProcessFailedEventArgs2, ICoreWebView2ProcessFailedEventArgs,
                    ICoreWebView2ProcessFailedEventArgs2>,
      public ArgsBase
{
  public:
    static constexpr const char* kKind = "ProcessFailedEventArgs";
    using ArgsBase::ArgsBase;
    HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* v) override
    {
        return OutValue(static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(R().value("kind", 1)), v);
    }
    HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_PROCESS_FAILED_REASON* v) override
    {
        return OutValue(static_cast<COREWEBVIEW2_PROCESS_FAILED_REASON>(R().value("reason", 0)), v);
    }
    HRESULT STDMETHODCALLTYPE get_ExitCode(int* v) override { return OutValue(R().value("exitCode", 1), v); }
    HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* v) override { return GetText("description", v); }
    HRESULT STDMETHODCALLTYPE get_FrameInfosForFailedProcess(ICoreWebView2FrameInfoCollection** v) override
    {
        return NotOffered(v);
    }
};

// Both flags stay in the record: the raiser for this event sets no continuation that acts on them.
class ScreenCaptureArgs final : public Object<ScreenCaptureArgs, ICoreWebView2ScreenCaptureStartingEventArgs,
                                              ICoreWebView2ScreenCaptureStartingEventArgs>,
                                public ArgsBase
{
  public:
    static constexpr const char* kKind = "ScreenCaptureStartingEventArgs";
    explicit ScreenCaptureArgs(std::shared_ptr<Fired> f)
        : ArgsBase(std::move(f), {{"cancel", false}, {"handled", false}})
    {
    }
    WV_RECORDED_FLAG(Cancel, "cancel")
    WV_RECORDED_FLAG(Handled, "handled")
    HRESULT STDMETHODCALLTYPE get_OriginalSourceFrameInfo(ICoreWebView2FrameInfo** v) override { return NotOffered(v); }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** v) override { return Defer(v); }
};

// Offers no deferral, so "handled" is meant to be set while the handler runs.
class MoveFocusArgs final
    : public Object<MoveFocusArgs, ICoreWebView2MoveFocusRequestedEventArgs, ICoreWebView2MoveFocusRequestedEventArgs>,
      public ArgsBase
{
  public:
    static constexpr const char* kKind = "MoveFocusRequestedEventArgs";
    explicit MoveFocusArgs(std::shared_ptr<Fired> f) : ArgsBase(std::move(f), {{"handled", false}}) {}
    HRESULT STDMETHODCALLTYPE get_Reason(COREWEBVIEW2_MOVE_FOCUS_REASON* v) override
    {
        return OutValue(static_cast<COREWEBVIEW2_MOVE_FOCUS_REASON>(R().value("reason", 1)), v);
    }
    WV_RECORDED_FLAG(Handled, "handled")
};

// Unlike the classes built on ArgsBase it has no record and nothing a handler can set: it owns
// copies of two strings and serves them.
class DevToolsEventArgs final : public Object<DevToolsEventArgs, ICoreWebView2DevToolsProtocolEventReceivedEventArgs2,
                                              ICoreWebView2DevToolsProtocolEventReceivedEventArgs,
                                              ICoreWebView2DevToolsProtocolEventReceivedEventArgs2>
{
  public:
    static constexpr const char* kKind = "DevToolsProtocolEventReceivedEventArgs";
    DevToolsEventArgs(std::wstring params, std::wstring session)
        : params_(std::move(params)), session_(std::move(session))
    {
    }
    HRESULT STDMETHODCALLTYPE get_ParameterObjectAsJson(LPWSTR* v) override { return OutString(params_, v); }
    HRESULT STDMETHODCALLTYPE get_SessionId(LPWSTR* v) override { return OutString(session_, v); }

  private:
    std::wstring params_, session_;
};

} // namespace

// Raises a protocol event on every receiver of its name; returns the
// handlers' results.
std::vector<HRESULT> RaiseDevToolsEvent(const std::shared_ptr<ViewState>& v, const std::wstring& name,
                                        const std::wstring& params, const std::wstring& session)
{
    std::vector<HRESULT> results;
    Ref<ICoreWebView2> view = ViewObject(v);
    // Receivers are kept by event name. When the program has asked for none of this name, the
    // result is an empty list and no argument object is made.
    auto it = v->receivers.find(name);
    if (!view || it == v->receivers.end())
        return results;
    auto a = Make<DevToolsEventArgs>(params, session);
    // A copy is walked, because a handler may add or drop receivers of this view while it runs,
    // which would disturb a loop over the original list.
    auto receivers = it->second;
    for (auto& r : receivers)
        for (HRESULT hr :
             r->handlers.Raise(view.get(), static_cast<ICoreWebView2DevToolsProtocolEventReceivedEventArgs*>(a.get())))
            results.push_back(hr);
    return results;
}

namespace
{

// A download: its state outlives the operation objects the program holds,
// and the runtime keeps the operation while the download is under way.
struct DownloadState
{
    // Equal to the id of the DownloadStarting record. The engine and the tests name the download
    // by it, and it is the key in g_downloads.
    int id = 0;
    std::weak_ptr<ViewState> view;
    // Copy of the event's inputs, from which the operation answers address, type and size.
    // EngineDownloadBytes updates "totalBytes" in it.
    json info;
    INT64 received = 0;
    // State and reason are read together: INTERRUPTED with USER_PAUSED can still go on, while
    // INTERRUPTED with another reason is treated as the end.
    COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
    // Filled when DownloadStarting is settled, from the path the handlers left in the record.
    std::wstring path;
    // An engine's download is cancelled by the engine, which then reports
    // the end; empty for the downloads tests drive.
    std::function<void()> cancel;
    Handlers<ICoreWebView2BytesReceivedChangedEventHandler> bytes;
    Handlers<ICoreWebView2EstimatedEndTimeChangedEventHandler> endTime;
    Handlers<ICoreWebView2StateChangedEventHandler> stateChanged;
};

// A thin COM face on a shared DownloadState. The handlers are stored in the state and not here, so
// progress and end can be raised by code that knows just the id.
class DownloadOperation final
    : public Object<DownloadOperation, ICoreWebView2DownloadOperation, ICoreWebView2DownloadOperation>
{
  public:
    static constexpr const char* kKind = "DownloadOperation";
    explicit DownloadOperation(std::shared_ptr<DownloadState> s) : s_(std::move(s)) {}
    WV_EVENT_PAIR(BytesReceivedChanged, ICoreWebView2BytesReceivedChangedEventHandler, s_->bytes)
    WV_EVENT_PAIR(EstimatedEndTimeChanged, ICoreWebView2EstimatedEndTimeChangedEventHandler, s_->endTime)
    WV_EVENT_PAIR(StateChanged, ICoreWebView2StateChangedEventHandler, s_->stateChanged)
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return Info("uri", v); }
    HRESULT STDMETHODCALLTYPE get_ContentDisposition(LPWSTR* v) override { return Info("contentDisposition", v); }
    HRESULT STDMETHODCALLTYPE get_MimeType(LPWSTR* v) override { return Info("mimeType", v); }
    HRESULT STDMETHODCALLTYPE get_TotalBytesToReceive(INT64* v) override
    {
        // -1 stands for a size that is not known.
        return OutValue<INT64>(s_->info.value("totalBytes", static_cast<INT64>(-1)), v);
    }
    HRESULT STDMETHODCALLTYPE get_BytesReceived(INT64* v) override { return OutValue(s_->received, v); }
    HRESULT STDMETHODCALLTYPE get_EstimatedEndTime(LPWSTR* v) override { return OutString(L"", v); }
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* v) override { return OutString(s_->path, v); }
    HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_DOWNLOAD_STATE* v) override { return OutValue(s_->state, v); }
    HRESULT STDMETHODCALLTYPE get_InterruptReason(COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* v) override
    {
        return OutValue(s_->reason, v);
    }
    HRESULT STDMETHODCALLTYPE Cancel() override
    {
        if (auto hr = Failure("DownloadOperation.Cancel"))
            return *hr;
        // Cancelling something already over is a success without effect. Only a download in
        // progress or paused by the user goes on to the steps below.
        if (s_->state != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS &&
            !(s_->state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED &&
              s_->reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED))
            return S_OK;
        if (s_->cancel)
        {
            // The state is left as it is: the engine reports the end, and EngineDownloadEnded
            // records it then.
            s_->cancel();
            return S_OK;
        }
        SetDownloadState(s_, COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED,
                         COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Pause() override
    {
        // The engine has no way to hold a download it is receiving.
        if (s_->cancel)
            return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
        // Pausing a download that is already paused or over changes nothing and still returns
        // S_OK.
        if (s_->state == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS)
            SetDownloadState(s_, COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED,
                             COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Resume() override
    {
        // Only a pause made by the user can be undone; after another interruption the call does
        // nothing and returns S_OK.
        if (s_->state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED &&
            s_->reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED)
            SetDownloadState(s_, COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CanResume(BOOL* v) override
    {
        return OutValue<BOOL>(s_->state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED &&
                                  s_->reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED,
                              v);
    }

    // Defined after g_downloads, which it uses. It is static and takes the state, so code that has
    // no operation object at hand can call it too.
    static void SetDownloadState(const std::shared_ptr<DownloadState>& s, COREWEBVIEW2_DOWNLOAD_STATE st,
                                 COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason);

  private:
    HRESULT Info(const char* key, LPWSTR* v) { return OutString(Wide(s_->info.value(key, std::string())), v); }
    std::shared_ptr<DownloadState> s_;
};

// Downloads under way, by id. The reference to the operation keeps it alive when the program has
// released its own. An entry goes when a final state has been reported, or at once when
// DownloadStarting ends in a cancel.
std::map<int, std::pair<std::shared_ptr<DownloadState>, Ref<ICoreWebView2DownloadOperation>>> g_downloads;

// State changes are reported on a later turn, as the runtime does.
void DownloadOperation::SetDownloadState(const std::shared_ptr<DownloadState>& s, COREWEBVIEW2_DOWNLOAD_STATE st,
                                         COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason)
{
    // The new state is visible to the getters immediately; only the notification waits. A Pause
    // followed by Resume in the same turn therefore raises StateChanged twice, and handlers read
    // IN_PROGRESS both times unless something changed it again.
    s->state = st;
    s->reason = reason;
    Emit({{"event", "downloadState"},
          {"download", s->id},
          {"state", static_cast<int>(st)},
          {"reason", static_cast<int>(reason)}});
    PostUi(
        [s]
        {
            // Looked up again when the posted work runs: an earlier notification, or a cancelled
            // start, may have removed the entry, and then nothing is raised.
            auto it = g_downloads.find(s->id);
            if (it == g_downloads.end())
                return;
            // A reference of its own, because the map's reference goes with the erase below.
            auto op = it->second.second;
            auto a = Make<EmptyArgs>();
            s->stateChanged.Raise(op.get(), static_cast<IUnknown*>(a.get()));
            // Worked out after the handlers ran, so what they did counts. INTERRUPTED with
            // USER_PAUSED keeps the entry, so Resume can still work; INTERRUPTED with
            // USER_CANCELED, or COMPLETED, ends it.
            const bool over = s->state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED ||
                              (s->state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED &&
                               s->reason != COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_PAUSED);
            if (over)
            {
                // A finished download lets go of its handlers.
                s->bytes.Clear();
                // A handler may hold the operation, whose state holds the handler. Clearing the
                // three lists breaks that circle; otherwise neither would be freed.
                s->endTime.Clear();
                s->stateChanged.Clear();
                g_downloads.erase(s->id);
            }
        });
}

class DownloadStartingArgs final : public Object<DownloadStartingArgs, ICoreWebView2DownloadStartingEventArgs,
                                                 ICoreWebView2DownloadStartingEventArgs>,
                                   public ArgsBase
{
  public:
    static constexpr const char* kKind = "DownloadStartingEventArgs";
    // The operation handed to the program is the one g_downloads holds, so calls on it act on the
    // same state that progress and end are reported to.
    DownloadStartingArgs(std::shared_ptr<Fired> f, Ref<ICoreWebView2DownloadOperation> op)
        : ArgsBase(std::move(f)), op_(std::move(op))
    {
    }
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** v) override
    {
        return op_.CopyTo(v);
    }
    WV_RECORDED_FLAG(Cancel, "cancel")
    HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* v) override { return GetText("resultFilePath", v); }
    HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR v) override
    {
        // Only recorded; it becomes the operation's result path when the event is settled.
        R()["resultFilePath"] = Utf8(Str(v));
        return S_OK;
    }
    WV_RECORDED_FLAG(Handled, "handled")
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** v) override { return Defer(v); }

  private:
    Ref<ICoreWebView2DownloadOperation> op_;
};

// Raises DownloadStarting for a download whose inputs are in the record;
// `decided` runs once the handlers returned and any deferral completed.
void RaiseDownloadStarting(const std::shared_ptr<ViewState>& v, const Ref<ICoreWebView2>& view,
                           const std::shared_ptr<Fired>& f, std::function<void()> cancel,
                           std::function<void(bool cancelled, const std::wstring& path)> decided)
{
    // The decision flags are written after the caller's inputs, so a "cancel" among those inputs
    // does not count as a decision.
    f->result["cancel"] = false;
    f->result["handled"] = false;
    auto s = std::make_shared<DownloadState>();
    s->id = f->id;
    s->view = v;
    // A snapshot: what the handlers change in the record later does not alter the operation's
    // address, type or size.
    s->info = f->result;
    // Whether this is empty decides who drives the download. With a function, Cancel goes to the
    // engine and Pause is refused; without one, the operation changes its own state.
    s->cancel = std::move(cancel);
    auto op = Ref<ICoreWebView2DownloadOperation>(Make<DownloadOperation>(s));
    // Registered before the event is raised, so a handler that cancels or pauses the operation
    // from inside DownloadStarting gets its notification.
    g_downloads[s->id] = {s, op};
    // Puts the id in the record, where a test can find the number that DriveDownload expects.
    f->result["download"] = s->id;
    auto a = Make<DownloadStartingArgs>(f, op);
    // Runs when the event is settled: fixes the path, drops the download if it was cancelled,
    // emits the outcome and passes it on.
    f->then = [f, s, decided]
    {
        s->path = Wide(f->result.value("resultFilePath", std::string()));
        const bool cancelled = f->result.value("cancel", false);
        if (cancelled)
        {
            // Cancelled before it began: no state events.
            s->state = COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED;
            s->reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED;
            s->bytes.Clear();
            s->stateChanged.Clear();
            s->endTime.Clear();
            // The captured s keeps the state alive for the rest of this function. A notification
            // still queued finds no entry and stays silent.
            g_downloads.erase(s->id);
        }
        Emit({{"event", "downloadStarted"},
              {"download", s->id},
              {"cancelled", cancelled},
              {"handled", f->result.value("handled", false)},
              {"resultFilePath", f->result.value("resultFilePath", std::string())}});
        // A caller without interest in the outcome passes null, as the test raiser does.
        if (decided)
            decided(cancelled, s->path);
    };
    std::vector<HRESULT> results;
    // DownloadStarting belongs to ICoreWebView2_4; when that is not offered no handler is asked,
    // and the event settles with "cancel" still false.
    if (view && Offered(__uuidof(ICoreWebView2_4)))
        results = v->downloadStarting.Raise(view.get(), a.get());
    HandlersReturned(f, results);
}

// Raises ScriptDialogOpening for the dialog in the record; `then` gets the
// outcome once the handlers returned and any deferral completed.
void RaiseScriptDialog(const std::shared_ptr<ViewState>& v, const Ref<ICoreWebView2>& view,
                       const std::shared_ptr<Fired>& f,
                       std::function<void(bool accepted, const std::string& resultText)> then)
{
    // With the runtime's own dialogs on, the runtime shows the dialog and the
    // event is not raised.
    if (v->settings->flags["AreDefaultScriptDialogsEnabled"])
    {
        // The record notes that no event was raised, and the dialog ends as dismissed with no
        // text. It still goes through f->then and HandlersReturned, so a waiting page gets its
        // answer by the same path as with handlers.
        f->result["defaultDialog"] = true;
        f->then = [f, then]
        {
            if (then)
                then(false, "");
        };
        HandlersReturned(f, {});
        return;
    }
    // Made after the inputs are in the record, because the constructor copies "defaultText" into
    // the result.
    auto a = Make<ScriptDialogArgs>(f);
    // Reports the outcome, then answers the caller; a test passes no then, so the emitted event is
    // its result.
    f->then = [v, f, then]
    {
        Emit({{"event", "scriptDialogClosed"},
              {"view", v->id},
              {"fired", f->id},
              {"accepted", f->result["accepted"]},
              {"resultText", f->result["resultText"]}});
        if (then)
            then(f->result.value("accepted", false), f->result.value("resultText", std::string()));
    };
    std::vector<HRESULT> results;
    if (view)
        results = v->scriptDialogOpening.Raise(view.get(), a.get());
    HandlersReturned(f, results);
}

// ---- The events by name --------------------------------------------------

struct Ctx
{
    std::shared_ptr<ViewState> v;
    Ref<ICoreWebView2> view;
    Ref<ICoreWebView2Controller> controller;
    // FireEvent puts an empty object here when the caller sent something else, so the raisers can
    // look up keys without testing the type.
    json args;
    std::shared_ptr<Fired> f;
};

std::wstring Text(const json& a, const char* key, const std::string& fallback = {})
{
    // A value that is present but not a string also gives the fallback: {"uri": 5} reads as if uri
    // were absent.
    return Wide(a.contains(key) && a[key].is_string() ? a[key].get<std::string>() : fallback);
}

// Copies the caller's inputs into the record, so that the getters read them.
void Inputs(Ctx& c, std::initializer_list<std::pair<const char*, json>> defaults)
{
    // Copies just the listed keys. With the default kind 0, the arguments {"kind": 2, "x": 1} put
    // kind 2 in the record and drop x. A present key wins whatever its type; a wrong type shows up
    // later, when a raiser's get throws and FireEvent returns the message.
    for (auto& [k, d] : defaults)
        c.f->result[k] = c.args.contains(k) ? c.args[k] : d;
}

template <typename H, typename A> void RaiseView(Ctx& c, Handlers<H>& list, A* args)
{
    // Raises with the view as sender and reports the results at once. A raiser that needs a
    // continuation must set c.f->then before it gets here.
    HandlersReturned(c.f, list.Raise(c.view.get(), args));
}

template <typename H> void RaiseEmptyOn(Ctx& c, Handlers<H>& list)
{
    auto a = Make<EmptyArgs>();
    RaiseView(c, list, static_cast<IUnknown*>(a.get()));
}

template <typename H, typename A> void RaiseController(Ctx& c, Handlers<H>& list, A* args)
{
    // The same for events whose sender is the controller and not the view.
    HandlersReturned(c.f, list.Raise(c.controller.get(), args));
}

// Finds the view a handler handed back as a new window.
std::shared_ptr<ViewState> StateOf(ICoreWebView2* w)
{
    // Compares object identity, so null, or the object of a view no longer listed, finds nothing.
    for (auto& v : AllViews())
        if (w && ViewObject(v).get() == w)
            return v;
    return nullptr;
}

std::wstring DefaultDownloadPath(const std::wstring& uri)
{
    const std::wstring dir = DownloadsFolder();
    std::wstring name = uri.substr(uri.find_last_of(L'/') + 1);
    const size_t q = name.find_first_of(L"?#");
    if (q != std::wstring::npos)
        name = name.substr(0, q);
    if (name.empty())
        name = L"download";
    return dir + L"\\" + name;
}

// A raw navigation-starting event (top level or frame) with the caller's
// inputs; a new navigation id unless one is given.
void RaiseStarting(Ctx& c, Handlers<ICoreWebView2NavigationStartingEventHandler>& list, const char* uri,
                   bool userInitiated)
{
    Inputs(c, {{"uri", uri}, {"userInitiated", userInitiated}, {"redirected", false}});
    // A test can pass an id to tie this event to a completion it raises later; otherwise a new one
    // is drawn, and the record shows it.
    const UINT64 id = c.args.contains("navigationId") ? c.args["navigationId"].get<UINT64>() : NextNavigationId();
    c.f->result["navigationId"] = id;
    // Built from the record and not from c.args, so that defaults and caller's values arrive by
    // one path.
    auto a = Make<NavigationStartingArgs>(c.f, Text(c.f->result, "uri"), id, c.f->result["userInitiated"].get<bool>(),
                                          c.f->result["redirected"].get<bool>());
    RaiseView(c, list, a.get());
}

void RaiseCompleted(Ctx& c, Handlers<ICoreWebView2NavigationCompletedEventHandler>& list)
{
    // navigationId defaults to 0 here and no id is drawn, so a test that wants to match a start
    // has to pass the id.
    Inputs(c, {{"isSuccess", true}, {"webErrorStatus", 0}, {"navigationId", 0}, {"httpStatusCode", 200}});
    auto a = Make<NavigationCompletedArgs>(
        c.f->result["isSuccess"].get<bool>(),
        static_cast<COREWEBVIEW2_WEB_ERROR_STATUS>(c.f->result["webErrorStatus"].get<int>()),
        c.f->result["navigationId"].get<UINT64>(), c.f->result["httpStatusCode"].get<int>());
    RaiseView(c, list, static_cast<ICoreWebView2NavigationCompletedEventArgs*>(a.get()));
}

using Raiser = std::function<void(Ctx&)>;

// Table from event name to the function that raises it, built on the first call. An entry usually
// fills the record from the caller's arguments, makes the argument object and raises it; some also
// update the view first, so that handlers reading its properties see values that agree with the
// event.
const std::map<std::string, Raiser>& Raisers()
{
    static const std::map<std::string, Raiser> kRaisers = {
        {"NavigationStarting",
         [](Ctx& c) { RaiseStarting(c, c.v->navigationStarting, "https://example.test/", true); }},
        {"FrameNavigationStarting",
         [](Ctx& c) { RaiseStarting(c, c.v->frameNavigationStarting, "https://example.test/frame", false); }},
        {"NavigationCompleted", [](Ctx& c) { RaiseCompleted(c, c.v->navigationCompleted); }},
        {"FrameNavigationCompleted", [](Ctx& c) { RaiseCompleted(c, c.v->frameNavigationCompleted); }},
        {"SourceChanged",
         [](Ctx& c)
         {
             Inputs(c, {{"isNewDocument", false}});
             // Set before the event is raised, so a handler that asks the view for its source gets
             // the new address.
             if (c.args.contains("uri"))
                 c.v->source = Text(c.args, "uri");
             auto a = Make<SourceChangedArgs>(c.f->result["isNewDocument"].get<bool>());
             RaiseView(c, c.v->sourceChanged, a.get());
         }},
        {"ContentLoading",
         [](Ctx& c)
         {
             Inputs(c, {{"isErrorPage", false}, {"navigationId", 0}});
             auto a = Make<ContentLoadingArgs>(c.f->result["isErrorPage"].get<bool>(),
                                               c.f->result["navigationId"].get<UINT64>());
             RaiseView(c, c.v->contentLoading, a.get());
         }},
        {"HistoryChanged", [](Ctx& c) { RaiseEmptyOn(c, c.v->historyChanged); }},
        {"DocumentTitleChanged",
         [](Ctx& c)
         {
             if (c.args.contains("title"))
             {
                 // The title also goes to the current history entry, to keep the two equal.
                 // current is negative while there is no entry.
                 c.v->title = Text(c.args, "title");
                 if (c.v->current >= 0)
                     c.v->history[static_cast<size_t>(c.v->current)].title = c.v->title;
             }
             RaiseEmptyOn(c, c.v->documentTitleChanged);
         }},
        {"WindowCloseRequested", [](Ctx& c) { RaiseEmptyOn(c, c.v->windowCloseRequested); }},
        {"ContainsFullScreenElementChanged",
         [](Ctx& c)
         {
             // Without a "contains" argument the flag flips, so raising the event twice enters and
             // leaves full screen.
             c.v->containsFullScreen = c.args.value("contains", !c.v->containsFullScreen);
             RaiseEmptyOn(c, c.v->fullScreenChanged);
         }},
        {"WebMessageReceived",
         [](Ctx& c)
         {
             // A page can post only while web messages are on.
             if (!c.v->settings->flags["IsWebMessageEnabled"])
                 throw std::runtime_error("web messages are off in this view");
             const std::wstring source = Text(c.args, "source", Utf8(c.v->source));
             // Two forms of message. With "json", the value is serialized, unless it is a string
             // and "raw" is true, when it is taken as finished JSON: "[1]" arrives as an array
             // with raw and as a quoted string without. Otherwise "text" is sent, and text hi has
             // the JSON form "hi", quotes included. The optional text stays empty for the json
             // form, which tells the arguments apart.
             std::wstring jsonText;
             std::optional<std::wstring> text;
             if (c.args.contains("json"))
                 jsonText =
                     Wide(c.args["json"].is_string() && c.args.value("raw", false) ? c.args["json"].get<std::string>()
                                                                                   : c.args["json"].dump());
             else
             {
                 text = Text(c.args, "text");
                 jsonText = Wide(json(c.args.value("text", std::string())).dump());
             }
             c.f->result["source"] = Utf8(source);
             auto a = Make<WebMessageArgs>(source, jsonText, text);
             RaiseView(c, c.v->webMessageReceived, a.get());
         }},
        {"NewWindowRequested",
         [](Ctx& c)
         {
             // Test version of the engine's new-window request: no page is waiting, so the address
             // is loaded by an ordinary navigation in the view handed back.
             Inputs(c, {{"uri", "https://example.test/popup"}, {"userInitiated", true}, {"name", ""}});
             auto a = Make<NewWindowArgs>(c.f, c.args.value("features", json::object()), c.v);
             // A view of the engine handed back answers the program's calls
             // from the hand-over on.
             a->handedOver_ = [](std::shared_ptr<ViewState> target)
             {
                 // There is no held page to move here, so the calls queued since put_NewWindow can
                 // go straight to the view's own page.
                 if (target->engine && !target->closed)
                     EngineReleaseDevTools(target);
             };
             // c belongs to FireEvent and is gone when a deferral completes later. The
             // continuation therefore captures its own copies, and keep holds the arguments so
             // that the chosen view can still be read.
             auto v = c.v;
             auto f = c.f;
             Ref<NewWindowArgs> keep = a;
             f->then = [v, f, keep]
             {
                 // The request's navigation goes to the view a handler handed
                 // back; without one, and unhandled, the runtime would open a
                 // window of its own (recorded, none opens here).
                 const std::wstring uri = Wide(f->result["uri"].get<std::string>());
                 if (auto target = StateOf(keep->newWindow_.get()); target && !target->closed)
                 {
                     // The decision can come before the posted hand-over callback. Releasing here
                     // sends the queued calls before the navigation starts; a second release finds
                     // nothing held and does nothing.
                     if (target->engine)
                         EngineReleaseDevTools(target);
                     Navigation nav;
                     nav.uri = uri;
                     nav.userInitiated = f->result["userInitiated"].get<bool>();
                     StartNavigation(target, std::move(nav));
                 }
                 else if (!f->result.value("handled", false))
                     Emit({{"event", "runtimeWindow"}, {"view", v->id}, {"uri", Utf8(uri)}});
                 // Drops the reference to the view once the decision has been carried out.
                 keep->newWindow_ = nullptr;
             };
             RaiseView(c, c.v->newWindowRequested, static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(a.get()));
         }},
        {"ScriptDialogOpening",
         [](Ctx& c)
         {
             Inputs(c, {{"uri", Utf8(c.v->source)}, {"kind", 0}, {"message", ""}, {"defaultText", ""}});
             if (c.args.contains("kind") && c.args["kind"].is_string())
             {
                 // Lets a test name the dialog: "confirm" becomes 1 and "prompt" 2, and an unknown
                 // name becomes 0. This follows Inputs because it replaces the string copied there
                 // with the number that get_Kind reads.
                 static const std::map<std::string, int> kKinds = {
                     {"alert", 0}, {"confirm", 1}, {"prompt", 2}, {"beforeunload", 3}};
                 c.f->result["kind"] = kKinds.count(c.args["kind"]) ? kKinds.at(c.args["kind"]) : 0;
             }
             RaiseScriptDialog(c.v, c.view, c.f, nullptr);
         }},
        {"PermissionRequested",
         [](Ctx& c)
         {
             Inputs(c, {{"uri", Utf8(c.v->source)}, {"kind", 0}, {"userInitiated", true}});
             auto a = Make<PermissionArgs>(c.f);
             RaiseView(c, c.v->permissionRequested, static_cast<ICoreWebView2PermissionRequestedEventArgs*>(a.get()));
         }},
        {"ProcessFailed",
         [](Ctx& c)
         {
             Inputs(c, {{"kind", 1}, {"reason", 0}, {"exitCode", 1}, {"description", ""}});
             auto a = Make<ProcessFailedArgs>(c.f);
             RaiseView(c, c.v->processFailed, static_cast<ICoreWebView2ProcessFailedEventArgs*>(a.get()));
         }},
        {"LaunchingExternalUriScheme",
         [](Ctx& c)
         {
             // Raises the event only. No continuation is set, so unlike RaiseExternalScheme no
             // externalLaunch event is emitted.
             Inputs(c, {{"uri", "mailto:someone@example.test"}, {"initiatingOrigin", ""}, {"userInitiated", true}});
             auto a = Make<ExternalSchemeArgs>(c.f);
             c.f->result["cancel"] = false;
             RaiseView(c, c.v->externalUriScheme, a.get());
         }},
        {"ServerCertificateErrorDetected",
         [](Ctx& c)
         {
             Inputs(c, {{"requestUri", Utf8(c.v->source)}, {"errorStatus", 5}});
             auto a = Make<CertificateErrorArgs>(c.f);
             RaiseView(c, c.v->certificateError, a.get());
         }},
        {"DownloadStarting",
         [](Ctx& c)
         {
             Inputs(c, {{"uri", "https://example.test/file.bin"},
                        {"mimeType", "application/octet-stream"},
                        {"contentDisposition", ""},
                        {"totalBytes", -1}});
             // The path offered to the handlers: the caller's, or one derived from the address. If
             // it stands, DriveDownload creates the file there on completion.
             c.f->result["resultFilePath"] = c.args.contains("resultFilePath")
                                                 ? c.args["resultFilePath"]
                                                 : json(Utf8(DefaultDownloadPath(Text(c.f->result, "uri"))));
             // The null cancel function marks a download driven by tests, which makes Pause and
             // Resume usable and leaves progress and end to DriveDownload.
             RaiseDownloadStarting(c.v, c.view, c.f, nullptr, nullptr);
         }},
        {"ScreenCaptureStarting",
         [](Ctx& c)
         {
             auto a = Make<ScreenCaptureArgs>(c.f);
             RaiseView(c, c.v->screenCaptureStarting, a.get());
         }},
        {"AcceleratorKeyPressed",
         [](Ctx& c)
         {
             Inputs(c, {{"kind", 0},
                        {"key", 0},
                        {"lParam", 0},
                        {"repeatCount", 1},
                        {"scanCode", 0},
                        {"extended", false},
                        {"menuDown", false},
                        {"wasDown", false},
                        {"released", false}});
             // The fields are read back from the record with typed gets, so an argument of the
             // wrong type raises no event and comes back as FireEvent's error text.
             COREWEBVIEW2_PHYSICAL_KEY_STATUS st{};
             st.RepeatCount = c.f->result["repeatCount"].get<UINT32>();
             st.ScanCode = c.f->result["scanCode"].get<UINT32>();
             st.IsExtendedKey = c.f->result["extended"].get<bool>();
             st.IsMenuKeyDown = c.f->result["menuDown"].get<bool>();
             st.WasKeyDown = c.f->result["wasDown"].get<bool>();
             st.IsKeyReleased = c.f->result["released"].get<bool>();
             auto a =
                 Make<AcceleratorKeyArgs>(c.f, static_cast<COREWEBVIEW2_KEY_EVENT_KIND>(c.f->result["kind"].get<int>()),
                                          c.f->result["key"].get<UINT>(), c.f->result["lParam"].get<INT>(), st);
             RaiseController(c, c.v->acceleratorKey, a.get());
         }},
        {"MoveFocusRequested",
         [](Ctx& c)
         {
             Inputs(c, {{"reason", 1}});
             auto a = Make<MoveFocusArgs>(c.f);
             RaiseController(c, c.v->moveFocusRequested, a.get());
         }},
        {"GotFocus",
         [](Ctx& c)
         {
             auto a = Make<EmptyArgs>();
             RaiseController(c, c.v->gotFocus, static_cast<IUnknown*>(a.get()));
         }},
        {"LostFocus",
         [](Ctx& c)
         {
             auto a = Make<EmptyArgs>();
             RaiseController(c, c.v->lostFocus, static_cast<IUnknown*>(a.get()));
         }},
        {"ZoomFactorChanged",
         [](Ctx& c)
         {
             // Stored first, so a handler that reads the zoom factor gets the new value.
             if (c.args.contains("zoom"))
                 c.v->zoom = c.args["zoom"].get<double>();
             auto a = Make<EmptyArgs>();
             RaiseController(c, c.v->zoomChanged, static_cast<IUnknown*>(a.get()));
         }},
        {"DevToolsProtocolEventReceived",
         [](Ctx& c)
         {
             const std::wstring name = Text(c.args, "name");
             const json& p = c.args.contains("params") ? c.args["params"] : json::object();
             // params may be an object, which is serialized, or a string, which is taken as JSON
             // text already written and passed on unchanged.
             const std::wstring params = Wide(p.is_string() ? p.get<std::string>() : p.dump());
             c.f->result["name"] = Utf8(name);
             HandlersReturned(c.f, RaiseDevToolsEvent(c.v, name, params, Text(c.args, "sessionId")));
         }},
    };
    return kRaisers;
}

} // namespace

// The engine's way in. then runs once the event is settled and gets the chosen view, or null, and
// the handled flag; handedOver may run before that, on a later turn after a handler sets
// NewWindow, so the caller has to cope with both orders.
void RaiseNewWindowRequested(const std::shared_ptr<ViewState>& v, const json& inputs, const json& features,
                             std::function<void(std::shared_ptr<ViewState> target, bool handled)> then,
                             std::function<void(std::shared_ptr<ViewState> target)> handedOver)
{
    Ref<ICoreWebView2> view = ViewObject(v);
    auto f = NewFired("NewWindowRequested", v->id);
    for (auto& [key, value] : inputs.items())
        f->result[key] = value;
    auto args = Make<NewWindowArgs>(f, features, v);
    args->handedOver_ = std::move(handedOver);
    // Keeps the arguments alive until the event is settled, since the choice is stored in them and
    // a deferral can outlast this function.
    Ref<NewWindowArgs> keep = args;
    f->then = [f, keep, then]
    {
        auto target = StateOf(keep->newWindow_.get());
        keep->newWindow_ = nullptr;
        // A view closed while the deferral was open is passed as null. The caller then sees (null,
        // handled) and decides as if no view had been given.
        then(target && !target->closed ? target : nullptr, f->result.value("handled", false));
    };
    std::vector<HRESULT> results;
    if (view)
        results =
            v->newWindowRequested.Raise(view.get(), static_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args.get()));
    HandlersReturned(f, results);
}

// Raises an event by name for a test. Returns an empty string on success and an error text
// otherwise; out is written on success only.
std::string FireEvent(const std::shared_ptr<ViewState>& v, const std::string& name, const json& args, json& out)
{
    auto it = Raisers().find(name);
    if (it == Raisers().end())
        return "unknown event: " + name;
    if (v->closed)
        return "view is closed";
    Ctx c;
    c.v = v;
    c.view = ViewObject(v);
    c.controller = ControllerObject(v);
    c.args = args.is_object() ? args : json::object();
    c.f = NewFired(name, v->id);
    if (!c.view)
        return "view object is gone";
    // Catches both what a raiser throws on purpose, such as web messages being off, and the JSON
    // library's type errors from unsuitable arguments.
    try
    {
        it->second(c);
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    // Taken right after the raise. With a deferral still open, the record does not hold the final
    // decision yet.
    out = FiredJson(*c.f);
    return {};
}

} // namespace wv

namespace wv
{

// Starts the event for a download of the engine. The returned id is what the engine passes to
// EngineDownloadBytes and EngineDownloadEnded. The inputs use the keys the getters read, such as
// uri, mimeType, totalBytes and resultFilePath.
int RaiseEngineDownload(const std::shared_ptr<ViewState>& v, const json& inputs, std::function<void()> cancel,
                        std::function<void(bool cancelled, const std::wstring& path)> decided)
{
    auto f = NewFired("DownloadStarting", v->id);
    for (auto& [key, value] : inputs.items())
        f->result[key] = value;
    RaiseDownloadStarting(v, ViewObject(v), f, std::move(cancel), std::move(decided));
    return f->id;
}

// The inputs become the record, so they need the keys ScriptDialogArgs reads: uri, kind as a
// number, message and defaultText.
void RaiseEngineScriptDialog(const std::shared_ptr<ViewState>& v, const json& inputs,
                             std::function<void(bool accepted, const std::string& resultText)> then)
{
    auto f = NewFired("ScriptDialogOpening", v->id);
    for (auto& [key, value] : inputs.items())
        f->result[key] = value;
    RaiseScriptDialog(v, ViewObject(v), f, std::move(then));
}

void EngineDownloadBytes(int id, INT64 received, INT64 total)
{
    // Progress can arrive for a download that was cancelled at the start or has already ended; it
    // is ignored.
    auto it = g_downloads.find(id);
    if (it == g_downloads.end())
        return;
    // Copies, so that state and operation survive if a handler's action removes the map entry
    // during the raise.
    auto s = it->second.first;
    auto op = it->second.second;
    // A total of 0 or less is taken as unknown and leaves the earlier size. This precedes the test
    // for unchanged bytes, so a size learned late is kept: 500 received twice, the second time
    // with total 1000, stores 1000 and raises nothing.
    if (total > 0)
        s->info["totalBytes"] = total;
    if (received == s->received)
        return;
    s->received = received;
    auto a = Make<EmptyArgs>();
    s->bytes.Raise(op.get(), static_cast<IUnknown*>(a.get()));
}

// Records the end of an engine's download. The program hears of it on a later turn, and the entry
// is removed then; an unknown id is ignored.
void EngineDownloadEnded(int id, COREWEBVIEW2_DOWNLOAD_STATE state, COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason)
{
    auto it = g_downloads.find(id);
    if (it != g_downloads.end())
        DownloadOperation::SetDownloadState(it->second.first, state, reason);
}

// Progress of a download the test drives: bytes, then an end state.
std::string DriveDownload(const json& req)
{
    // Returns an empty string on success and an error text otherwise. A download already reported
    // as over is no longer in the map and gets the error.
    auto it = g_downloads.find(req.value("download", 0));
    if (it == g_downloads.end())
        return "no download under way with that id";
    auto s = it->second.first;
    auto op = it->second.second;
    // One request may carry both keys. Bytes come first and are raised at once, while the end
    // state is notified on a later turn, so handlers see the progress before the end.
    if (req.contains("bytes"))
    {
        s->received = req["bytes"].get<INT64>();
        auto a = Make<EmptyArgs>();
        s->bytes.Raise(op.get(), static_cast<IUnknown*>(a.get()));
    }
    if (req.contains("state"))
    {
        const std::string st = req["state"].get<std::string>();
        if (st == "completed")
        {
            // The path is empty until DownloadStarting is settled. CREATE_ALWAYS makes an empty
            // file and empties one that is already there; a path that cannot be created does not
            // stop the completion.
            if (!s->path.empty())
            {
                // The finished file exists where the download said it would.
                HANDLE h = CreateFileW(s->path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
                if (h != INVALID_HANDLE_VALUE)
                    CloseHandle(h);
            }
            DownloadOperation::SetDownloadState(s, COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED,
                                                COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE);
        }
        else if (st == "interrupted")
            DownloadOperation::SetDownloadState(
                s, COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED,
                static_cast<COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON>(req.value("reason", 12)));
        else
            return "state must be \"completed\" or \"interrupted\"";
    }
    return {};
}

} // namespace wv

namespace wv
{

namespace
{

// Request and response are COM objects and stay outside the JSON record. RaiseResourceRequest
// turns the response into JSON when the event is settled.
class ResourceRequestedArgs final
    : public Object<ResourceRequestedArgs, ICoreWebView2WebResourceRequestedEventArgs2,
                    ICoreWebView2WebResourceRequestedEventArgs, ICoreWebView2WebResourceRequestedEventArgs2>,
      public ArgsBase
{
  public:
    static constexpr const char* kKind = "WebResourceRequestedEventArgs";
    ResourceRequestedArgs(std::shared_ptr<Fired> f, Ref<ICoreWebView2WebResourceRequest> request,
                          COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                          COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source)
        : ArgsBase(std::move(f)), request_(std::move(request)), context_(context), source_(source)
    {
    }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** v) override { return request_.CopyTo(v); }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** v) override
    {
        return response_.CopyTo(v);
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* v) override
    {
        // A later call replaces the response; the one in place when the handlers and any deferral
        // are done is used.
        response_ = Ref<ICoreWebView2WebResourceResponse>::Share(v);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** v) override { return Defer(v); }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* v) override
    {
        return OutValue(context_, v);
    }
    HRESULT STDMETHODCALLTYPE get_RequestedSourceKind(COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS* v) override
    {
        return OutValue(source_, v);
    }
    // Public so that the continuation in RaiseResourceRequest can read it and then let it go.
    Ref<ICoreWebView2WebResourceResponse> response_;

  private:
    Ref<ICoreWebView2WebResourceRequest> request_;
    COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
    COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source_;
};

// Glob matching: '*' any run of characters (also none), '?' one character;
// a backslash before either stands for that character itself.
bool Glob(const std::wstring& pattern, const std::wstring& text)
{
    const size_t n = pattern.size();
    // star is the position of the last asterisk passed and mark the text position up to which it
    // has swallowed. On a mismatch only that asterisk is tried again with one more character,
    // which avoids recursion. Pattern a*c on abcc: the asterisk starts empty, swallows b, lets c
    // match too early, then swallows bc and the last c ends both.
    size_t p = 0, t = 0, star = std::wstring::npos, mark = 0;
    while (t < text.size())
    {
        // An escaped character that does not fit falls through to the retry below and is not
        // compared as a plain backslash. Pattern a\?b accepts a?b and not axb. A backslash before
        // another character is an ordinary character.
        if (p + 1 < n && pattern[p] == L'\\' && (pattern[p + 1] == L'*' || pattern[p + 1] == L'?'))
        {
            if (pattern[p + 1] == text[t])
            {
                p += 2, ++t;
                continue;
            }
        }
        else if (p < n && (pattern[p] == L'?' || pattern[p] == text[t]))
        {
            ++p, ++t;
            continue;
        }
        else if (p < n && pattern[p] == L'*')
        {
            star = p++, mark = t;
            continue;
        }
        // With no asterisk passed there is nothing to try again, so the mismatch is final.
        if (star == std::wstring::npos)
            return false;
        p = star + 1, t = ++mark;
    }
    // Asterisks left at the end of the pattern may stand for nothing: abc* accepts abc. Any other
    // rest means the text was too short.
    while (p < n && pattern[p] == L'*')
        ++p;
    return p == n;
}

// Addresses are matched in their normal form: scheme and host in lower case.
std::wstring Normal(const std::wstring& uri)
{
    std::wstring out = uri;
    const size_t colon = out.find(L':');
    if (colon == std::wstring::npos)
        return out;
    for (size_t i = 0; i < colon; ++i)
        out[i] = static_cast<wchar_t>(towlower(out[i]));
    // Only an address with :// has a host to lower; for one like mailto: the scheme alone changes.
    if (out.compare(colon, 3, L"://") == 0)
    {
        const size_t end = out.find_first_of(L"/?#", colon + 3);
        for (size_t i = colon + 3; i < (end == std::wstring::npos ? out.size() : end); ++i)
            out[i] = static_cast<wchar_t>(towlower(out[i]));
    }
    return out;
}

} // namespace

bool FilterMatches(const ViewState& v, const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                   COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS source, bool otherOriginFrame)
{
    // Only the request's address is normalized here; a filter's pattern is compared as stored, so
    // capitals in its scheme or host would not match.
    const std::wstring normal = Normal(uri);
    // One fitting filter is enough. A legacy filter skips requests from frames of another origin.
    // sources is a bit mask: a filter with 3 accepts source 1 or 2 and not 4.
    for (const auto& f : v.filters)
        if (!(f.legacy && otherOriginFrame) &&
            (f.context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || f.context == context) &&
            (static_cast<unsigned>(f.sources) & static_cast<unsigned>(source)) && Glob(f.uri, normal))
            return true;
    return false;
}

// Raises WebResourceRequested for a request that a filter matches; `then`
// gets the response a handler supplied (null: the request goes on to the
// network) once handlers and any deferral are done.
std::shared_ptr<Fired> RaiseResourceRequest(const std::shared_ptr<ViewState>& v, const json& req,
                                            std::function<void(const json& response)> then)
{
    // Fields missing from the request get defaults: context 1, source 1, method GET and not from a
    // frame of another origin.
    const std::wstring uri = Wide(req.value("uri", std::string()));
    const auto context = static_cast<COREWEBVIEW2_WEB_RESOURCE_CONTEXT>(req.value("context", 1));
    const auto source = static_cast<COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS>(req.value("source", 1));
    auto f = NewFired("WebResourceRequested", v->id);
    f->result["uri"] = Utf8(uri);
    f->result["context"] = static_cast<int>(context);
    f->result["source"] = static_cast<int>(source);
    f->result["matched"] = FilterMatches(*v, uri, context, source, req.value("otherOriginFrame", false));
    // No filter wants the request, so no handler is asked. The event is still recorded, with
    // matched false, and then gets null at once so the request is not left waiting.
    if (!f->result["matched"].get<bool>())
    {
        f->result["response"] = nullptr;
        HandlersReturned(f, {});
        if (then)
            then(nullptr);
        return f;
    }
    // Header values that are not strings are sent as their JSON text, so the number 5 becomes "5".
    HeaderList headers;
    if (req.contains("headers"))
        for (auto& [k, val] : req["headers"].items())
            headers.push_back({Wide(k), Wide(val.is_string() ? val.get<std::string>() : val.dump())});
    auto request = MakeRequest(uri, Wide(req.value("method", std::string("GET"))), headers, nullptr);
    auto a = Make<ResourceRequestedArgs>(f, request, context, source);
    // Holds the arguments until the event is settled, because the response is stored in them and a
    // deferral can complete after this function has returned.
    Ref<ResourceRequestedArgs> keep = a;
    f->then = [f, keep, then]
    {
        // Converted only now, so a response set during a deferral is included.
        f->result["response"] = ResponseJson(keep->response_.get());
        Emit({{"event", "resourceRequested"},
              {"view", f->view},
              {"fired", f->id},
              {"uri", f->result["uri"]},
              {"response", f->result["response"]}});
        if (then)
            then(f->result["response"]);
        // Let go last: the caller has been answered with the JSON form and no longer needs the
        // object.
        keep->response_ = nullptr;
    };
    Ref<ICoreWebView2> view = ViewObject(v);
    std::vector<HRESULT> results;
    if (view)
        results = v->webResourceRequested.Raise(view.get(),
                                                static_cast<ICoreWebView2WebResourceRequestedEventArgs*>(a.get()));
    HandlersReturned(f, results);
    // The returned record may still be waiting for a deferral; the answer that counts is the one
    // given to then.
    return f;
}

} // namespace wv
