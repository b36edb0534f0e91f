// The platform account module's own pieces, shared by its sources: the
// token record and its endpoint (account.cpp), the sign-in pop-up
// (login.cpp) and the sign-in callback with its code exchange
// (callback.cpp). UI thread unless a function says otherwise.
#pragma once

#include "signin/oauth.h"
#include "signin/signin.h"

#include <WebView2.h>

#include "core/com.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace app::account
{

// ---- token record (any thread) --------------------------------------------------

// One form POST to the token endpoint (client_id appended). The fields are
// views: the caller wipes the strings they name. Worker threads.
FormResult PostToken(Fields fields, Cancel& cancel);
// The record to store after a token response; null without a usable access
// token. `previous` is the stored record or null.
json TokenRecord(const json& response, const json& previous, std::int64_t now);
json Status();
// One pass of the keep-alive thread, which runs it every minute: refreshes
// the token when it is due. Worker threads.
void KeepAlivePass();
// "account.changed" with the status to every window, from any thread.
void OnChange();
// The record's generation (see RecordGuard).
RecordGuard& Record();

// ---- the pending sign-in ------------------------------------------------------------

struct Popup
{
    HWND window = nullptr; // null once destroyed
    Ptr<ICoreWebView2Controller> controller;
    Ptr<ICoreWebView2> view;
    bool closed = false;
};

struct Login
{
    std::int32_t id = 0;
    Call call;
    std::string verifier;
    std::string state;
    std::string redirect;
    std::int32_t port = 0;
    UniqueSocket socket;
    bool done = false;
    std::uint64_t timer = 0;
    std::shared_ptr<Popup> popup;

    // However the sign-in ends, a failure of its set-up included.
    ~Login()
    {
        Wipe(verifier);
        Wipe(state);
    }
};

// The pending sign-in, or null.
Login* Pending();
// Ends the pending sign-in: answers its call with `text` (a failure) or with
// `result` ({"signedIn": true} when null) and releases everything it holds.
void Finish(const std::string& text, json result = nullptr);
void ClosePopup(const std::shared_ptr<Popup>& popup);
// The "account.signIn" handler.
void SignInCommand(Call& call);

// ---- the redirect back to the program ---------------------------------------------

// A redirect of either form; the loopback form (only while a sign-in is
// pending) fills `parsed` when given, from the address before its query.
bool IsCallbackUri(std::string_view uri, Url* parsed);
// Reads a redirect of a starting navigation and acts on it; true when the
// URI was a callback of either form (the navigation is then cancelled). The
// URI carries the code: nothing here copies it but into wiped strings.
bool TryCallback(std::string_view uri);

} // namespace app::account
