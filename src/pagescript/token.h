// The platform app token: the map site's JWT for the browser session that is
// signed in there, for requests to the platform's data services.
#pragma once

#include "core/secret.h"

#include <cstdint>
#include <functional>
#include <string>

namespace app
{

// Calls back exactly once on the UI thread with (token, "") or
// ("", "라스벤 로그인이 필요합니다"); at once when called on the UI thread
// and a cached token has more than 30 seconds left. Any thread.
void PlatformToken(std::function<void(const std::string& token, const std::string& error)> callback);

// The script that asks the map origin for a token from inside one of its
// pages; its value is the JSON text {"s": HTTP status, "b": body}.
const std::string& AppTokenScript();

// The token in the script's JSON text (status 200 and a body that holds a
// JWT), read through the wiping reader; empty when there is none.
SecretString TokenFromAccountResult(const std::string& result);

// The cached token and its expiry in Unix seconds (UI thread).
extern std::string g_token;
extern std::int64_t g_tokenExp;

} // namespace app
