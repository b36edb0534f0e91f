// "browsing.clear": cookies or caches of the profile that ordinary tabs and
// the UI views share, cleared through an ordinary tab's view or, when there
// is none, through a temporary hidden controller in the calling window.
#include "tabfeatures/pagetools.h"

#include "core/handle.h"
#include "core/window.h"
#include "tabs/tabs.h"

#include <memory>

namespace app::tb
{

namespace
{

// What runs once a job has answered: nothing for a tab's view; for the
// hidden controller, closing it and destroying its window.
using Finish = std::function<void()>;

// Each path that answers the call also runs finish straight after it, so a hidden controller lives
// as long as the job and no longer.
void ClearThrough(ICoreWebView2* view, const Call& call, COREWEBVIEW2_BROWSING_DATA_KINDS kinds, Finish finish)
{
    Ptr<ICoreWebView2Profile> profile;
    if (auto v13 = Try<ICoreWebView2_13>(view))
        (void)v13->get_Profile(profile.put());
    // ClearBrowsingData belongs to ICoreWebView2Profile2, which an older runtime may not offer.
    // The call then fails here, before any job has started.
    auto profile2 = Try<ICoreWebView2Profile2>(profile);
    if (!profile2)
    {
        call.fail("실패: 프로필");
        finish();
        return;
    }
    // Both the completion handler and the failure path below need finish, so it moves into shared
    // storage. The parameter itself must not be called after this line.
    auto shared = std::make_shared<Finish>(std::move(finish));
    // Whichever of the handler and the failure path comes first sets this flag, which keeps the
    // call to one answer and one run of finish.
    auto answered = std::make_shared<bool>(false);
    const HRESULT hr = profile2->ClearBrowsingData(kinds, Handler<ICoreWebView2ClearBrowsingDataCompletedHandler>(
                                                              [call, shared, answered](HRESULT result)
                                                              {
                                                                  if (*answered)
                                                                      return S_OK;
                                                                  *answered = true;
                                                                  if (FAILED(result))
                                                                      call.fail("실패: 지우기");
                                                                  else
                                                                      call.ok();
                                                                  (*shared)();
                                                                  return S_OK;
                                                              }));
    // If the handler has already run, the flag is set and a failed hr is ignored.
    if (FAILED(hr) && !*answered)
    {
        *answered = true;
        call.fail("실패: 지우기");
        (*shared)();
    }
}

} // namespace

// Problems found before a job starts are thrown as BridgeError; later ones go through call.fail,
// because by then this function has returned. The callbacks therefore hold their own copy of the
// call.
void BrowsingClear(Call& call)
{
    const std::string kind = S16(call.args, "kind", 16, 1);
    COREWEBVIEW2_BROWSING_DATA_KINDS kinds;
    // "cookies" also removes DOM storage such as local storage and IndexedDB, so more site state
    // goes than the word says. "cache" takes the HTTP disk cache and the Cache Storage that
    // service workers fill.
    if (kind == "cookies")
        kinds = static_cast<COREWEBVIEW2_BROWSING_DATA_KINDS>(COREWEBVIEW2_BROWSING_DATA_KINDS_COOKIES |
                                                              COREWEBVIEW2_BROWSING_DATA_KINDS_ALL_DOM_STORAGE);
    else if (kind == "cache")
        kinds = static_cast<COREWEBVIEW2_BROWSING_DATA_KINDS>(COREWEBVIEW2_BROWSING_DATA_KINDS_DISK_CACHE |
                                                              COREWEBVIEW2_BROWSING_DATA_KINDS_CACHE_STORAGE);
    else
        throw BridgeError("kind 는 cookies · cache");

    // Private tabs have a profile of their own: clearing through them would
    // miss the shared one.
    for (const auto& [id, tab] : g_tabs)
        if (tab->ready && !tab->closing && !tab->inPrivate && tab->webview)
        {
            // One fitting tab is enough, as the profile is shared. Finish is empty because the
            // tab's view stays open.
            ClearThrough(tab->webview.get(), call, kinds, [] {});
            return;
        }

    HWND parent = WindowHwnd(call.window); // borrowed
    ICoreWebView2Environment* env = Env(); // borrowed
    if (!parent || !env)
        throw BridgeError("준비 중");
    // A child window without WS_VISIBLE, so nothing appears on screen. It is shared because it has
    // to outlive this function until finish destroys it.
    auto hidden = std::make_shared<UniqueWindow>(
        CreateWindowExW(0, L"STATIC", L"", WS_CHILD, 0, 0, 1, 1, parent, nullptr, GetModuleHandleW(nullptr), nullptr));
    if (!*hidden)
        throw BridgeError("준비 중");
    auto answered = std::make_shared<bool>(false);
    const HRESULT hr = env->CreateCoreWebView2Controller(
        hidden->get(), Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                           [call, kinds, hidden, answered](HRESULT result, ICoreWebView2Controller* created)
                           {
                               if (*answered)
                                   return S_OK;
                               *answered = true;
                               // The callback's pointer is valid only during the callback. The
                               // shared holder keeps the controller, and with it the view, until
                               // the clearing has answered.
                               auto controller = std::make_shared<Ptr<ICoreWebView2Controller>>(
                                   Ptr<ICoreWebView2Controller>::Share(created));
                               Ptr<ICoreWebView2> view;
                               if (SUCCEEDED(result) && *controller)
                                   (void)(*controller)->get_CoreWebView2(view.put());
                               // The controller is closed before the window that hosts it is
                               // destroyed; keep this order.
                               Finish finish = [controller, hidden]
                               {
                                   if (*controller)
                                       (void)(*controller)->Close();
                                   controller->reset();
                                   hidden->reset();
                               };
                               // This covers a failed creation as well as a controller that gave
                               // no view. Finish still runs, so the window does not stay behind.
                               if (!view)
                               {
                                   call.fail("실패: 준비");
                                   finish();
                                   return S_OK;
                               }
                               ClearThrough(view.get(), call, kinds, std::move(finish));
                               return S_OK;
                           }));
    // The command is still running here, so the error is thrown. The flag keeps a handler that
    // already answered from being followed by a second answer.
    if (FAILED(hr) && !*answered)
    {
        *answered = true;
        hidden->reset();
        throw BridgeError("실패: 준비");
    }
}

} // namespace app::tb
