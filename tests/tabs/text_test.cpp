/*
 * Pins down the text and argument helpers of the tabs: lengths and cuts of UTF-8 strings counted
 * in UTF-16 units, ASCII lowercasing, checked reads of JSON arguments, and quoting for script
 * source. The cutting tests build on each other: T16 is held against fixed strings, Cut16 against
 * T16 and Len16, and then Cut16 against computed sizes. Refused arguments raise bridge errors,
 * whose exact text is compared.
 */
#include "tabs/text.h"

#include "support/errors.h"

#include <gtest/gtest.h>

namespace
{

using app::json;

using zt::BridgeErrorOf;

TEST(TabText, Len16CountsUtf16Units)
{
    // Units differ from bytes: the last case has 2 + 3 + 4 = 9 bytes but 2 + 1 + 2 = 5 units.
    const struct
    {
        std::string text;
        std::size_t units;
    } cases[] = {
        {"", 0},
        {"a", 1},
        {"\xEA\xB0\x80", 1},     // one Korean syllable
        {"\xF0\x9F\x98\x80", 2}, // emoji: a surrogate pair
        {"\x80", 1},             // lone continuation byte
        {"a\xF0\x9F", 3},        // sequence cut short at the end counts whole
        {"\xFF\xFE", 2},         // bytes that lead nothing
        {"ab\xEA\xB0\x80\xF0\x9F\x98\x80", 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::tb::Len16(c.text), c.units) << c.text;
}

TEST(TabText, T16NeverCutsInsideACharacter)
{
    const std::string emoji = "\xF0\x9F\x98\x80";
    // After "a" one unit is left, but the emoji needs two, so it is dropped whole and the result
    // stays below the limit.
    EXPECT_EQ(app::tb::T16("a" + emoji, 2), "a");
    EXPECT_EQ(app::tb::T16("a" + emoji, 3), "a" + emoji);
    EXPECT_EQ(app::tb::T16("a" + emoji, 0), "");
    EXPECT_EQ(app::tb::T16("\xEA\xB0\x80\xEA\xB0\x81", 1), "\xEA\xB0\x80");
    EXPECT_EQ(app::tb::T16("abc", 100), "abc");
}

TEST(TabText, Cut16CutsInPlaceAsT16AndCountsWhatIsLeft)
{
    const std::string emoji = "\xF0\x9F\x98\x80";
    const std::string texts[] = {"a" + emoji + "b", "\xEA\xB0\x80\xEA\xB0\x81", "abc", "", "x\xF0\x9F", "\x80\x80z"};
    for (const std::string& text : texts)
        for (std::size_t n = 0; n < 6; ++n)
        {
            std::string cut = text;
            // The return value is what remains, which can be less than n: "a", an emoji and "b"
            // cut to 2 leave "a" and return 1.
            const std::size_t units = app::tb::Cut16(cut, n);
            EXPECT_EQ(cut, app::tb::T16(text, n)) << text << " to " << n;
            EXPECT_EQ(units, app::tb::Len16(cut)) << text << " to " << n;
        }
}

TEST(TabText, Cut16StepsOverLongAsciiRunsWithoutPassingACharacter)
{
    // Ten ASCII bytes, a pair (two units, four bytes), a syllable (one unit,
    // three bytes) and twenty ASCII bytes: cuts before, inside and after each.
    const std::string text = std::string(10, 'a') + "\xF0\x9F\x98\x80" + "\xEA\xB0\x80" + std::string(20, 'b');
    for (std::size_t n = 0; n <= 36; ++n)
    {
        // A cut at 11 falls inside the pair and backs up to 10. From 12 on each unit ends a
        // character, up to the full 33; larger limits change nothing.
        const std::size_t units = n <= 10 ? n : n == 11 ? 10 : n <= 12 ? 12 : std::min<std::size_t>(n, 33);
        // With the pair 12 units take 14 bytes. With the syllable 13 take 17, and the ASCII tail
        // keeps that difference of 4, up to 37 bytes for 33 units.
        const std::size_t bytes = units <= 10 ? units : units == 12 ? 14 : units + 4;
        std::string cut = text;
        EXPECT_EQ(app::tb::Cut16(cut, n), units) << "to " << n;
        EXPECT_EQ(cut, text.substr(0, bytes)) << "to " << n;
    }
    EXPECT_EQ(app::tb::Len16(text), 33u);
}

TEST(TabText, LowerTouchesOnlyAsciiCapitals)
{
    // The two bytes after the slash are a capital letter outside ASCII and must come through
    // unchanged.
    EXPECT_EQ(app::tb::Lower("HTTPS://Ab.Cd/\xC3\x89x"), "https://ab.cd/\xC3\x89x");
    EXPECT_EQ(app::tb::Lower("abc-0"), "abc-0");
}

TEST(TabText, S16ChecksPresenceTypeAndLength)
{
    EXPECT_EQ(app::tb::S16(json{{"url", ""}}, "url", 8192, 0), "");
    EXPECT_EQ(app::tb::S16(json{{"tabId", "t1"}}, "tabId", 32, 1), "t1");
    // Null is refused as missing, like an absent key, and not as a wrong type. The lengths tried
    // are one below the minimum of 1 and one above the maximum of 32.
    const struct
    {
        json args;
        const char* text;
    } refused[] = {
        {json{{"tabId", ""}}, "tabId 길이 오류"}, {json{{"tabId", std::string(33, 'x')}}, "tabId 길이 오류"},
        {json{{"tabId", 1}}, "tabId 형식 오류"},  {json{{"tabId", nullptr}}, "tabId 없음"},
        {json::object(), "tabId 없음"},
    };
    for (const auto& c : refused)
        EXPECT_EQ(BridgeErrorOf([&] { app::tb::S16(c.args, "tabId", 32, 1); }), c.text) << c.args.dump();
    // 32 emoji are 64 units.
    std::string emojis;
    // Sixteen emoji make exactly 32 units, though 64 bytes, and are accepted; the "a" added below
    // makes 33.
    for (int i = 0; i < 16; ++i)
        emojis += "\xF0\x9F\x98\x80";
    EXPECT_EQ(app::tb::S16(json{{"tabId", emojis}}, "tabId", 32, 1), emojis);
    EXPECT_EQ(BridgeErrorOf([&] { app::tb::S16(json{{"tabId", emojis + "a"}}, "tabId", 32, 1); }), "tabId 길이 오류");
}

TEST(TabText, NChecksTypeAndRange)
{
    // Both ends of the range are allowed, as 0.25 and 5 show.
    EXPECT_EQ(app::tb::N(json{{"f", 0.25}}, "f", 0.25, 5), 0.25);
    EXPECT_EQ(app::tb::N(json{{"f", 5}}, "f", 0.25, 5), 5);
    EXPECT_EQ(app::tb::N(json{{"f", 2.7}}, "f", 0, 10), 2.7); // not rounded
    EXPECT_EQ(BridgeErrorOf([] { app::tb::N(json{{"f", 5.01}}, "f", 0.25, 5); }), "f 범위 오류");
    EXPECT_EQ(BridgeErrorOf([] { app::tb::N(json{{"f", "2"}}, "f", 0.25, 5); }), "f 형식 오류");
    // Neither a boolean nor a numeric string is converted to a number.
    EXPECT_EQ(BridgeErrorOf([] { app::tb::N(json{{"f", true}}, "f", 0.25, 5); }), "f 형식 오류");
    EXPECT_EQ(BridgeErrorOf([] { app::tb::N(json::object(), "f", 0.25, 5); }), "f 없음");
}

TEST(TabText, JsLiteralIsSafeInScriptSource)
{
    // JSON allows these two line separators unescaped, but older JavaScript ends a line at them,
    // even inside a string. The literal is split because "\xA8b" would be read as one longer hex
    // escape.
    EXPECT_EQ(app::tb::JsLiteral("a\xE2\x80\xA8"
                                 "b\xE2\x80\xA9"),
              "\"a\\u2028b\\u2029\"");
    EXPECT_EQ(app::tb::JsLiteral("say \"hi\"\\"), "\"say \\\"hi\\\"\\\\\"");
    EXPECT_EQ(app::tb::JsLiteral("\xEA\xB0\x80"), "\"\xEA\xB0\x80\"");
    EXPECT_EQ(app::tb::JsLiteral("a\nb"), "\"a\\nb\"");
    // A byte that is not valid UTF-8 becomes the replacement character U+FFFD; it does not make
    // the call fail.
    EXPECT_EQ(app::tb::JsLiteral("x\xFFy"), "\"x\xEF\xBF\xBDy\"");
}

} // namespace
