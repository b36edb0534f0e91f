// Real JSON Web Tokens for tests: a header, the given payload and any
// signature, each segment base64url without padding.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace zt
{

inline std::string B64Url(const std::string& bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const unsigned char c : bytes)
    {
        bits = (bits << 8) | c;
        count += 8;
        while (count >= 6)
        {
            count -= 6;
            out.push_back(kAlphabet[(bits >> count) & 0x3F]);
        }
    }
    if (count > 0)
        out.push_back(kAlphabet[(bits << (6 - count)) & 0x3F]);
    return out;
}

inline std::string MakeJwt(const nlohmann::json& payload, const std::string& signature = "c2lnbmF0dXJl")
{
    return B64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + B64Url(payload.dump()) + "." + signature;
}

} // namespace zt
