// The view (ICoreWebView2 and its versions): methods record what the program
// asks, navigations run through navigation.cpp, completions are posted.
#include "args.h"
#include "engine.h"
#include "objects.h"
#include "resources.h"
#include "websocket.h"

#include <deque>

namespace wv
{

// Presents a ViewState to the program as a COM web view, and later takes that state apart. A
// typical call checks its arguments, updates the ViewState and emits a JSON event; if v_->engine
// is set the work then goes to an Engine function, otherwise an answer is produced locally.
// Navigation calls fill in a Navigation and meet in Start, which passes it to StartNavigation.
// WebView holds the state through a shared_ptr, while the state points back with a raw pointer
// that ViewObject reads. CloseView marks the state closed before it releases anything, and tasks
// queued with PostForView test that mark when they run.
void StopNavigation(const std::shared_ptr<ViewState>& v);
void DropControllerView(const std::shared_ptr<ViewState>& v);
Ref<ICoreWebView2CookieManager> MakeCookieManager(std::shared_ptr<ViewState> v);
Ref<ICoreWebView2Profile> MakeProfile(std::shared_ptr<ViewState> v);
Ref<ICoreWebView2Find> MakeFind(std::shared_ptr<ViewState> v);
HRESULT PrintToPdfFile(const std::shared_ptr<ViewState>& v, const std::wstring& path,
                       ICoreWebView2PrintSettings* settings, ICoreWebView2PrintToPdfCompletedHandler* handler);

namespace
{

// With web messages off, the view's posts fail; the documentation names no
// code for it.
constexpr HRESULT kWebMessagesOff = E_ACCESSDENIED;

// Pairs the view with one DevToolsReceiverState, whose handler list does the real work.
// ViewState::receivers holds that state and not this object, so there is no reference cycle, and
// CloseView can empty the list while the program still holds the receiver.
class DevToolsReceiver final : public Object<DevToolsReceiver, ICoreWebView2DevToolsProtocolEventReceiver,
                                             ICoreWebView2DevToolsProtocolEventReceiver>
{
  public:
    static constexpr const char* kKind = "DevToolsProtocolEventReceiver";
    DevToolsReceiver(std::shared_ptr<ViewState> v, std::shared_ptr<DevToolsReceiverState> s)
        : v_(std::move(v)), s_(std::move(s))
    {
    }
    HRESULT STDMETHODCALLTYPE add_DevToolsProtocolEventReceived(
        ICoreWebView2DevToolsProtocolEventReceivedEventHandler* h, EventRegistrationToken* t) override
    {
        WV_LIVE("add_DevToolsProtocolEventReceived");
        return s_->handlers.Add(h, t);
    }
    HRESULT STDMETHODCALLTYPE remove_DevToolsProtocolEventReceived(EventRegistrationToken t) override
    {
        // Goes straight to the handler list without the WV_LIVE step that adding takes, so a
        // program can unregister during its own teardown.
        return s_->handlers.Remove(t);
    }

  private:
    // A strong reference: a receiver the program keeps also keeps the ViewState in memory after
    // the view has closed. That is why CloseView empties the state itself and does not wait for
    // its destruction.
    std::shared_ptr<ViewState> v_;
    std::shared_ptr<DevToolsReceiverState> s_;
};

// The bytes of a 1 by 1 white PNG image: enough for a capture to be a real
// image file.
const unsigned char kPng[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                              0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00,
                              0x00, 0x90, 0x77, 0x53, 0xde, 0x00, 0x00, 0x00, 0x0c, 0x49, 0x44, 0x41, 0x54, 0x08,
                              0xd7, 0x63, 0xf8, 0xff, 0xff, 0x3f, 0x00, 0x05, 0xfe, 0x02, 0xfe, 0xdc, 0xcc, 0x59,
                              0xe7, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Encodes the text as UTF-8 first, to match the charset the address declares, and then as Base64,
// so characters such as # or % in the page cannot be read as part of the address. For example, <p>
// is three bytes and becomes PHA+ after the comma.
std::wstring DataUri(const std::wstring& html)
{
    return L"data:text/html;charset=utf-8;base64," + Wide(Base64(Utf8(html)));
}

// Checks only for the shape of a scheme: a letter, then letters, digits, +, - or . up to the first
// colon. about:blank passes with its colon at index 5; example.com/a has no colon and fails; 1x:y
// fails on its first character. What follows the colon is not looked at, and the scheme need not
// be a known one.
bool HasScheme(const std::wstring& uri)
{
    const size_t colon = uri.find(L':');
    // An empty scheme, as in ":x", is refused here. This also means uri[0] below exists and lies
    // before the colon.
    if (colon == std::wstring::npos || colon == 0)
        return false;
    if (!iswalpha(uri[0]))
        return false;
    for (size_t i = 0; i < colon; ++i)
        if (!iswalnum(uri[i]) && uri[i] != L'+' && uri[i] != L'-' && uri[i] != L'.')
            return false;
    return true;
}

} // namespace

// Each ICoreWebView2_N interface extends the one before it, so this one class overrides the
// methods of all versions up to _28. Supporting a later version means overriding its new methods
// and extending this list as well. Apart from suspended_, what a method changes lives in the
// ViewState, where CloseView and the event code can reach it.
class WebView final
    : public Object<WebView, ICoreWebView2_28, ICoreWebView2, ICoreWebView2_2, ICoreWebView2_3, ICoreWebView2_4,
                    ICoreWebView2_5, ICoreWebView2_6, ICoreWebView2_7, ICoreWebView2_8, ICoreWebView2_9,
                    ICoreWebView2_10, ICoreWebView2_11, ICoreWebView2_12, ICoreWebView2_13, ICoreWebView2_14,
                    ICoreWebView2_15, ICoreWebView2_16, ICoreWebView2_17, ICoreWebView2_18, ICoreWebView2_19,
                    ICoreWebView2_20, ICoreWebView2_21, ICoreWebView2_22, ICoreWebView2_23, ICoreWebView2_24,
                    ICoreWebView2_25, ICoreWebView2_26, ICoreWebView2_27, ICoreWebView2_28>
{
  public:
    static constexpr const char* kKind = "WebView";
    // Registers the object in the state so that ViewObject can find it. A ViewState must have at
    // most one WebView at a time: a second would overwrite this pointer, and whichever was
    // destroyed first would clear it for both.
    explicit WebView(std::shared_ptr<ViewState> v) : v_(std::move(v)) { v_->view = this; }
    // The back pointer is raw and holds no reference, so it has to be cleared here. The state may
    // live on through other owners, and ViewObject would otherwise hand out a destroyed object.
    ~WebView() { v_->view = nullptr; }

    // ---- ICoreWebView2
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override
    {
        // The out pointer is checked and cleared before WV_LIVE, so the caller never reads an
        // uninitialised pointer, whichever way the call ends. Offer and
        // GetDevToolsProtocolEventReceiver keep the same order.
        if (!out)
            return E_POINTER;
        *out = nullptr;
        WV_LIVE("get_Settings");
        // The settings object can outlive the view, so its two callbacks hold the state weakly.
        // The first tells whether the view is still open; the second passes a changed setting on
        // to the engine. Capturing v_ itself would let a settings object held by the program keep
        // the whole ViewState alive.
        std::weak_ptr<ViewState> weak = v_;
        *out = MakeSettings(
                   v_->settings,
                   [weak]
                   {
                       auto v = weak.lock();
                       return v && !v->closed;
                   },
                   [weak](const std::string& name)
                   {
                       auto v = weak.lock();
                       // Without an engine there is nobody to notify: the new value already sits
                       // in the shared settings values, where methods such as PostWebMessageAsJson
                       // look it up.
                       if (v && !v->closed && v->engine)
                           EngineSettingChanged(v, name);
                   })
                   .Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override { return LiveOut(*v_, "get_Source", v_->source, out); }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override
    {
        WV_LIVE("Navigate");
        return NavigateTo(Str(uri));
    }
    HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) override
    {
        WV_LIVE("NavigateToString");
        // The limit counts UTF-16 bytes, two for each wchar_t, not the UTF-8 or Base64 size.
        // 1,048,576 characters make exactly 2,097,152 bytes and are accepted; one more is refused,
        // before any event is emitted.
        const std::wstring h = Str(html);
        // Content is limited to 2 MB.
        if (h.size() * sizeof(wchar_t) > 2 * 1024 * 1024)
            return E_INVALIDARG;
        Emit({{"event", "navigateToString"}, {"view", v_->id}, {"html", Utf8(h)}});
        // The document arrives as a data address and commits as about:blank.
        Navigation nav;
        nav.uri = DataUri(h);
        nav.commitUri = L"about:blank";
        nav.html = h;
        return Start(std::move(nav));
    }
    WV_VIEW_EVENT(NavigationStarting, ICoreWebView2NavigationStartingEventHandler, navigationStarting)
    WV_VIEW_EVENT(ContentLoading, ICoreWebView2ContentLoadingEventHandler, contentLoading)
    WV_VIEW_EVENT(SourceChanged, ICoreWebView2SourceChangedEventHandler, sourceChanged)
    WV_VIEW_EVENT(HistoryChanged, ICoreWebView2HistoryChangedEventHandler, historyChanged)
    WV_VIEW_EVENT(NavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, navigationCompleted)
    WV_VIEW_EVENT(FrameNavigationStarting, ICoreWebView2NavigationStartingEventHandler, frameNavigationStarting)
    WV_VIEW_EVENT(FrameNavigationCompleted, ICoreWebView2NavigationCompletedEventHandler, frameNavigationCompleted)
    WV_VIEW_EVENT(ScriptDialogOpening, ICoreWebView2ScriptDialogOpeningEventHandler, scriptDialogOpening)
    WV_VIEW_EVENT(PermissionRequested, ICoreWebView2PermissionRequestedEventHandler, permissionRequested)
    WV_VIEW_EVENT(ProcessFailed, ICoreWebView2ProcessFailedEventHandler, processFailed)

    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override
    {
        WV_LIVE("AddScriptToExecuteOnDocumentCreated");
        // The counter only goes up, so an id is not reused after its script is removed. The same
        // number is the key in documentScripts and, as text, the id the program receives when no
        // engine is attached.
        const int id = ++v_->nextScriptId;
        v_->documentScripts[id] = Str(script);
        Emit({{"event", "documentScript"}, {"view", v_->id}, {"id", id}, {"script", Utf8(Str(script))}});
        if (v_->engine)
        {
            EngineAddDocumentScript(v_, id, Str(script), handler);
            return S_OK;
        }
        // The handler is optional: without one the script is still registered, but the program
        // does not learn its id.
        if (!handler)
            return S_OK;
        PostResult(handler, AsyncFailure("AddScriptToExecuteOnDocumentCreated"),
                   [id](auto* h) { h->Invoke(S_OK, std::to_wstring(id).c_str()); });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) override
    {
        WV_LIVE("RemoveScriptToExecuteOnDocumentCreated");
        // The program returns the id as text. _wtoi gives 0 for text that is not a number, and
        // erasing a key that is absent does nothing, so an unknown id still ends in S_OK.
        const int number = _wtoi(Str(id).c_str());
        // The engine is told only about ids still in the map, so this has to come before the erase
        // below. Removing the same id twice reaches the engine once.
        if (v_->engine && v_->documentScripts.count(number))
            EngineRemoveDocumentScript(v_, number);
        v_->documentScripts.erase(number);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                            ICoreWebView2ExecuteScriptCompletedHandler* handler) override
    {
        WV_LIVE("ExecuteScript");
        const std::wstring s = Str(script);
        // Recorded before the engine branch, so v_->scripts lists the scripts in call order
        // whether or not an engine runs them.
        Record(v_->scripts, Utf8(s));
        Emit({{"event", "script"}, {"view", v_->id}, {"script", Utf8(s)}});
        if (v_->engine)
        {
            EngineExecuteScript(v_, s, handler);
            return S_OK;
        }
        Answer a = ScriptAnswer(v_->id, s);
        // A configured late failure replaces the answer just computed. The call itself still
        // returns S_OK, and the error reaches the program through the handler, with null as the
        // script result.
        if (auto late = AsyncFailure("ExecuteScript"))
            a = Answer{*late, L"null", false};
        // The handler is optional here, unlike in CallDevToolsProtocolMethod. Without one the
        // script is still recorded and its answer computed, then dropped.
        if (handler)
            Deliver(v_, handler, a);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format, IStream* stream,
                                             ICoreWebView2CapturePreviewCompletedHandler* handler) override
    {
        WV_LIVE("CapturePreview");
        if (!stream || !handler)
            return E_POINTER;
        Emit({{"event", "capturePreview"}, {"view", v_->id}, {"format", static_cast<int>(format)}});
        // The stream and the handler are used after this method has returned, so each needs a
        // counted reference of its own. The lambdas below copy these Refs and release them when
        // they are destroyed.
        auto s = Ref<IStream>::Share(stream);
        auto h = Ref<ICoreWebView2CapturePreviewCompletedHandler>::Share(handler);
        if (v_->engine)
        {
            EngineCapturePreview(v_, format == COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_JPEG,
                                 [v = std::weak_ptr<ViewState>(v_), s, h](HRESULT hr, const std::string& bytes)
                                 {
                                     // The capture may finish after the view has closed. In that
                                     // case the stream is left untouched and the handler is not
                                     // called. The weak pointer keeps a pending capture from
                                     // prolonging the life of the state.
                                     if (const auto view = v.lock(); !view || view->closed)
                                         return;
                                     ULONG written = 0;
                                     // A failed capture skips the write and hands its own error to
                                     // the handler. After a successful one, hr becomes the result
                                     // of the write, so a stream that refuses the bytes is
                                     // reported too.
                                     if (SUCCEEDED(hr))
                                         hr = s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
                                     h->Invoke(hr);
                                 });
            return S_OK;
        }
        // With no engine the built-in image is written, but still from a posted task, so the
        // handler never runs inside the CapturePreview call. PostForView drops the task if the
        // view closes first.
        PostForView(v_,
                    [s, h]
                    {
                        ULONG written = 0;
                        const HRESULT hr = s->Write(kPng, sizeof kPng, &written);
                        h->Invoke(hr);
                    });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override
    {
        WV_LIVE("Reload");
        Emit({{"event", "reload"}, {"view", v_->id}});
        Navigation nav;
        // Takes the current source as it stands and goes directly to Start, without the scheme
        // check or the navigate event of NavigateTo. The reload flag tells this apart from a new
        // visit to the same address.
        nav.uri = v_->source;
        nav.reload = true;
        return Start(std::move(nav));
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR text) override
    {
        WV_LIVE("PostWebMessageAsJson");
        if (!v_->settings->flags["IsWebMessageEnabled"])
            return kWebMessagesOff;
        const std::string t = Utf8(Str(text));
        // The text must be one complete JSON value; an empty string or a bare word such as abc is
        // refused. The check precedes the record and the event, so a rejected message leaves no
        // trace in either.
        if (!json::accept(t))
            return E_INVALIDARG;
        Record(v_->posted, {{"json", t}});
        Emit({{"event", "message"}, {"view", v_->id}, {"json", t}});
        if (v_->engine)
            EnginePostWebMessage(v_, t);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override
    {
        WV_LIVE("PostWebMessageAsString");
        if (!v_->settings->flags["IsWebMessageEnabled"])
            return kWebMessagesOff;
        const std::string t = Utf8(Str(text));
        Record(v_->posted, {{"text", t}});
        Emit({{"event", "message"}, {"view", v_->id}, {"text", t}});
        // EnginePostWebMessage takes JSON, so plain text is wrapped as a JSON string: hi is sent
        // as "hi" with its quotes. The replace handler matters: by default dump throws on invalid
        // UTF-8, and an exception must not leave a COM method. With it, bad bytes become the
        // replacement character.
        if (v_->engine)
            EnginePostWebMessage(v_, json(t).dump(-1, ' ', false, json::error_handler_t::replace));
        return S_OK;
    }
    WV_VIEW_EVENT(WebMessageReceived, ICoreWebView2WebMessageReceivedEventHandler, webMessageReceived)
    HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
        LPCWSTR method, LPCWSTR params, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* handler) override
    {
        WV_LIVE("CallDevToolsProtocolMethod");
        // The handler is required, since the method's result has no other way back to the program.
        // The parameter text is passed on without being checked as JSON.
        if (!method || !handler)
            return E_INVALIDARG;
        const std::wstring m = Str(method), p = Str(params);
        Record(v_->devtools, json::array({Utf8(m), Utf8(p)}));
        Emit({{"event", "devtools"}, {"view", v_->id}, {"method", Utf8(m)}, {"params", Utf8(p)}});
        if (v_->engine)
            return EngineCallDevTools(v_, m, p, handler);
        Answer a = DevToolsAnswer(v_->id, m, p);
        // As in ExecuteScript, a late failure travels through the handler while the call returns
        // S_OK. The stand-by result is an empty object here, because protocol results are JSON
        // objects.
        if (auto late = AsyncFailure("CallDevToolsProtocolMethod"))
            a = Answer{*late, L"{}", false};
        Deliver(v_, handler, a);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* out) override
    {
        // Reports the calling process itself, with or without an engine.
        return LiveOut(*v_, "get_BrowserProcessId", GetCurrentProcessId(), out);
    }
    HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* out) override
    {
        return LiveOut(*v_, "get_CanGoBack", v_->current > 0, out);
    }
    HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* out) override
    {
        // The size is cast to int to keep the comparison signed. With three entries and current at
        // 2, 3 < 3 is false and there is nothing ahead; with current at 1, 2 < 3 is true.
        return LiveOut(*v_, "get_CanGoForward", v_->current + 1 < static_cast<int>(v_->history.size()), out);
    }
    HRESULT STDMETHODCALLTYPE GoBack() override
    {
        WV_LIVE("GoBack");
        if (v_->current <= 0)
            return S_OK; // nothing to go back to: a no-op
        return GoTo(v_->current - 1);
    }
    HRESULT STDMETHODCALLTYPE GoForward() override
    {
        WV_LIVE("GoForward");
        // The same bound as get_CanGoForward, negated. At the newest entry the call succeeds
        // without starting a navigation, as GoBack does at the oldest.
        if (v_->current + 1 >= static_cast<int>(v_->history.size()))
            return S_OK;
        return GoTo(v_->current + 1);
    }
    HRESULT STDMETHODCALLTYPE
    GetDevToolsProtocolEventReceiver(LPCWSTR name, ICoreWebView2DevToolsProtocolEventReceiver** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        WV_LIVE("GetDevToolsProtocolEventReceiver");
        // Each call makes a separate state, even for a name asked for before, so two receivers of
        // one event have independent handler lists. The state is filed under its name and shared
        // with the receiver object, which lets both the view and the program reach the handlers.
        auto s = std::make_shared<DevToolsReceiverState>();
        s->event = Str(name);
        v_->receivers[s->event].push_back(s);
        *out = Make<DevToolsReceiver>(v_, s).Detach();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override
    {
        WV_LIVE("Stop");
        StopNavigation(v_);
        return S_OK;
    }
    WV_VIEW_EVENT(NewWindowRequested, ICoreWebView2NewWindowRequestedEventHandler, newWindowRequested)
    WV_VIEW_EVENT(DocumentTitleChanged, ICoreWebView2DocumentTitleChangedEventHandler, documentTitleChanged)
    HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* out) override
    {
        return LiveOut(*v_, "get_DocumentTitle", v_->title, out);
    }
    HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) override
    {
        WV_LIVE("AddHostObjectToScript");
        if (!name || !object)
            return E_INVALIDARG;
        // Only the name is recorded. No reference to the object is taken, so its lifetime stays
        // entirely with the caller.
        Emit({{"event", "hostObject"}, {"view", v_->id}, {"name", Utf8(Str(name))}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) override
    {
        WV_LIVE("RemoveHostObjectFromScript");
        (void)name;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override
    {
        WV_LIVE("OpenDevToolsWindow");
        Emit({{"event", "devToolsWindow"}, {"view", v_->id}});
        return S_OK;
    }
    WV_VIEW_EVENT(ContainsFullScreenElementChanged, ICoreWebView2ContainsFullScreenElementChangedEventHandler,
                  fullScreenChanged)
    HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* out) override
    {
        return LiveOut(*v_, "get_ContainsFullScreenElement", v_->containsFullScreen, out);
    }
    WV_VIEW_EVENT(WebResourceRequested, ICoreWebView2WebResourceRequestedEventHandler, webResourceRequested)
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(LPCWSTR uri,
                                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override
    {
        WV_LIVE("AddWebResourceRequestedFilter");
        // The final true marks the filter as added through the older method. RemoveFilter compares
        // that mark, so a filter added here is not removed by the variant that takes source kinds,
        // even when that is given DOCUMENT.
        return AddFilter(uri, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, true);
    }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(LPCWSTR uri,
                                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override
    {
        WV_LIVE("RemoveWebResourceRequestedFilter");
        return RemoveFilter(uri, context, COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT, true);
    }
    WV_VIEW_EVENT(WindowCloseRequested, ICoreWebView2WindowCloseRequestedEventHandler, windowCloseRequested)

    // ---- ICoreWebView2_2
    WV_VIEW_EVENT(WebResourceResponseReceived, ICoreWebView2WebResourceResponseReceivedEventHandler,
                  webResourceResponseReceived)
    HRESULT STDMETHODCALLTYPE NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest* request) override
    {
        WV_LIVE("NavigateWithWebResourceRequest");
        if (!request)
            return E_INVALIDARG;
        LPWSTR uri = nullptr;
        request->get_Uri(&uri);
        const std::wstring u = Str(uri);
        // get_Uri returns memory the caller must free. u is already a copy by now, so the order
        // matters; freeing null, if no address came back, is harmless.
        CoTaskMemFree(uri);
        return NavigateTo(u);
    }
    WV_VIEW_EVENT(DOMContentLoaded, ICoreWebView2DOMContentLoadedEventHandler, domContentLoaded)
    HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** out) override
    {
        return Offer("get_CookieManager", out, MakeCookieManager);
    }
    HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** out) override
    {
        WV_LIVE("get_Environment");
        return v_->env.CopyTo(out);
    }

    // ---- ICoreWebView2_3
    HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* handler) override
    {
        WV_LIVE("TrySuspend");
        if (!handler)
            return E_POINTER;
        // Only a hidden view can be suspended.
        const bool ok = !v_->visible;
        // The state follows the latest attempt: a hidden view becomes suspended, and a call on a
        // visible one sets the flag back to false. A refusal is not an error code: the handler
        // gets S_OK together with false.
        suspended_ = ok;
        InvokeLater(handler, S_OK, ok);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Resume() override
    {
        WV_LIVE("Resume");
        suspended_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* out) override
    {
        return LiveOut(*v_, "get_IsSuspended", suspended_, out);
    }
    HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(LPCWSTR host, LPCWSTR folder,
                                                                COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND access) override
    {
        WV_LIVE("SetVirtualHostNameToFolderMapping");
        if (!host || !*host || !folder)
            return E_INVALIDARG;
        wchar_t full[MAX_PATH] = {};
        std::wstring f = Str(folder);
        if (GetFullPathNameW(f.c_str(), MAX_PATH, full, nullptr))
            f = full;
        // Mapping a host again replaces its old folder, so there is at most one entry for each
        // host. Names are compared without regard to case: App.example replaces app.example.
        std::erase_if(v_->mappings, [&](const HostMapping& m) { return _wcsicmp(m.host.c_str(), host) == 0; });
        v_->mappings.push_back({Str(host), f, access});
        Emit({{"event", "hostMapping"},
              {"view", v_->id},
              {"host", Utf8(Str(host))},
              {"folder", Utf8(f)},
              {"access", static_cast<int>(access)}});
        if (v_->engine)
            EngineMappingsChanged(v_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR host) override
    {
        WV_LIVE("ClearVirtualHostNameToFolderMapping");
        // A host with no mapping is not an error: nothing is erased and the call returns S_OK. The
        // engine is told either way.
        std::erase_if(v_->mappings,
                      [&](const HostMapping& m) { return _wcsicmp(m.host.c_str(), Str(host).c_str()) == 0; });
        if (v_->engine)
            EngineMappingsChanged(v_);
        return S_OK;
    }

    // ---- ICoreWebView2_4
    WV_VIEW_EVENT(FrameCreated, ICoreWebView2FrameCreatedEventHandler, frameCreated)
    WV_VIEW_EVENT(DownloadStarting, ICoreWebView2DownloadStartingEventHandler, downloadStarting)

    // ---- ICoreWebView2_6
    HRESULT STDMETHODCALLTYPE OpenTaskManagerWindow() override
    {
        WV_LIVE("OpenTaskManagerWindow");
        Emit({{"event", "taskManagerWindow"}, {"view", v_->id}});
        return S_OK;
    }

    // ---- ICoreWebView2_7
    HRESULT STDMETHODCALLTYPE PrintToPdf(LPCWSTR path, ICoreWebView2PrintSettings* settings,
                                         ICoreWebView2PrintToPdfCompletedHandler* handler) override
    {
        WV_LIVE("PrintToPdf");
        return PrintToPdfFile(v_, Str(path), settings, handler);
    }

    // ---- ICoreWebView2_13
    HRESULT STDMETHODCALLTYPE get_Profile(ICoreWebView2Profile** out) override
    {
        return Offer("get_Profile", out, MakeProfile);
    }

    // ---- ICoreWebView2_14
    WV_VIEW_EVENT(ServerCertificateErrorDetected, ICoreWebView2ServerCertificateErrorDetectedEventHandler,
                  certificateError)
    HRESULT STDMETHODCALLTYPE ClearServerCertificateErrorActions(
        ICoreWebView2ClearServerCertificateErrorActionsCompletedHandler* handler) override
    {
        WV_LIVE("ClearServerCertificateErrorActions");
        if (!handler)
            return E_POINTER;
        InvokeLater(handler, S_OK);
        return S_OK;
    }

    // ---- ICoreWebView2_16
    HRESULT STDMETHODCALLTYPE Print(ICoreWebView2PrintSettings* settings,
                                    ICoreWebView2PrintCompletedHandler* handler) override
    {
        WV_LIVE("Print");
        (void)settings;
        if (!handler)
            return E_POINTER;
        Emit({{"event", "print"}, {"view", v_->id}});
        // No printer exists here.
        InvokeLater(handler, S_OK, COREWEBVIEW2_PRINT_STATUS_PRINTER_UNAVAILABLE);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowPrintUI(COREWEBVIEW2_PRINT_DIALOG_KIND kind) override
    {
        WV_LIVE("ShowPrintUI");
        v_->printUi.push_back(static_cast<int>(kind));
        Emit({{"event", "printUi"}, {"view", v_->id}, {"kind", static_cast<int>(kind)}});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PrintToPdfStream(ICoreWebView2PrintSettings* settings,
                                               ICoreWebView2PrintToPdfStreamCompletedHandler* handler) override
    {
        WV_LIVE("PrintToPdfStream");
        (void)settings;
        if (!handler)
            return E_POINTER;
        return E_NOTIMPL;
    }

    // ---- ICoreWebView2_18
    WV_VIEW_EVENT(LaunchingExternalUriScheme, ICoreWebView2LaunchingExternalUriSchemeEventHandler, externalUriScheme)

    // ---- ICoreWebView2_20
    HRESULT STDMETHODCALLTYPE get_FrameId(UINT32* out) override { return LiveOut(*v_, "get_FrameId", 1, out); }

    // ---- ICoreWebView2_22
    HRESULT STDMETHODCALLTYPE
    AddWebResourceRequestedFilterWithRequestSourceKinds(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                                                        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources) override
    {
        WV_LIVE("AddWebResourceRequestedFilterWithRequestSourceKinds");
        return AddFilter(uri, context, sources);
    }
    HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilterWithRequestSourceKinds(
        LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources) override
    {
        WV_LIVE("RemoveWebResourceRequestedFilterWithRequestSourceKinds");
        return RemoveFilter(uri, context, sources);
    }

    // ---- ICoreWebView2_27
    WV_VIEW_EVENT(ScreenCaptureStarting, ICoreWebView2ScreenCaptureStartingEventHandler, screenCaptureStarting)

    // ---- ICoreWebView2_28
    HRESULT STDMETHODCALLTYPE get_Find(ICoreWebView2Find** out) override { return Offer("get_Find", out, MakeFind); }

  private:
    // The program's own navigations count as the user's, as the runtime
    // documents for IsUserInitiated.
    HRESULT Start(Navigation nav)
    {
        // Set here, at the one point all navigation methods of this class pass through, so a new
        // method that calls StartNavigation directly would miss it.
        nav.userInitiated = true;
        return StartNavigation(v_, std::move(nav));
    }
    HRESULT NavigateTo(const std::wstring& uri)
    {
        // Checked before the event is emitted, so a refused address shows up neither as a navigate
        // event nor as a started navigation.
        if (!HasScheme(uri))
            return E_INVALIDARG;
        Emit({{"event", "navigate"}, {"view", v_->id}, {"uri", Utf8(uri)}});
        Navigation nav;
        nav.uri = uri;
        return Start(std::move(nav));
    }
    // Hands out a new object of the view (MakeCookieManager ...), or
    // E_NOTIMPL when the view offers none.
    template <typename T, typename F> HRESULT Offer(const char* call, T** out, F make)
    {
        // make receives its own shared_ptr to the state, so the new object can outlive this
        // WebView. Detach hands its reference to the caller, who must release it; an empty Ref
        // leaves *out null, and that becomes E_NOTIMPL.
        if (!out)
            return E_POINTER;
        *out = nullptr;
        WV_LIVE(call);
        *out = make(v_).Detach();
        return *out ? S_OK : E_NOTIMPL;
    }
    // The index must be a valid position in the history: it is not checked here, but GoBack and
    // GoForward have both tested their bound. v_->current is not moved in this method; the target
    // travels in historyTarget with the navigation.
    HRESULT GoTo(int index)
    {
        Navigation nav;
        nav.uri = v_->history[static_cast<size_t>(index)].uri;
        nav.historyTarget = index;
        Emit({{"event", "history"}, {"view", v_->id}, {"uri", Utf8(nav.uri)}, {"index", index}});
        return Start(std::move(nav));
    }
    HRESULT AddFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                      COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources, bool legacy = false)
    {
        if (!uri)
            return E_INVALIDARG;
        // The range check relies on ALL being the lowest and OTHER the highest context value. A
        // later context numbered above OTHER would be refused until this bound is raised.
        if (context < COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || context > COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER)
            return E_INVALIDARG;
        // Duplicates are kept: adding the same filter twice stores two entries, and RemoveFilter
        // takes out one for each call.
        v_->filters.push_back({Str(uri), context, sources, legacy});
        // The source kinds are bit flags that can fill all 32 bits. Going through unsigned keeps
        // the emitted number positive: all bits set gives 4294967295, not -1.
        Emit({{"event", "resourceFilter"},
              {"view", v_->id},
              {"uri", Utf8(Str(uri))},
              {"context", static_cast<int>(context)},
              {"sources", static_cast<long long>(static_cast<unsigned>(sources))}});
        if (v_->engine)
            EngineFiltersChanged(v_);
        return S_OK;
    }
    HRESULT RemoveFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context,
                         COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS sources, bool legacy = false)
    {
        // Removes the first entry that agrees in all four fields. The pattern is compared as exact
        // text, so another spelling of the same pattern does not match. The erase invalidates the
        // iterator, so the loop must not continue after it.
        for (auto it = v_->filters.begin(); it != v_->filters.end(); ++it)
            if (it->uri == Str(uri) && it->context == context && it->sources == sources && it->legacy == legacy)
            {
                v_->filters.erase(it);
                if (v_->engine)
                    EngineFiltersChanged(v_);
                return S_OK;
            }
        // Removing a filter that was never added is an error.
        return E_INVALIDARG;
    }

    // Shared with the other objects made for this view, such as the cookie manager and the
    // receivers, so the state may outlive this WebView.
    std::shared_ptr<ViewState> v_;
    bool suspended_ = false;
};

Ref<ICoreWebView2> MakeWebView(std::shared_ptr<ViewState> v)
{
    return Ref<ICoreWebView2>::Adopt(static_cast<ICoreWebView2*>(new WebView(std::move(v))));
}

Ref<ICoreWebView2> ViewObject(const std::shared_ptr<ViewState>& v)
{
    // A null result means there is no state, or that its WebView has been destroyed. Otherwise the
    // caller gets a counted reference to the existing object, so callers must be ready for null
    // but need not guard the raw pointer themselves.
    if (!v || !v->view)
        return nullptr;
    return Ref<ICoreWebView2>::Share(static_cast<ICoreWebView2*>(v->view));
}

namespace
{
// Closed views keep what the program did to them for the tests to read, but
// only the newest few; older ones are forgotten: a long run that makes and
// closes many views must not grow the program's memory through the runtime's
// records.
constexpr size_t kClosedWithRecords = 64;

// Empties a record and gives its memory back: assigning {} would keep a
// vector's or a string's capacity.
template <typename T> void Release(T& record)
{
    // The temporary takes over the old contents and frees them at the end of the statement,
    // leaving a newly constructed value behind.
    T().swap(record);
}

// Must run only on a closed view, as it wipes the history, filters and scripts a live one works
// from. The state itself stays usable: the JSON records become empty arrays rather than null.
void DropRecords(ViewState& v)
{
    Release(v.history);
    Release(v.document);
    Release(v.mappings);
    Release(v.filters);
    Release(v.documentScripts);
    v.scripts = json::array();
    v.devtools = json::array();
    v.posted = json::array();
    v.printUi = json::array();
    v.focusMoves = json::array();
    // A new object and not null, because code such as PostWebMessageAsJson dereferences settings
    // without a check. A settings object the program still holds keeps the old values alive for
    // itself.
    v.settings = std::make_shared<SettingsValues>();
}
} // namespace

// Queues work that makes sense only while the view is open. The test is made when the task runs,
// not when it is posted, so a view that closes in between loses the task silently: a completion
// handler inside it is released without being called.
void PostForView(const std::shared_ptr<ViewState>& v, std::function<void()> task)
{
    PostUi(
        [view = std::weak_ptr<ViewState>(v), task = std::move(task)]
        {
            // Locking gives a strong reference for the length of the task, so the state cannot be
            // destroyed halfway through even if the task releases the last other owner.
            if (const auto open = view.lock(); open && !open->closed)
                task();
        });
}

// Closing twice, or closing null, does nothing. The pointer is taken by reference, so the caller
// must keep its own shared_ptr valid for the whole call, while handlers and the controller's hold
// on the view are being released.
void CloseView(const std::shared_ptr<ViewState>& v)
{
    if (!v || v->closed)
        return;
    // Set first because the steps below can run other code: DestroyWindow, for one, sends window
    // messages before it returns. A nested CloseView then stops at the check above, and posted
    // tasks see a closed view.
    v->closed = true;
    engine::ClosePage(*v);
    DestroyFramesOf(v, false);
    if (v->hwnd)
    {
        // The member is cleared before the window goes, so code reached from its destroy messages
        // finds no handle instead of a dying one. The window may already be gone, destroyed along
        // with its parent, hence the IsWindow test.
        HWND hwnd = v->hwnd;
        v->hwnd = nullptr;
        if (IsWindow(hwnd))
            DestroyWindow(hwnd);
    }
    // A closed view lets go of every handler and every pending completion,
    // so nothing it held keeps the program's objects alive.
    ForEachHandlerList(*v, [](const char*, auto& list) { list.Clear(); });
    // Clearing the map alone would not be enough: a receiver the program still holds shares its
    // state, and the handlers in it would stay alive. Each list is emptied first, then the map is
    // dropped.
    for (auto& [name, list] : v->receivers)
        for (auto& r : list)
            r->handlers.Clear();
    v->receivers.clear();
    v->parked.clear();
    v->nav.reset();
    DropControllerView(v);
    v->env = nullptr;
    // One list for all views, oldest first, holding them weakly so that it does not keep a closed
    // view's state alive. It has no lock, so calls to CloseView must not overlap on different
    // threads.
    static std::deque<std::weak_ptr<ViewState>> closed;
    closed.push_back(v);
    // When the 65th view closes, the list exceeds 64 and the first one closed is taken off. If its
    // state has already been destroyed there is nothing to empty, and only the list entry goes.
    while (closed.size() > kClosedWithRecords)
    {
        // The program may still hold the old view's objects (and so its
        // state): its records go either way.
        if (auto old = closed.front().lock())
        {
            DropRecords(*old);
            ForgetView(old->id);
        }
        closed.pop_front();
    }
    // Sent last, so whoever reacts to the event finds the window destroyed and the handlers
    // already released.
    Emit({{"event", "viewClosed"}, {"view", v->id}});
}

} // namespace wv
