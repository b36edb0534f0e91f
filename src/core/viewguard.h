// Guards that every view of the browser installs the same way, whatever else
// its owner decides about the page.
#pragma once

#include "core/com.h"

#include <WebView2.h>

namespace app
{

// A page with a certificate error is never shown and never bypassed: the
// runtime is told to cancel the load, and no prompt is offered to the user.
inline void RefuseCertificateErrors(ICoreWebView2* view)
{
    auto v14 = Try<ICoreWebView2_14>(view);
    if (!v14)
        return;
    EventRegistrationToken token{};
    v14->add_ServerCertificateErrorDetected(
        Handler<ICoreWebView2ServerCertificateErrorDetectedEventHandler>(
            [](ICoreWebView2*, ICoreWebView2ServerCertificateErrorDetectedEventArgs* args)
            {
                args->put_Action(COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL);
                return S_OK;
            }),
        &token);
}

} // namespace app
