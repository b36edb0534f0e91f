// Finding tokens in page output and reading their payloads.
#include "pagescript/tabx.h"

#include "pagescript/jwtmaker.h"

#include <gtest/gtest.h>

namespace
{

using app::json;
using zt::Base64UrlOf;
using zt::MakeJwt;

TEST(TabxJwt, FindsBareQuotedAndNestedTokens)
{
    const std::string token = MakeJwt({{"sub", "u1"}});
    const std::string other = MakeJwt({{"sub", "u2"}});
    const std::string unsigned_ = MakeJwt({{"sub", "u3"}}, "");
    std::string deep = "\"" + token + "\"";
    for (int i = 0; i < 7; ++i)
        deep = "[" + deep + "]";
    std::string six = "\"" + token + "\"";
    for (int i = 0; i < 6; ++i)
        six = "[" + six + "]";
    // The token at the top, beside an array nested to 64 and 65 levels in
    // all: only the depth limit refuses the second.
    const auto beside = [&](int levels)
    { return "[\"" + token + "\"," + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "]"; };
    const std::string deep64 = beside(64);
    const std::string tooDeep = beside(65);
    const struct
    {
        std::string body;
        std::string found;
    } cases[] = {
        {token, token},
        {" \r\n\"" + token + "\"\n ", token},
        {"\"\"" + token + "\"\"", token},
        {json{{"data", {{"token", token}}}}.dump(), token},
        {json{{"b", other}, {"a", token}}.dump(), token},       // keys in byte order
        {json{{"list", {1, "x", token, other}}}.dump(), token}, // array order
        {json{{"t", " " + token}}.dump(), ""},                  // no trimming inside JSON
        {json{{"t", unsigned_}}.dump(), unsigned_},             // empty signature is fine
        {six, token},
        {deep, ""},
        {deep64, token},
        {tooDeep, ""},
        {"eyJhbGciOi.eyJzdWIiOi", ""},            // two segments
        {"eyJhbGciOiJ.eyJzdWIi.x.y", ""},         // four segments
        {"eyJhbGc.eyJzdWIiOiJ1In0.sig", ""},      // first segment of 7
        {"eyJhbGciOiJ.eyJzdWI.sig", ""},          // second segment of 7
        {"eyJhbGciOiJ.eyJzdWIiOiJ1In0.sig=", ""}, // padding is not base64url
        {"{\"t\":\"eyJhbGciOiJ.eyJzd WIiOiJ1In0.sig\"}", ""},
        {"not json", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::tabx::FindJwt(c.body).view(), c.found) << c.body;
}

TEST(TabxJwt, PayloadsDecodeInBothAlphabets)
{
    // "?>?" encodes to "Pz4/" in the standard alphabet and "Pz4_" in base64url.
    const std::string obj = R"({"k":"?>?"})";
    const std::string standard = "eyJrIjoiPz4/In0";
    const std::string url = "eyJrIjoiPz4_In0";
    ASSERT_EQ(Base64UrlOf(obj), url);
    const struct
    {
        std::string token;
        bool ok;
    } cases[] = {
        {"h." + url + ".s", true},
        {"h." + standard + ".s", true},
        {"h." + url + "=.s", true}, // padding is optional
        {"h." + url, true},         // one dot: everything after it
        {"h." + url + "=", true},
        {"h.abcde.s", false},                           // 5 characters: remainder 1
        {"h.eyJr IjoiPz4_In0.s", false},                // a blank
        {"h." + Base64UrlOf("[1,2]") + ".s", false},    // an array
        {"h." + Base64UrlOf("\"text\"") + ".s", false}, // a string
        {"h." + Base64UrlOf("{broken") + ".s", false},
        {"no dot at all", false},
    };
    for (const auto& c : cases)
    {
        json out = "untouched";
        EXPECT_EQ(app::tabx::JwtPayload(c.token, out), c.ok) << c.token;
        if (c.ok)
            EXPECT_EQ(out, json({{"k", "?>?"}})) << c.token;
        else
            EXPECT_EQ(out, "untouched") << c.token;
    }
    std::string deep = "1";
    for (int i = 0; i < 65; ++i)
        deep = "{\"a\":" + deep + "}";
    json out;
    EXPECT_FALSE(app::tabx::JwtPayload("h." + Base64UrlOf(deep) + ".s", out)) << "65 levels are not parsed";
    std::string ok64 = "1";
    for (int i = 0; i < 64; ++i)
        ok64 = "{\"a\":" + ok64 + "}";
    EXPECT_TRUE(app::tabx::JwtPayload("h." + Base64UrlOf(ok64) + ".s", out));
    const std::string token = MakeJwt({{"sub", "한"}, {"exp", 5}});
    ASSERT_TRUE(app::tabx::JwtPayload(token, out));
    EXPECT_EQ(out, json({{"sub", "한"}, {"exp", 5}}));
}

} // namespace
