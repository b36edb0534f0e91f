// The helpers both sign-ins rely on: base64url, URL decoding, the JWT payload
// reader, the cut to display units and the lenient number reader.
#include "signin/oauth.h"
#include "support/base64.h"

#include <gtest/gtest.h>

namespace
{

using app::json;

// Takes the length from the string, so bytes such as \xfb, and zero bytes too, reach the encoder
// without a cast in each test.
std::string B64(const std::string& s)
{
    return app::B64Url(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

TEST(OAuthText, Base64UrlAndUrlDecoding)
{
    EXPECT_EQ(B64(""), "");
    EXPECT_EQ(B64("f"), "Zg");
    EXPECT_EQ(B64("fo"), "Zm8");
    EXPECT_EQ(B64("foo"), "Zm9v");
    // The bits of fb ff split into the six-bit values 62, 63 and 60, so this input needs both
    // characters in which base64url differs from standard base64.
    EXPECT_EQ(B64("\xfb\xff"), "-_8");
    unsigned char zeros[32] = {};
    // Ten groups of three bytes give 40 characters and the last two bytes give three more; padding
    // would make it 44.
    EXPECT_EQ(app::B64Url(zeros, 32).size(), 43u);

    // A cut-off or malformed escape stays as written, and decoded output is not read again: "%2B"
    // gives a plus sign, not a space.
    struct Case
    {
        const char* in;
        std::string out;
    } cases[] = {{"a+b", "a b"}, {"a%2Bb", "a+b"}, {"%e2%82%ac", "\xe2\x82\xac"}, {"100%", "100%"}, {"%zz", "%zz"},
                 {"%4", "%4"},   {"%41%", "A%"}};
    for (const auto& c : cases)
        EXPECT_EQ(app::UrlDecode(c.in), c.out) << c.in;

    EXPECT_TRUE(app::FixedEquals("abc", "abc"));
    EXPECT_FALSE(app::FixedEquals("abc", "abd"));
    EXPECT_FALSE(app::FixedEquals("abc", "ABC"));
    EXPECT_FALSE(app::FixedEquals("abc", "abcd"));
}

TEST(OAuthText, ClaimsOfATokenPayload)
{
    const std::string payload = B64(R"({"name":"n"})"); // "eyJuYW1lIjoibiJ9"
    struct Case
    {
        std::string token;
        // A null value stands for a token whose payload could not be read as a JSON object.
        json claims;
    } cases[] = {
        {"h." + payload + ".s", {{"name", "n"}}},
        {"h." + payload, {{"name", "n"}}},
        {"h." + payload + "==.s", {{"name", "n"}}},
        {"h." + payload.substr(0, 4) + "=" + payload.substr(4) + ".s", nullptr}, // cut at the padding
        {"h.eyJu YW1l.s", nullptr},
        {"h.eyJu*YW1l.s", nullptr},
        {"h." + B64("[1,2]") + ".s", nullptr},
        {"nodot", nullptr},
        {"", nullptr},
        {"h." + B64(R"({"a":"/+?"})") + ".s", {{"a", "/+?"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::Claims(c.token, 16384), c.claims) << c.token;
    EXPECT_EQ(app::Claims("h." + std::string(16385, 'A'), 16384), nullptr) << "over the payload cap";

    // Both alphabets decode, and a mixture of them: the payload's bytes are
    // chosen so that its standard encoding holds both "+" and "/".
    const std::string text = "{\"a\":\"\xe0\xaf\xbf?>\"}";
    // Six bytes precede the three-byte character, so e0 af bf form a group of their own: the
    // values 56, 10, 62 and 63, written "4K+/" or "4K-_".
    const std::string standard = zt::Base64Of(text);
    const std::string url = B64(text);
    ASSERT_NE(standard.find('+'), std::string::npos) << standard;
    ASSERT_NE(standard.find('/'), std::string::npos) << standard;
    ASSERT_NE(url.find('-'), std::string::npos) << url;
    ASSERT_NE(url.find('_'), std::string::npos) << url;
    std::string mixed = url;
    // The underscore stays, so one token now holds a character of each alphabet.
    mixed[mixed.find('-')] = '+';
    for (const std::string& encoded : {standard, standard.substr(0, standard.find('=')), url, mixed})
        EXPECT_EQ(app::Claims("h." + encoded + ".s", 100), json({{"a", "\xe0\xaf\xbf?>"}})) << encoded;
}

TEST(OAuthText, CutToDisplayUnits)
{
    std::string emoji;
    std::string korean;
    for (int i = 0; i < 41; ++i)
        emoji += "\xF0\x9F\x98\x80";
    for (int i = 0; i < 80; ++i)
        korean += "가";
    EXPECT_EQ(app::TruncChars(std::string(81, 'a'), 80), std::string(80, 'a'));
    // 41 emoji are 82 units; 80 units hold 40 of them, at four bytes each 160 bytes.
    EXPECT_EQ(app::TruncChars(emoji, 80), emoji.substr(0, 160));
    // Each of these characters takes three bytes but one unit, so 240 bytes just fit.
    EXPECT_EQ(app::TruncChars(korean, 80), korean);
    EXPECT_EQ(app::TruncChars("ab\xF0\x9F\x98\x80", 3), "ab") << "a four-byte sequence takes two";
    EXPECT_EQ(app::TruncChars("a\xF0\x9F", 5), "a\xF0\x9F") << "never longer than the input";
}

TEST(OAuthText, NumbersReadLeniently)
{
    const json o = {{"i", 7}, {"f", 3600.9}, {"neg", -2.5}, {"s", "9"}, {"big", 1e300}, {"u", 18446744073709551615u}};
    EXPECT_EQ(app::L(o, "i", 0), 7);
    EXPECT_EQ(app::L(o, "f", 0), 3600);
    // Fractions are cut towards zero; rounding down would give -3.
    EXPECT_EQ(app::L(o, "neg", 0), -2);
    EXPECT_EQ(app::L(o, "s", 5), 5);
    // No 64-bit integer can hold 1e300, so the default is returned.
    EXPECT_EQ(app::L(o, "big", 5), 5);
    EXPECT_EQ(app::L(o, "missing", 5), 5);
    EXPECT_EQ(app::L(json::array(), "i", 5), 5);
    // A plain wrap to a signed 64-bit integer would turn this value into -1.
    EXPECT_GT(app::L(o, "u", 0), 0);
    EXPECT_TRUE(app::HasL(o, "f"));
    EXPECT_FALSE(app::HasL(o, "s"));
    EXPECT_TRUE(app::HasS(o, "s"));
    EXPECT_EQ(app::S(o, "i"), "");
}

} // namespace
