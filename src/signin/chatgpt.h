// The ChatGPT module's own pieces, shared by its sources: the client id, the
// token record and its refresh (chatgpt.cpp) and the sign-in in the default
// browser with its one-shot loopback listener (chatgpt_signin.cpp). Any
// thread unless a function says otherwise.
#pragma once

#include "signin/oauth.h"
#include "signin/signin.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace app::chatgpt
{

// The OAuth client id in a "config.json" text: its "chatgpt" object's
// "clientId" string without surrounding white space; "" for any other shape.
std::string ParseClientId(const std::string& configText);
// The client id of the UI folder's "config.json", read once per process.
const std::string& ClientId();
// Throws BridgeError "client ID 없음" when there is none.
void RequireClient();

// The OpenAI API base URL, sent as the OAuth "resource".
std::string Resource();
// OpenAI's OAuth server origin + path.
std::string OAuthUrl(const char* path);

// The record to store after a token response, or null.
json TokenRecord(const json& response, const json& previous);
// {"signedIn": true} and "email" when the record has one.
json SignedInResult(const json& record);
RecordGuard& Record();

// ---- sign-in ------------------------------------------------------------------------

void SignInCommand(Call& call);

// The loopback listener on 127.0.0.1 (`port` 0: any free port), or an
// invalid socket.
UniqueSocket OpenListener(std::uint16_t port);
// Serves callback requests until one ends the sign-in: 0 a code (filled),
// 1 the deadline (TickNow scale) passed, 2 failed (error filled).
int WaitForCallback(SOCKET listener, const std::string& state, std::uint64_t deadline, std::string& code,
                    std::string& error);

} // namespace app::chatgpt
