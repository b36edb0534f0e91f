// Frame tracking: every frame of a tab's page, in the order the runtime
// reported it, for page extraction and frame-level permission requests. The
// list holds an owning reference per report; a frame leaves it when the
// runtime says it is destroyed, and the rest goes with the tab record.
#include "tabfeatures/features.h"

#include <algorithm>

namespace app::tb
{

void TrackFrame(const std::string& tabId, ICoreWebView2Frame* frame)
{
    Tab* tab = FindTabAny(tabId);
    if (!tab || !frame || tab->closing)
        return;
    tab->frames.push_back(Ptr<ICoreWebView2Frame>::Share(frame));
    EventRegistrationToken token{};

    // Identity of the interface pointer names the frame: the handler keeps
    // only the address, never a reference (that would keep the frame alive).
    const ICoreWebView2Frame* key = frame;
    frame->add_Destroyed(Handler<ICoreWebView2FrameDestroyedEventHandler>(
                             [tabId, key](ICoreWebView2Frame*, IUnknown*)
                             {
                                 if (Tab* t = FindTabAny(tabId))
                                     std::erase_if(t->frames,
                                                   [key](const Ptr<ICoreWebView2Frame>& f) { return f.get() == key; });
                                 return S_OK;
                             }),
                         &token);

    if (auto f7 = Try<ICoreWebView2Frame7>(frame))
        f7->add_FrameCreated(Handler<ICoreWebView2FrameChildFrameCreatedEventHandler>(
                                 [tabId](ICoreWebView2Frame*, ICoreWebView2FrameCreatedEventArgs* args)
                                 {
                                     Ptr<ICoreWebView2Frame> child;
                                     if (args && SUCCEEDED(args->get_Frame(child.put())))
                                         TrackFrame(tabId, child.get());
                                     return S_OK;
                                 }),
                             &token);

    // The decision marks the request handled, so the view's own handler does
    // not see it a second time.
    if (auto f3 = Try<ICoreWebView2Frame3>(frame))
        f3->add_PermissionRequested(Handler<ICoreWebView2FramePermissionRequestedEventHandler>(
                                        [tabId](ICoreWebView2Frame*, ICoreWebView2PermissionRequestedEventArgs2* args)
                                        {
                                            OnPermissionArgs(tabId, args);
                                            return S_OK;
                                        }),
                                    &token);
}

} // namespace app::tb
