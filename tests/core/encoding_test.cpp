/*
 * Checks base64 and hex conversion in both directions, with known texts, with round trips over all
 * byte values and with input that must be refused. The decoder takes its alphabet, its treatment
 * of foreign characters and its size limit from a rules object, so the same text can pass under
 * one set of rules and fail under another. Output strings often start out as stale text, to show
 * that a call replaces what was there even when it refuses or decodes nothing.
 */
#include "core/encoding.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

namespace
{

using app::Base64Alphabet;

// Bytes whose base64 uses both characters that the alphabets spell apart:
// 0xFB 0xFF 0xBF is "+/+/" in the standard alphabet.
const std::string kHigh = "\xFB\xFF\xBF";

TEST(Base64, EncodesBothAlphabetsWithOrWithoutPadding)
{
    struct Case
    {
        std::string bytes;
        Base64Alphabet alphabet;
        bool pad;
        std::string text;
    };
    // One byte takes two characters and two bytes take three, and = fills the group up to four. FB
    // FF splits into 62, 63 and the last four bits 1111 with two zero bits added, which is 60, so
    // the url text is -_8=. The string of zero bytes needs its explicit length, since a plain
    // literal would end at the first of them.
    const Case cases[] = {
        {"", Base64Alphabet::kStandard, true, ""},
        {"f", Base64Alphabet::kStandard, true, "Zg=="},
        {"fo", Base64Alphabet::kStandard, true, "Zm8="},
        {"foo", Base64Alphabet::kStandard, true, "Zm9v"},
        {"foob", Base64Alphabet::kStandard, true, "Zm9vYg=="},
        {"fooba", Base64Alphabet::kStandard, true, "Zm9vYmE="},
        {"foobar", Base64Alphabet::kStandard, true, "Zm9vYmFy"},
        {"f", Base64Alphabet::kUrl, false, "Zg"},
        {"fo", Base64Alphabet::kUrl, false, "Zm8"},
        {"foobar", Base64Alphabet::kUrl, false, "Zm9vYmFy"},
        {kHigh, Base64Alphabet::kStandard, true, "+/+/"},
        {kHigh, Base64Alphabet::kUrl, false, "-_-_"},
        {kHigh.substr(0, 2), Base64Alphabet::kUrl, true, "-_8="},
        {std::string("\0\0", 2), Base64Alphabet::kStandard, false, "AAA"},
        {"\xFF", Base64Alphabet::kStandard, true, "/w=="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::EncodeBase64(c.bytes, c.alphabet, c.pad), c.text)
            << c.text << " alphabet " << static_cast<int>(c.alphabet) << " pad " << c.pad;
}

TEST(Base64, DecodesByTheCallersRules)
{
    // The defaults are the standard alphabet, no prefix reading and no size limit that these cases
    // reach.
    const app::Base64Rules standard{};
    const app::Base64Rules url{.alphabet = Base64Alphabet::kUrl};
    const app::Base64Rules either{.alphabet = Base64Alphabet::kEither};
    const app::Base64Rules prefix{.prefix = true};
    struct Case
    {
        std::string text;
        app::Base64Rules rules;
        bool ok;
        std::string bytes;
        const char* why;
    };
    // Characters carry six bits each and leftover bits are dropped. Zh is 011001 100001: the first
    // eight bits are f and the remaining 0001 is ignored. The fifth character of Zm9vY brings six
    // bits, too few for a byte. A character outside the alphabet refuses the whole text unless
    // prefix is set, in which case the bytes before it are kept.
    const Case cases[] = {
        {"Zm9vYmFy", standard, true, "foobar", "whole groups"},
        {"Zm9vYg==", standard, true, "foob", "padded"},
        {"Zm9vYg", standard, true, "foob", "padding may be missing"},
        {"Zm9vYg=", standard, true, "foob", "or short"},
        {"Zm9vYg==!!", standard, true, "foob", "nothing after the first = is read"},
        {"Zm=9v", standard, true, "f", "a = in the middle ends the text"},
        {"", standard, true, "", "empty"},
        {"Zh==", standard, true, "f", "the bits of an incomplete byte are dropped"},
        {"Zm9vY", standard, true, "foo", "a lone last character gives no byte"},
        {"+/+/", standard, true, kHigh, "standard pair"},
        {"-_-_", standard, false, "", "the url pair is outside the standard alphabet"},
        {"-_-_", url, true, kHigh, "url pair"},
        {"+/+/", url, false, "", "the standard pair is outside the url alphabet"},
        {"+_-/", either, true, kHigh, "both pairs, mixed"},
        {"Zm9v YmFy", standard, false, "", "white space is not base64"},
        {"Zm9v\nYmFy", either, false, "", "nor is a line break"},
        {"Zm9v\x80", either, false, "", "nor a byte above ASCII"},
        {"Zm9v*YmFy", prefix, true, "foo", "a prefix ends at the first stranger"},
        {"-_-_", prefix, true, "", "the url pair ends a standard prefix"},
        {"Zm9vYmFy", {.maxBytes = 4}, true, "foob", "at most maxBytes"},
        {"Zm9vYmFy", {.maxBytes = 0}, true, "", "nothing at all"},
    };
    for (const auto& c : cases)
    {
        // The old content must be gone in every case, including the refused ones, which expect an
        // empty result.
        std::string out = "stale";
        EXPECT_EQ(app::DecodeBase64(c.text, out, c.rules), c.ok) << c.why << ": " << c.text;
        EXPECT_EQ(out, c.bytes) << c.why << ": " << c.text;
    }
}

TEST(Base64, EveryByteSurvivesEncodingAndDecoding)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    // Lengths 256, 255 and 254 leave 1, 0 and 2 bytes in the last group, so each kind of ending is
    // met in both alphabets, with and without padding.
    for (const Base64Alphabet alphabet : {Base64Alphabet::kStandard, Base64Alphabet::kUrl})
        for (const bool pad : {true, false})
            for (std::size_t n : {all.size(), all.size() - 1, all.size() - 2})
            {
                std::string out;
                const std::string text = app::EncodeBase64(all.substr(0, n), alphabet, pad);
                // The rules name just the alphabet, because the decoder accepts padded and
                // unpadded text alike.
                ASSERT_TRUE(app::DecodeBase64(text, out, {.alphabet = alphabet})) << text;
                EXPECT_EQ(out, all.substr(0, n)) << text;
            }
}

TEST(Base64, TheSystemDecoderReadsStandardPaddedText)
{
    std::string out = "stale";
    ASSERT_TRUE(app::SystemDecodeBase64("Zm9vYmE=", out));
    EXPECT_EQ(out, "fooba");
    // The text is +/+/, so both characters that set the standard alphabet apart reach the system
    // decoder.
    ASSERT_TRUE(app::SystemDecodeBase64(app::EncodeBase64(kHigh, Base64Alphabet::kStandard, true), out));
    EXPECT_EQ(out, kHigh);
    EXPECT_FALSE(app::SystemDecodeBase64("Zm9v*YmE=", out)) << "a character outside the alphabet";
    EXPECT_EQ(out, "") << "a refusal leaves nothing behind";
}

TEST(Hex, ValuesOfDigitsInEitherCase)
{
    const std::string digits = "0123456789abcdef";
    for (int v = 0; v < 16; ++v)
    {
        EXPECT_EQ(app::HexValue(digits[v]), v) << digits[v];
        // The digits 0 to 9 have no upper case and are simply checked twice.
        EXPECT_EQ(app::HexValue(static_cast<char>(std::toupper(digits[v]))), v) << digits[v];
    }
    // Mostly the neighbours of the valid ranges: / and : around the digits, @ and G around A to F,
    // the backquote and g around a to f. The length of 11 keeps the zero byte and what follows it,
    // and 0xFF is negative where char is signed.
    for (const char c : std::string("gG/:@`xX \0\xFF", 11))
        EXPECT_EQ(app::HexValue(c), -1) << static_cast<int>(c);
    // Each byte gives two digits, so 0F keeps its leading zero.
    EXPECT_EQ(app::LowerHex(std::string("\x00\x0F\xA0\xFF", 4)), "000fa0ff") << "high half first";
    EXPECT_EQ(app::LowerHex(""), "");
}

TEST(Hex, DrawsFreshDigits)
{
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i)
    {
        std::string out;
        // The argument counts bytes, so 16 of them give 32 digits.
        ASSERT_TRUE(app::DrawHex(16, out));
        EXPECT_EQ(out.size(), 32u);
        EXPECT_EQ(out.find_first_not_of("0123456789abcdef"), std::string::npos) << out;
        seen.insert(out);
    }
    // A set drops repeats, so four entries mean four different draws. With 128 random bits each, a
    // repeat by chance is out of the question in practice.
    EXPECT_EQ(seen.size(), 4u) << "every draw is new";
}

} // namespace
