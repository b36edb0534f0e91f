// Page results: validation and trimming of extraction results, the nesting
// limit on values that pages hand back, and the JPEG size reader.
#include "tabfeatures/pagetools.h"

#include "support/errors.h"
#include "tabfeatures/jpeg.h"

#include <gtest/gtest.h>

namespace
{

using app::json;
using app::tb::ParseExtractInner;

// Dumps the object to text first, because ParseExtractInner takes JSON text. Input that is not an
// object, is malformed or must have an exact size goes to ParseExtractInner directly.
json Parse(const json& obj, int maxChars = 5000)
{
    return ParseExtractInner(obj.dump(), maxChars);
}

TEST(ExtractResults, TextLimitsAndLengths)
{
    // Above the 5,000 limit but below the 200,000 cap, so the limit alone decides where this text
    // is cut.
    const std::string t150k(150000, 'x');
    const struct
    {
        json in;
        int maxChars;
        std::size_t textUnits;
        // True when the limit cut the text, even if the script said false (second row), and also
        // when only the script said so (last row). The cap alone does not set it: 250,000 units
        // become 200,000, which is not over a limit of 200,000.
        bool truncated;
        // The script's number when it is a usable one, otherwise the length of the text that was
        // kept. So 150,000 units cut to 5,000 give 5,000 without a reported length and 150,000
        // with it.
        std::int64_t length;
        const char* why;
    } cases[] = {
        {{{"text", t150k}}, 5000, 5000, true, 5000, "cut to the limit whatever the script said"},
        {{{"text", t150k}, {"truncated", false}, {"length", 150000}}, 5000, 5000, true, 150000, "length reported"},
        {{{"text", std::string(1500, 'x')}}, 1, 1000, true, 1000, "the limit is at least 1,000"},
        {{{"text", std::string(1001, 'x')}}, 1000, 1000, true, 1000, "1,000"},
        {{{"text", std::string(1001, 'x')}}, 1001, 1001, false, 1001, "1,001"},
        {{{"text", std::string(250000, 'x')}},
         200000,
         200000,
         false,
         200000,
         "capped at 200,000 before the limit applies"},
        {{{"text", "abc"}, {"length", -5}}, 5000, 3, false, 3, "negative length ignored"},
        {{{"text", "abc"}, {"length", 2e9}}, 5000, 3, false, 1000000000, "length capped"},
        {{{"text", "abc"}, {"length", 12.7}}, 5000, 3, false, 12, "fraction cut towards zero"},
        {{{"text", "abc"}, {"length", -0.0}}, 5000, 3, false, 0, "negative zero counts as zero"},
        {{{"text", "abc"}, {"length", "9"}}, 5000, 3, false, 3, "a string is no length"},
        {{{"text", 5}, {"truncated", true}}, 5000, 0, true, 0, "a text that is no string"},
    };
    for (const auto& c : cases)
    {
        const json out = Parse(c.in, c.maxChars);
        ASSERT_TRUE(out.is_object()) << c.why;
        // size() counts bytes, which equals units here because the texts in the table are plain
        // ASCII.
        EXPECT_EQ(out["text"].get<std::string>().size(), c.textUnits) << c.why;
        EXPECT_EQ(out["truncated"], c.truncated) << c.why;
        EXPECT_EQ(out["length"], c.length) << c.why;
    }
    EXPECT_EQ(Parse({{"text", "가나다라"}}, 1)["text"], "가나다라") << "units, not bytes";
    // A limit of 1 is raised to 1,000. The last character needs units 1,000 and 1,001, so it is
    // dropped whole and 999 units remain.
    const std::string pairs = std::string(999 * 1, 'x') + "\xF0\x9F\x98\x80"; // 999 + 2 units
    EXPECT_EQ(Parse({{"text", pairs}}, 1)["text"], std::string(999, 'x')) << "never inside a character";
}

TEST(ExtractResults, FieldsLinksAndShapes)
{
    json links = json::array();
    // More valid links than the 120 that are kept, so the count limit is reached even after the
    // unusable entries are skipped.
    for (int i = 0; i < 200; ++i)
        links.push_back({{"text", "l" + std::to_string(i)}, {"href", "https://a.test/" + std::to_string(i)}});
    // Each insertion goes to the front, so the final order is the overlong link, the non-object,
    // mail, js, then l0 to l199.
    links.insert(links.begin(), json{{"text", "js"}, {"href", "javascript:alert(1)"}});
    links.insert(links.begin(), json{{"text", "mail"}, {"href", "mailto:a@b.test"}});
    links.insert(links.begin(), json("not an object"));
    links.insert(links.begin(),
                 json{{"text", std::string(400, 't')}, {"href", "http://b.test/" + std::string(3000, 'h')}});
    const json out = Parse({{"url", std::string(9000, 'u')},
                            {"title", 7},
                            {"lang", std::string(30, 'l')},
                            {"selection", "sel"},
                            {"links", links},
                            {"structured", {{"@type", "Article"}}},
                            {"outline", "# a"},
                            {"stats", json::array()},
                            {"challenge", true},
                            {"secret", "dropped"}});
    // Fields missing from the input still count: "description", "text", "truncated" and "length"
    // are not passed in but belong to the 13, while "secret" does not.
    EXPECT_EQ(out.size(), 13u) << out.dump().substr(0, 200);
    EXPECT_FALSE(out.contains("secret"));
    EXPECT_EQ(out["url"].get<std::string>().size(), 8192u);
    EXPECT_EQ(out["title"], "");
    EXPECT_EQ(out["lang"].get<std::string>().size(), 20u);
    EXPECT_EQ(out["description"], "");
    EXPECT_EQ(out["selection"], "sel");
    ASSERT_EQ(out["links"].size(), 120u);
    EXPECT_EQ(out["links"][0]["text"].get<std::string>().size(), 300u);
    EXPECT_EQ(out["links"][0]["href"].get<std::string>().size(), 2048u);
    EXPECT_EQ(out["links"][1], (json{{"text", "l0"}, {"href", "https://a.test/0"}})) << "other schemes skipped";
    // Skipped entries use up no places: the overlong link takes index 0 and l0 to l118 take 1 to
    // 119.
    EXPECT_EQ(out["links"][119]["text"], "l118");
    EXPECT_EQ(out["structured"], (json{{"@type", "Article"}}));
    EXPECT_EQ(out["outline"], "# a");
    EXPECT_TRUE(out["stats"].is_null()) << "stats must be an object";
    EXPECT_EQ(out["challenge"], true);

    const json bare = Parse(json::object());
    EXPECT_TRUE(bare["links"].is_null());
    EXPECT_TRUE(bare["structured"].is_null());
    EXPECT_EQ(bare["challenge"], false);
    // An empty list stays a list, while a missing one is null, so a caller can tell the two apart.
    EXPECT_EQ(Parse({{"links", json::array()}})["links"], json::array());
    EXPECT_EQ(Parse({{"structured", 5}, {"outline", {{"a", 1}}}})["outline"], nullptr);

    EXPECT_TRUE(ParseExtractInner("[1]", 5000).is_null());
    EXPECT_TRUE(ParseExtractInner("\"{}\"", 5000).is_null()) << "a JSON string is no object";
    EXPECT_TRUE(ParseExtractInner("{", 5000).is_null());
    // Overwriting the first two spaces keeps the text at 1,048,576 bytes. The next case has 2 +
    // 1,048,575, one byte too many, and raises an error where malformed text merely gives null.
    EXPECT_TRUE(ParseExtractInner(std::string(1048576, ' ').replace(0, 2, "{}"), 5000).is_object()) << "exactly 1 MB";
    EXPECT_EQ(zt::BridgeErrorOf([] { ParseExtractInner("{}" + std::string(1048575, ' '), 5000); }),
              "결과가 너무 큽니다(1 MB)")
        << "over 1 MB";
}

// A 1 MB result whose "structured" nests half a million arrays: what goes
// past the depth limit is null, the rest stands, and the value can be
// written out again without exhausting the stack.
TEST(PageValues, DeepNestingIsCutAtTheLimit)
{
    // Opening and closing brackets make 1,000,000 bytes, which leaves room for the other fields
    // below the size limit. The assertion on text.size() makes sure that the depth limit is tested
    // and not the size limit.
    const std::size_t levels = 500000;
    const std::string deep = std::string(levels, '[') + std::string(levels, ']');
    const std::string text = "{\"text\":\"ok\",\"structured\":{\"a\":" + deep + ",\"b\":\"[{\"},\"stats\":{\"n\":1}}";
    ASSERT_LE(text.size(), 1048576u);
    const json out = ParseExtractInner(text, 5000);
    ASSERT_TRUE(out.is_object());
    EXPECT_EQ(out["text"], "ok");
    EXPECT_EQ(out["stats"], (json{{"n", 1}}));
    EXPECT_EQ(out["structured"]["b"], "[{") << "brackets inside strings do not count";
    const json* at = &out["structured"]["a"];
    int depth = 3; // the level of *at: the result object, "structured", then "a"
    // Goes down one array at a time. Arrays up to level kMaxPageDepth survive, and the null stands
    // in for the first array below them, hence the expected depth of one more.
    while (at->is_array() && !at->empty())
    {
        at = &(*at)[0];
        ++depth;
    }
    EXPECT_TRUE(at->is_null()) << "the deep end becomes null";
    EXPECT_EQ(depth, app::tb::kMaxPageDepth + 1);
    EXPECT_FALSE(out.dump().empty());

    // Two real levels; the closing brackets inside the string must not lower the count.
    EXPECT_FALSE(app::tb::NestsDeeper("[[\"]]]]]]\"]]", 2));
    EXPECT_TRUE(app::tb::NestsDeeper("[[[]]]", 2));
    // Strings longer than a step of the scan, with brackets, escapes and
    // non-ASCII characters inside.
    const std::string plain(40, 'p');
    // The escaped quote keeps the string open, so the brackets after it are text. The later pair
    // of backslashes is an escaped backslash, so the quote behind it does close the string, and
    // the real depth is 1.
    EXPECT_FALSE(app::tb::NestsDeeper("[\"" + plain + "\\\"[[[" + plain + "\xEA\xB0\x80[[\\\\\"]", 1));
    // Here too the escaped backslash lets the quote close the string, so the two brackets that
    // follow are real and the depth is 3.
    EXPECT_TRUE(app::tb::NestsDeeper("[\"" + plain + "\\\\\",[[\"" + plain + "\"]]]", 2));
    // The third-level array goes as a whole, with the object inside it, and becomes one null; the
    // 5 after it stays.
    EXPECT_EQ(app::tb::CutDeeper("[1,[2,[3,{\"x\":[4]}]],5]", 2), "[1,[2,null],5]");
    // Objects count as levels too: the object is 1, the array in "v" is 2, and the array inside
    // that is cut.
    EXPECT_EQ(app::tb::CutDeeper("{\"k\":\"[\\\"[\",\"v\":[[1]]}", 2), "{\"k\":\"[\\\"[\",\"v\":[null]}");
    EXPECT_TRUE(app::tb::ParsePage("[[[").is_discarded());
    EXPECT_TRUE(app::tb::ParsePage(std::string(300, '[')).is_discarded()) << "no JSON stays no JSON";
}

TEST(JpegHeader, SizeFromRealImages)
{
    // Sizes with unequal sides would show width and height being swapped, which 1 by 1 cannot.
    const struct
    {
        int w, h;
    } sizes[] = {{1, 1}, {1280, 720}, {1600, 3}, {333, 999}};
    for (const auto& s : sizes)
    {
        const std::string jpeg = zt::MakeJpeg(s.w, s.h);
        ASSERT_FALSE(jpeg.empty()) << "the JPEG encoder failed";
        const auto size = app::tb::JpegSize(zt::Base64Of(jpeg));
        ASSERT_TRUE(size.has_value()) << s.w << "x" << s.h;
        EXPECT_EQ(size->width, s.w);
        EXPECT_EQ(size->height, s.h);
    }
    const std::string jpeg = zt::MakeJpeg(640, 480);
    // One comment segment of 60,004 bytes with its header, so the frame header is still within
    // reach. For 70,000 Padded writes two segments, 65,533 and 4,467 bytes of body, which take
    // 70,008 bytes.
    EXPECT_TRUE(app::tb::JpegSize(zt::Base64Of(zt::Padded(jpeg, 60000))).has_value()) << "within 65,536 bytes";
    EXPECT_FALSE(app::tb::JpegSize(zt::Base64Of(zt::Padded(jpeg, 70000))).has_value())
        << "the start of frame lies beyond the bytes looked at";
    EXPECT_FALSE(app::tb::JpegSize(zt::Base64Of("\x89PNG\r\n\x1a\nabcdefgh")).has_value());
    EXPECT_FALSE(app::tb::JpegSize(zt::Base64Of(jpeg.substr(0, 11))).has_value()) << "shorter than 12 bytes";
    // The four characters before the "=" decode to three bytes, too few for a header.
    EXPECT_FALSE(app::tb::JpegSize(zt::Base64Of(jpeg).substr(0, 4) + "=" + zt::Base64Of(jpeg).substr(5)).has_value())
        << "decoding stops at the first character outside the alphabet";
    std::string zeroWidth = jpeg;
    // After the two marker bytes come a two-byte length, one byte of precision, two of height and
    // two of width, so the width is at offsets 7 and 8. The assertion stops the test if the
    // encoder wrote another kind of frame.
    const std::size_t sof = zeroWidth.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    zeroWidth[sof + 7] = zeroWidth[sof + 8] = 0;
    EXPECT_FALSE(app::tb::JpegSize(zt::Base64Of(zeroWidth)).has_value()) << "a width of zero";
}

} // namespace
