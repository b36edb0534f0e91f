// Sign-in and provider access: the platform account (module "account": its
// token record, refresh and keep-alive, the sign-in pop-up and its code
// exchange), ChatGPT (module "chatgpt": its token record, refresh, sign-out
// and the loopback sign-in) and the request runner of the UI's HTTP calls
// (module "net": "http.request", "http.abort", the stream events).
//
// Ownership and threads: the token records live in the key store, which
// serialises every access; each account module owns one timed refresh lock
// and one generation counter (below). The access-token functions block and
// run on worker threads only; everything that touches windows or WebView2
// runs on the UI thread. Credentials never pass through the UI: the runner
// asks these functions for them and sends them only to their own origin.
#pragma once

#include "net/http.h"
#include "core/deploy.h"

#include <string>

namespace app
{

// ---- the platform account ---------------------------------------------------

extern const char* const kAccountProvider;  // "zelt-account"
extern const std::string& kIssuer;          // the sign-in server's origin
extern const std::string& kClientId;        // this program's OAuth client id
extern const char* const kScope;            // "openid profile offline_access"

// A current access token of the platform account, refreshed when it is due.
// 0: out holds the token; 1: the caller's cancel ended the wait (out
// untouched); 2: out holds a user-facing text. Worker threads only. The
// cancel's deadline is the same on return as on entry.
int AccountAccessToken(Cancel& cancel, std::string& out);
// Whether a request to this URL may carry the platform access token.
bool AccountKeyAllowed(const Url& url);

// ---- ChatGPT ----------------------------------------------------------------------

extern const std::string& kChatGptApiOrigin;  // the only origin of its token

// As AccountAccessToken, for the ChatGPT record.
int ChatGptAccessToken(Cancel& cancel, std::string& out);

}  // namespace app
