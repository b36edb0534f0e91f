// The holders a secret travels in: wiping strings and buffers through growth,
// moves and destruction, JSON values zeroed in place, and the serialiser, the
// parser and the UTF-16 copy that leave no unzeroed buffer behind. Each with
// a short secret (inside a string's own inline buffer, which lives in the
// heap block of whatever holds the string) and a long one.
#include "core/runtimejson.h"
#include "core/secret.h"

#include "support/freed.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <functional>
#include <memory>

namespace
{

using app::json;

constexpr char kShort[] = "Sx9#short-pw";
constexpr char kLong[] = "Sx9#a-long-secret-that-lives-on-the-heap-0042";
// Keeps the two secrets on either side of the 15 characters that a string can hold inline: 12 for
// the short one and 45 for the long one. The subtraction drops the terminating zero. If an edit
// moved one across the boundary, a whole kind of storage would go untested.
static_assert(sizeof kShort - 1 <= 15 && sizeof kLong - 1 > 15);

TEST(Secrets, HoldersZeroEveryBufferTheyGiveUp)
{
    // This copy of the secret outlives the cases below, so its own buffer is not given up during a
    // measured run.
    for (const std::string secret : {kShort, kLong})
    {
        const struct
        {
            const char* what;
            std::function<void()> use;
        } cases[] = {
            {"a string that grows past its secret",
             [&]
             {
                 app::SecretString s(secret);
                 // 200 more characters exceed the first buffer's capacity for either secret, so
                 // the string has to move to larger buffers and give up the ones that held the
                 // secret.
                 for (int i = 0; i < 200; ++i)
                     s.push_back('x');
             }},
            {"a string moved out of a heap block",
             [&]
             {
                 auto boxed = std::make_unique<app::SecretString>(secret);
                 // A short secret is copied out of the inline buffer when it moves, so the
                 // characters could stay behind in the boxed object. Freeing the box right
                 // afterwards, while the new holder is still alive, exposes such a leftover.
                 app::SecretString taken(std::move(*boxed));
                 boxed.reset();
             }},
            {"a string assigned over in a heap block",
             [&]
             {
                 // "other" is shorter than both secrets, so writing it over the old characters
                 // would not cover them. The assignment or the destructor has to zero the rest.
                 auto boxed = std::make_unique<app::SecretString>(secret);
                 *boxed = app::SecretString("other");
             }},
            {"a buffer that grows",
             [&]
             {
                 app::SecretBytes bytes(secret.begin(), secret.end());
                 for (int i = 0; i < 200; ++i)
                     bytes.push_back('x');
             }},
            {"a JSON value moved and destroyed",
             [&]
             {
                 // The secret sits both at the top level and in a list two levels down, so zeroing
                 // has to reach through objects and arrays. The second holder is then assigned
                 // over, which makes it give up the value it had taken.
                 app::SecretJson first(json{{"nested", {{"list", {secret, 1}}}}, {"key", secret}});
                 app::SecretJson second(std::move(first));
                 second = app::SecretJson(json{{"key", "other"}});
             }},
            {"a plain JSON value zeroed in place",
             [&]
             {
                 json value = {{"a", {{"b", json::array({secret})}}}, {"key", secret}};
                 // Declared after the value, so the guard is destroyed first, while the value's
                 // strings still exist.
                 const app::JsonWipe wipe(value);
             }},
            {"a plain string wiped after it shrank",
             [&]
             {
                 auto boxed = std::make_unique<std::string>(secret);
                 // Shrinking changes the length but leaves the later characters in the buffer.
                 // Wipe therefore has to clear the whole capacity; clearing just the current
                 // length would reach a single character.
                 boxed->resize(1);
                 app::Wipe(*boxed);
             }},
        };
        for (const auto& c : cases)
        {
            // The whole life of each holder lies inside the call, including its destruction, so
            // buffers released at the end of the case are examined too.
            const zt::Freed freed = zt::FreedWhile({secret}, c.use);
            EXPECT_EQ(freed.hits, 0) << c.what << ", " << secret << ": " << freed.report;
        }
    }
}

TEST(Secrets, TheWipedJsonKeepsItsShapeWithEmptyStrings)
{
    // Strings become empty wherever they are nested, while member names, numbers and null stay, so
    // the result still has the same structure.
    json value = {{"a", {{"b", json::array({"x", 2, nullptr})}}}, {"key", "secret"}, {"n", 1}};
    app::WipeJson(value);
    EXPECT_EQ(value, (json{{"a", {{"b", json::array({"", 2, nullptr})}}}, {"key", ""}, {"n", 1}}));
}

TEST(Secrets, TheSerialiserAndTheParserGiveTheLibrarysOwnTexts)
{
    const json values[] = {
        json::object(),
        {{"b", 1}, {"a", json::array({1.5, -2, true, nullptr, "x"})}},
        {{"k", "é😀\"\\\n\x01"}},
        {{"bad", "a\xFF"
                 "b"}},
        {{"big", 18446744073709551615ull}, {"neg", -9223372036854775807ll}},
    };
    for (const json& v : values)
    {
        // The library's replace handler writes U+FFFD for bytes that are not valid UTF-8, where
        // its default would throw. The second form, on the next check, escapes everything outside
        // ASCII.
        EXPECT_EQ(app::DumpSecret(v).view(), v.dump(-1, ' ', false, json::error_handler_t::replace)) << v.dump();
        EXPECT_EQ(app::DumpSecret(v, true).view(), v.dump(-1, ' ', true, json::error_handler_t::replace)) << v.dump();
    }
    EXPECT_EQ(app::ScriptLiteral("p\xC3\xA4\"ss").view(), json("p\xC3\xA4\"ss").dump(-1, ' ', true));

    // Strings, as keys and as values, of every byte alone, after a plain run,
    // and before one, and the forms of UTF-8 at the edges of being well formed.
    std::vector<std::string> strings = {
        "",
        std::string(70000, 'a') + "\"" + std::string(3, '\\') + "tail",
        "\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
        "\xC0\x80",
        "\xC1\xBF",
        "\xE0\x9F\xBF",
        "\xED\xA0\x80",
        "\xED\xBF\xBF",
        "\xF0\x8F\xBF\xBF",
        "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80",
        "\xE2\x82",
        "a\xF0\x9F\x98",
        "\x80",
        "\xBF\x80"
        "a",
        "\xE2\x82\xACz\xE2",
    };
    for (int b = 0; b < 256; ++b)
    {
        const std::string one(1, static_cast<char>(b));
        strings.push_back(one);
        strings.push_back("plain " + one + " text");
        strings.push_back(one + one + "\xC3\xA9");
    }
    for (const std::string& text : strings)
    {
        const json v = {{text, text}, {"list", json::array({text, json::object(), json::array(), 0})}};
        // The failure label is escaped to ASCII, so even texts with broken UTF-8 can be read in
        // the output.
        const std::string shown = json(text).dump(-1, ' ', true, json::error_handler_t::replace);
        EXPECT_EQ(app::DumpSecret(v).view(), v.dump(-1, ' ', false, json::error_handler_t::replace)) << shown;
        EXPECT_EQ(app::DumpSecret(v, true).view(), v.dump(-1, ' ', true, json::error_handler_t::replace)) << shown;
    }

    // Accepted and refused texts are mixed. 18446744073709551615 is the largest unsigned 64-bit
    // number, and the one after it becomes floating point. A lone surrogate half is refused here,
    // because ParseSecret is held to the library's plain parse without the repair.
    const char* texts[] = {
        R"({"a":{"b":[1,2.5,-3,true,false,null,"x"]},"a2":"\u00e9\ud83d\ude00"})",
        R"({"k":1,"k":2})",
        "\xEF\xBB\xBF[1]",
        " [ 1 , 2 ] ",
        "18446744073709551615",
        "18446744073709551616",
        "-0",
        "1e400",
        "",
        "[1] x",
        "{\"a\":\"x\xFF\"}",
        "{\"a\":\"\\ud800\"}",
        "\"\x01\"",
        "[1,]",
        "/* c */ 1",
        "nul",
    };
    for (const char* text : texts)
    {
        const json mine = app::ParseSecret(text);
        const json theirs = json::parse(text, nullptr, false);
        EXPECT_EQ(mine.is_discarded(), theirs.is_discarded()) << text;
        if (!theirs.is_discarded())
        {
            EXPECT_EQ(mine, theirs) << text;
        }
    }
}

TEST(Secrets, TheSerialiserTheParserAndTheWideCopiesLeaveNothingUnzeroed)
{
    for (const std::string secret : {kShort, kLong})
    {
        // Padding grows the texts' buffers several times; the secret comes
        // last, where a lexer's buffer of the raw text keeps it whole.
        const json value = {{"a", std::string(300, 'p')}, {"z", secret}};
        // The expected texts contain the secret in ordinary strings, so they are built before the
        // measured runs and outlive them. Built inside a case, they would themselves release
        // unzeroed buffers.
        const std::string text = value.dump();
        // Quotes alone make the literal, since neither secret has a character that JSON would
        // escape.
        const std::string literal = "\"" + secret + "\"";
        const struct
        {
            const char* what;
            std::function<void()> use;
        } cases[] = {
            {"serialised", [&] { EXPECT_EQ(app::DumpSecret(value).view(), text); }},
            {"a script literal", [&] { EXPECT_EQ(app::ScriptLiteral(secret).view(), literal); }},
            {"parsed",
             [&]
             {
                 // ParseSecret returns a plain JSON value, which does not zero itself, so the case
                 // has to wipe it before it goes out of scope. The comparison takes a reference
                 // for a similar reason: a copied string would release the secret.
                 json parsed = app::ParseSecret(text);
                 EXPECT_EQ(parsed["z"].get_ref<const std::string&>(), secret);
                 app::WipeJson(parsed);
             }},
            {"made wide", [&] { EXPECT_EQ(app::WideSecret(secret).size(), secret.size()); }},
        };
        for (const auto& c : cases)
        {
            const zt::Freed freed = zt::FreedWhile({secret}, c.use);
            EXPECT_EQ(freed.hits, 0) << c.what << ", " << secret << ": " << freed.report;
        }
    }
}

TEST(Secrets, TheRuntimeReaderForSecretsZeroesWhatATextItRefusesHadRead)
{
    for (const std::string secret : {kShort, kLong})
    {
        // Each text fails after the secret was read, in part or whole: in a
        // string the text ends inside, in a member name with no colon, and in
        // a value the rest of the text spoils.
        const std::string pad = "{\"a\":\"" + std::string(300, 'p') + "\",";
        const struct
        {
            const char* what;
            std::string text;
        } cases[] = {
            {"a string cut off", pad + "\"z\":\"" + secret},
            {"a name without its colon", pad + "\"" + secret + "\" 1}"},
            {"a value before a broken end", pad + "\"z\":[\"" + secret + "\",]}"},
        };
        for (const auto& c : cases)
        {
            // The texts nest two levels at most, far below the limit of 64, so the broken syntax
            // is what gets them refused and not their depth.
            const zt::Freed freed = zt::FreedWhile(
                {secret}, [&] { EXPECT_TRUE(app::ParseRuntimeSecret(c.text, 64).is_discarded()) << c.what; });
            EXPECT_EQ(freed.hits, 0) << c.what << ", " << secret << ": " << freed.report;
        }
    }
}

TEST(Secrets, ARuntimeStringIsTakenAsUtf8)
{
    const std::wstring text = L"kit-\uD55C\uAE00-value";
    // The string comes from the COM task allocator and is handed over to TakeSecret: the test
    // neither frees it nor reads it again. The size is given in bytes and includes the terminating
    // zero.
    auto* com = static_cast<wchar_t*>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    ASSERT_NE(com, nullptr);
    wcscpy(com, text.c_str());
    // The two Hangul characters take one UTF-16 unit each but three bytes each in UTF-8.
    EXPECT_EQ(app::TakeSecret(com), "kit-\xED\x95\x9C\xEA\xB8\x80-value");
    EXPECT_EQ(app::TakeSecret(nullptr), "");
}

} // namespace
