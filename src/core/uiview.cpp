// The UI view of each window: its creation, settings and guards, the intake of
// bridge messages from the UI origin, and the delivery of replies and events.
#include "core/app.h"
#include "core/caption.h"
#include "core/hooks.h"
#include "core/secret.h"
#include "core/shell.h"
#include "core/shortcuts.h"
#include "core/viewguard.h"

namespace app
{

namespace
{

// The .invalid top-level domain is reserved and resolves nowhere, so pages of this host come from
// the folder mapping set in OnViewCreated. kStartPage must name the same host.
constexpr wchar_t kUiHost[] = L"zelt-ui.invalid";
constexpr wchar_t kStartPage[] = L"https://zelt-ui.invalid/index.html";
constexpr wchar_t kViewFailed[] = L"화면을 띄우지 못했습니다.";

// Origin tests are byte-wise and case-sensitive on purpose: a document whose
// address differs from the UI's in letter case is not the UI.
bool IsUiAddress(const std::string& uri)
{
    // A prefix test: the count is clamped to the length of uri, so an address shorter than the
    // origin compares unequal.
    return uri.compare(0, kUiOrigin.size(), kUiOrigin) == 0;
}

// Tells whether the variable exists at all; its value is not read, so "0" turns the developer
// features on just as "1" does.
bool DeveloperSwitch()
{
    wchar_t buffer[1];
    // An empty value also returns 0 and may leave the last error as it was, so the error is
    // cleared first to tell "set but empty" from "not set".
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(L"ZELT_DEVTOOLS", buffer, 1);
    // With room for one character, a value such as "1" does not fit and the call returns the size
    // needed, 2, which counts as set.
    return n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
}

// Finds the window that the new view has put directly under parent, or nullptr if there is none.
HWND FirstDirectChild(HWND parent)
{
    struct Search
    {
        HWND parent;
        HWND found;
    } search{parent, nullptr};
    EnumChildWindows(
        parent,
        [](HWND child, LPARAM lp) -> BOOL
        {
            auto* s = reinterpret_cast<Search*>(lp);
            // EnumChildWindows also visits grandchildren and deeper windows, so the parent is
            // compared to skip those.
            if (!s->found && GetParent(child) == s->parent)
                s->found = child;
            return s->found ? FALSE : TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Tells the user and then closes the window. Callers must return at once and not touch a Win
// pointer they looked up before, since the record may be gone by the time the box closes.
// OpenWindow looks its id up again for this reason.
void ViewFailed(int id)
{
    if (Win* win = FindWin(id))
        ShowError(win->window.get(), kViewFailed);
    // The message box runs a modal loop: look the window up again.
    if (Win* win = FindWin(id))
        win->window.reset();
}

// Runs before the first Navigate, so the start page already loads under these settings. If the
// settings object cannot be had, the view keeps the runtime's defaults.
void ApplySettings(ICoreWebView2* view)
{
    Ptr<ICoreWebView2Settings> settings;
    if (FAILED(view->get_Settings(settings.put())) || !settings)
        return;
    // One switch governs the developer tools, the default context menu and the browser's
    // accelerator keys.
    const BOOL dev = DeveloperSwitch() ? TRUE : FALSE;
    settings->put_IsScriptEnabled(TRUE);
    // The bridge rests on this in both directions: OnMessage receives and PostToUi sends web
    // messages.
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_AreDevToolsEnabled(dev);
    settings->put_AreDefaultContextMenusEnabled(dev);
    settings->put_IsStatusBarEnabled(FALSE);
    // Together with the pinch switch below, this keeps the user from moving the zoom away from the
    // 1.0 set in OnViewCreated.
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsBuiltInErrorPageEnabled(FALSE);
    // The later settings live on newer interfaces. Where the installed runtime lacks one, Try
    // yields nothing and that setting is skipped.
    if (auto s3 = Try<ICoreWebView2Settings3>(settings))
        s3->put_AreBrowserAcceleratorKeysEnabled(dev);
    if (auto s4 = Try<ICoreWebView2Settings4>(settings))
    {
        s4->put_IsPasswordAutosaveEnabled(FALSE);
        s4->put_IsGeneralAutofillEnabled(FALSE);
    }
    if (auto s5 = Try<ICoreWebView2Settings5>(settings))
        s5->put_IsPinchZoomEnabled(FALSE);
    if (auto s6 = Try<ICoreWebView2Settings6>(settings))
        s6->put_IsSwipeNavigationEnabled(FALSE);
}

// Takes one request from the page to Dispatch: check the sender, read the string, then hand over a
// callback that posts the reply to the same window.
void OnMessage(int id, ICoreWebView2WebMessageReceivedEventArgs* args)
{
    wchar_t* source = nullptr;
    args->get_Source(&source);
    // The source is the address of the document that posted the message. It is tested here as
    // well, apart from the navigation guards, before any of the message is read.
    if (!IsUiAddress(Take(source)))
        return;
    wchar_t* raw = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&raw)))
    {
        CoTaskMemFree(raw);
        return;  // not a string: no request
    }
    // The message may carry a key or the kit: zeroed however the dispatch
    // ends, a throw included.
    std::string text = TakeSecret(raw);
    // Declared after text and so destroyed before it: the wipe runs while the string still exists.
    const struct Wiped
    {
        std::string& text;
        ~Wiped() { Wipe(text); }
    } wiped{text};
    if (const Win* win = FindWin(id))
    {
        // Copied by value, as the reply may come when the window has closed or reloaded. A request
        // made in document 3 and answered after a reload finds 4 and is dropped.
        const std::uint64_t document = win->document;
        Dispatch(id, text,
                 [id, document](const std::string& reply)
                 {
                     const Win* w = FindWin(id);
                     // A page loaded since the request numbers its requests afresh.
                     if (w && w->document == document)
                         (void)PostToUi(id, reply);
                 });
    }
}

// Must run before the first Navigate, or that load would pass unguarded and uncounted. The
// handlers capture the window's id rather than a pointer, so they look the window up afresh and do
// not keep it or the view alive. The one token is overwritten by each registration, which is fine
// as no handler is ever removed.
void InstallHandlers(int id, ICoreWebView2* view)
{
    EventRegistrationToken token{};
    view->add_NavigationStarting(Handler<ICoreWebView2NavigationStartingEventHandler>(
                                     [id](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args)
                                     {
                                         wchar_t* uri = nullptr;
                                         args->get_Uri(&uri);
                                         if (!IsUiAddress(Take(uri)))
                                         {
                                             // A refused navigation leaves the current page in
                                             // place, so the document number stays and its pending
                                             // replies still arrive.
                                             args->put_Cancel(TRUE);
                                             return S_OK;
                                         }
                                         Win* win = FindWin(id);
                                         if (!win)
                                             return S_OK;
                                         // The first navigation is the start page itself; from the
                                         // second on, the page that the tabs knew is being
                                         // replaced, and they are told.
                                         if (win->uiNavigated)
                                             TabsOnUiReloaded(id);
                                         win->uiNavigated = true;
                                         // Counted at the start of the load, so replies meant for
                                         // the old page are already dropped while the new one is
                                         // loading.
                                         ++win->document;
                                         return S_OK;
                                     }),
                                 &token);
    // Frames are held to the same origin, but do not change the document number because the
    // top-level page stays.
    view->add_FrameNavigationStarting(Handler<ICoreWebView2NavigationStartingEventHandler>(
                                          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args)
                                          {
                                              wchar_t* uri = nullptr;
                                              args->get_Uri(&uri);
                                              if (!IsUiAddress(Take(uri)))
                                                  args->put_Cancel(TRUE);
                                              return S_OK;
                                          }),
                                      &token);
    view->add_NewWindowRequested(Handler<ICoreWebView2NewWindowRequestedEventHandler>(
                                     [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args)
                                     {
                                         args->put_Handled(TRUE);  // no pop-up ever opens from the UI
                                         return S_OK;
                                     }),
                                 &token);
    view->add_PermissionRequested(Handler<ICoreWebView2PermissionRequestedEventHandler>(
                                      [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args)
                                      {
                                          // Answering here also keeps the runtime from showing its
                                          // own permission prompt.
                                          args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                                          return S_OK;
                                      }),
                                  &token);
    if (auto v4 = Try<ICoreWebView2_4>(view))
        v4->add_DownloadStarting(Handler<ICoreWebView2DownloadStartingEventHandler>(
                                     [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args)
                                     {
                                         // Cancel stops the download; Handled also hides the
                                         // runtime's download dialog.
                                         args->put_Cancel(TRUE);
                                         args->put_Handled(TRUE);
                                         return S_OK;
                                     }),
                                 &token);
    if (auto v18 = Try<ICoreWebView2_18>(view))
        v18->add_LaunchingExternalUriScheme(
            Handler<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
                [](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args)
                {
                    // Links of schemes such as mailto: start no outside program from the UI.
                    args->put_Cancel(TRUE);
                    return S_OK;
                }),
            &token);
    RefuseCertificateErrors(view);
    view->add_WebMessageReceived(Handler<ICoreWebView2WebMessageReceivedEventHandler>(
                                     [id](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args)
                                     {
                                         OnMessage(id, args);
                                         return S_OK;
                                     }),
                                 &token);
    view->add_NavigationCompleted(Handler<ICoreWebView2NavigationCompletedEventHandler>(
                                      [id](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args)
                                      {
                                          Win* win = FindWin(id);
                                          BOOL success = FALSE;
                                          args->get_IsSuccess(&success);
                                          // This event is also raised for failed and cancelled
                                          // navigations, which must not mark the UI as loaded.
                                          if (!win || !success)
                                              return S_OK;
                                          Log("ui loaded");
                                          if (win->controller)
                                              win->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
                                          win->uiLoaded = true;
                                          return S_OK;
                                      }),
                                  &token);
    // Recovery goes through NavigationStarting like any other load, so it gets a new document
    // number and the tabs hear of the reload.
    view->add_ProcessFailed(Handler<ICoreWebView2ProcessFailedEventHandler>(
                                [](ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args)
                                {
                                    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
                                    args->get_ProcessFailedKind(&kind);
                                    Log("ui process failed " + std::to_string(static_cast<int>(kind)));
                                    // A lost or hung renderer gets the start page again; the
                                    // browser process failing is beyond the view's reach.
                                    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                                        kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)
                                        sender->Navigate(kStartPage);
                                    return S_OK;
                                }),
                            &token);
}

// Finishes what RequestUiView began: stores the controller and view in the window's record,
// prepares the view and loads the start page.
void OnViewCreated(int id, HRESULT result, ICoreWebView2Controller* controller)
{
    Win* win = FindWin(id);
    if (!win)
    {
        // The window closed while its view was being made.
        if (controller)
            controller->Close();
        return;
    }
    if (FAILED(result) || !controller)
    {
        ViewFailed(id);
        return;
    }
    // The runtime only lends the controller for the length of this callback, so the record takes a
    // reference of its own.
    win->controller = Ptr<ICoreWebView2Controller>::Share(controller);
    win->view.reset();
    controller->get_CoreWebView2(win->view.put());
    // An empty pointer stands for failure here, so the result of get_CoreWebView2 is not tested
    // separately.
    if (!win->view)
    {
        ViewFailed(id);
        return;
    }
    ICoreWebView2* view = win->view.get();
    win->uiChild = FirstDirectChild(win->window.get());

    const COLORREF bg = WindowBackground(g_dark);
    // Shown until the page paints, so a dark window does not flash white. The colour struct is
    // ordered alpha, red, green, blue, and 255 makes it opaque.
    if (auto c2 = Try<ICoreWebView2Controller2>(win->controller))
        c2->put_DefaultBackgroundColor({255, GetRValue(bg), GetGValue(bg), GetBValue(bg)});
    ApplySettings(view);
    controller->put_ZoomFactor(1.0);
    // Deny: the folder's files load only into documents of the UI host itself.
    if (auto v3 = Try<ICoreWebView2_3>(view))
        v3->SetVirtualHostNameToFolderMapping(kUiHost, (g_exeDir / L"ui").c_str(),
                                              COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY);
    WireShortcuts(controller, id);
    InstallHandlers(id, view);
    OnResize(*win);
    // Last on purpose: the address needs the folder mapping, and the settings and handlers must
    // already be in place for this first load.
    view->Navigate(kStartPage);
}

}  // namespace

// Creation is asynchronous: this returns before the view exists, and OnViewCreated gets the
// outcome later. The window may close in between, so the id is passed on, not the record.
void RequestUiView(int id)
{
    Win* win = FindWin(id);
    if (!win || !g_env)
        return;  // no environment (only before start-up made it): no UI
    const HRESULT hr = g_env->CreateCoreWebView2Controller(
        win->window.get(), Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                               [id](HRESULT result, ICoreWebView2Controller* controller)
                               {
                                   OnViewCreated(id, result, controller);
                                   return S_OK;
                               }));
    // A request refused at once is a failed creation too, not an empty window.
    if (FAILED(hr))
        ViewFailed(id);
}

// Text for a window whose view is not there yet is dropped with false, not queued. True means that
// the runtime took the message, not that the page has handled it.
bool PostToUi(int id, const std::string& text)
{
    const Win* win = FindWin(id);
    if (!win || !win->view)
        return false;
    // The wide copy is a temporary that lives until the end of this statement, so the pointer
    // holds for the whole call.
    return SUCCEEDED(win->view->PostWebMessageAsString(WideSecret(text).c_str()));
}

}  // namespace app
