// The JWT finder and payload reader of the page-scripting layer, with the
// bracket-depth guard they stand behind. Properties: a found token is a
// three-part base64url token that stands in the body as it is or, escapes
// read, as a string of the body's JSON; a payload
// read is a JSON object; and text that the depth guard lets through never
// parses to a value nested deeper than the guard allows.
#include "engine.h"
#include "jsondepth.h"

#include "pagescript/tabx.h"

#include <vector>

namespace
{

using app::json;

bool TokenShaped(const std::string& t)
{
    int dots = 0;
    for (char c : t)
    {
        if (c == '.')
            ++dots;
        else if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    return dots == 2;
}

// Whether one of the strings of a JSON value is `text` (walked without
// recursion).
bool HoldsString(const json& value, const std::string& text)
{
    std::vector<const json*> stack{&value};
    while (!stack.empty())
    {
        const json* v = stack.back();
        stack.pop_back();
        if (v->is_string() && v->get_ref<const std::string&>() == text)
            return true;
        if (v->is_structured())
            for (const json& child : *v)
                stack.push_back(&child);
    }
    return false;
}

std::uint64_t Run(const std::string& body)
{
    using namespace app::tabx;
    std::uint64_t feature = 0;
    const std::string token(FindJwt(body).view());
    if (!token.empty())
    {
        fz::Check(TokenShaped(token), "found a token that is not token-shaped: " + fz::Escape(token));
        fz::Check(body.find(token) != std::string::npos || HoldsString(json::parse(body, nullptr, false), token),
                  "the token found does not stand in the body");
        json payload = json::object();
        if (JwtPayload(token, payload))
        {
            fz::Check(payload.is_object(), "a payload that is not an object");
            feature = fz::Mix(feature, payload.size());
        }
        feature = fz::Mix(feature, 1);
    }
    // The body read as a token itself, and as page output under the guard.
    json payload = json::object();
    if (JwtPayload(body, payload))
        feature = fz::Mix(feature, 2);
    for (const int limit : {1, 8, 64})
        if (JsonDepthOk(body, limit))
        {
            const json parsed = json::parse(body, nullptr, false);
            if (!parsed.is_discarded())
                fz::Check(fz::Depth(parsed) <= static_cast<std::size_t>(limit),
                          "the depth guard lets through a value " + std::to_string(fz::Depth(parsed)) +
                              " levels deep at limit " + std::to_string(limit));
            feature = fz::Mix(feature, limit);
        }
    return feature;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    fz::Target t;
    t.name = "jwt";
    t.maxLength = 65536;
    t.dictionary = {"eyJhbGciOiJIUzI1NiJ9",
                    ".",
                    "eyJzdWIiOiIxIn0",
                    "eyJ4Ijpb",
                    "\"",
                    "\\\"",
                    "\\\\",
                    "{",
                    "}",
                    "[",
                    "]",
                    ":",
                    ",",
                    "\"token\":",
                    "null",
                    "=",
                    "==",
                    "-",
                    "_",
                    "+",
                    "/",
                    " ",
                    "'",
                    "\\u005b"};
    t.nesting = {{"[", "]"}, {"{\"a\":", "}"}, {"\"", "\""}};
    t.run = Run;
    return fz::Main(argc, argv, t);
}
