// Real JSON Web Tokens for tests: a header, the given payload and any
// signature, each segment base64url without padding.
#pragma once

#include "support/base64.h"

#include <nlohmann/json.hpp>

#include <string>

namespace zt
{

inline std::string MakeJwt(const nlohmann::json& payload, const std::string& signature = "c2lnbmF0dXJl")
{
    return Base64UrlOf(R"({"alg":"HS256","typ":"JWT"})") + "." + Base64UrlOf(payload.dump()) + "." + signature;
}

} // namespace zt
