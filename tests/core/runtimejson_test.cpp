/*
 * Checks the reader for runtime JSON, which accepts lone UTF-16 surrogate halves in escapes and
 * otherwise follows the JSON library. A table of expected values comes first. A second table then
 * compares the reader with the library's own parse of the text after WithoutLoneHalves has
 * repaired it, so the library acts as the reference there. The remaining tests cover very deep
 * nesting, the optional depth limit and the length of the repaired text.
 */
#include "core/runtimejson.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

using app::json;

TEST(RuntimeJson, LoneHalvesReadAsReplacementAndEverythingElseAsWritten)
{
    struct Case
    {
        const char* text;
        json value; // null: the text is not JSON
        const char* what;
    };
    // U+FFFD in UTF-8; U+D83D U+DE00 is one character, U+1F600.
    const std::string r = "\xEF\xBF\xBD";
    const Case cases[] = {
        {R"("t\ud800")", "t" + r, "a lone high half at the end"},
        {R"("\ud800x")", r + "x", "a lone high half before a plain character"},
        {R"("a\udc00b")", "a" + r + "b", "a lone low half"},
        {R"("\uDC00\uD800")", r + r, "a low half before a high half, upper case"},
        {R"("\ud800\ud800\udc00")", r + "\xF0\x90\x80\x80", "a lone high half before a whole pair"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80", "a valid pair stays one character"},
        {R"("\ud800\u0041")", r + "A", "a high half before an escape that is no low half"},
        {R"("\\ud800")", "\\ud800", "an escaped backslash before u is a backslash and text"},
        {R"("\\\ud800")", "\\" + r, "an escaped backslash, then a lone half"},
        {R"({"frameTree":{"frame":{"id":"F","name":"n\udfff"}}})",
         json{{"frameTree", {{"frame", {{"id", "F"}, {"name", "n" + r}}}}}}, "a half inside a DevTools answer"},
        {R"(["\"", "\/", "\n\t", "\u00e9"])", json::array({"\"", "/", "\n\t", "\xC3\xA9"}), "other escapes as written"},
        {R"("\x41")", nullptr, "an invalid escape stays invalid"},
        {R"("\ud80")", nullptr, "a short unicode escape stays invalid"},
        {R"("\ud80g")", nullptr, "a unicode escape with a non-digit stays invalid"},
        {R"("abc\)", nullptr, "a backslash that ends the text"},
        {R"({"a":1,})", nullptr, "not JSON for other reasons"},
    };
    for (const Case& c : cases)
    {
        // A refused text comes back as a discarded value, which differs from JSON null. Null in
        // the table is just the mark for a refusal, so no case here can expect a null result.
        const json value = app::ParseRuntimeJson(c.text);
        if (c.value.is_null())
            EXPECT_TRUE(value.is_discarded()) << c.what << ": " << c.text;
        else
            EXPECT_EQ(value, c.value) << c.what << ": " << c.text;
    }
}

TEST(RuntimeJson, ReadsEveryTextAsTheLibraryReadsItsRepairedCopy)
{
    // The reader's own rules are the library's: each text here is read (or
    // refused) as json::parse reads the repaired text, down to the kind of
    // every number.
    const std::string cases[] = {
        "{\"result\":{\"type\":\"string\",\"value\":\"{\\\"text\\\":\\\"a\\\\nb\\\"}\"}}",
        "\xEF\xBB\xBF {\"bom\":1}",
        "\xEF\xBB{}",
        " \xEF\xBB\xBF{}",
        std::string("{\"a\":1}\0trailing", 17),
        std::string("\0{}", 3),
        std::string("[1,\0]", 6),
        std::string("\"a\0b\"", 5),
        "{\"a\":1,\"a\":[2]}",
        "[0,-0,7,-7,999999999999999999,-999999999999999999,1000000000000000000]",
        "[18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809]",
        "[1.5,-0.0,2E+3,1e-400,5e-324]",
        "1e400",
        "[01]",
        "[1.]",
        "[-]",
        "[.5]",
        "[1e]",
        "[tru]",
        "[true,false,null]",
        "nul",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{1:2}",
        "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x7F\"",
        "\"\xC0\xAF\"",
        "\"\xE0\x9F\x80\"",
        "\"\xED\xA0\x80\"",
        "\"\xF4\x90\x80\x80\"",
        "\"\xF5\"",
        "\"\xC3\"",
        "\"tab\there\"",
        "\"\\u0000\\u00e9\\uD83D\\uDE00\\/\\b\\f\\n\\r\\t\"",
        "\"\\ud800\\uzzzz\"",
        "\"\\x\"",
        "",
        "   ",
        "[[[[]]]] x",
    };
    // Texts with zero bytes are built with an explicit length, because a plain literal would end
    // at the first zero and the case would test something else.
    for (const std::string& text : cases)
    {
        const json read = app::ParseRuntimeJson(text);
        // The last argument turns exceptions off, so the library also answers a bad text with a
        // discarded value and the two outcomes can be compared.
        const json library = json::parse(app::WithoutLoneHalves(text), nullptr, false);
        ASSERT_EQ(read.is_discarded(), library.is_discarded()) << text;
        if (read.is_discarded())
            continue;
        EXPECT_EQ(read.dump(), library.dump()) << text;
        // The kinds of the numbers too, which json's comparison looks past.
        std::vector<std::pair<const json*, const json*>> stack{{&read, &library}};
        // Walks both trees in step, with pairs of pointers to matching nodes. A signed and an
        // unsigned 7 print alike and compare equal, so the type has to be checked on its own. That
        // check comes before the descent, so both nodes are known to be the same kind of container
        // when the second is indexed.
        while (!stack.empty())
        {
            const auto [a, b] = stack.back();
            stack.pop_back();
            ASSERT_EQ(a->type(), b->type()) << text << ": " << a->dump();
            if (a->is_array())
                for (std::size_t i = 0; i < a->size(); ++i)
                    stack.emplace_back(&(*a)[i], &(*b)[i]);
            else if (a->is_object())
                for (auto i = a->begin(); i != a->end(); ++i)
                    stack.emplace_back(&i.value(), &b->at(i.key()));
        }
    }
}

TEST(RuntimeJson, ReadsAnyDepthAndLongStringsWhole)
{
    // Nesting is read without recursion, as the library reads it.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    EXPECT_TRUE(app::ParseRuntimeJson(deep).is_array());
    // One closing bracket is missing, so the text ends with the outermost array still open and
    // must be refused despite its valid start.
    EXPECT_TRUE(app::ParseRuntimeJson(std::string(200000, '[') + "1" + std::string(199999, ']')).is_discarded());
    const std::string text(300000, 'x');
    EXPECT_EQ(app::ParseRuntimeJson("\"" + text + "\\ud800\""), text + "\xEF\xBF\xBD");
}

TEST(RuntimeJson, ADepthLimitRefusesWhatNestsDeeper)
{
    // The limit is inclusive and counts open arrays and objects together. In [[1],{"a":[]}] the
    // outer array is level 1, the object level 2 and the array inside it level 3, so a limit of 3
    // reads it and 2 refuses it. Brackets inside a string do not count.
    const struct
    {
        std::string text;
        std::size_t limit;
        bool read;
    } cases[] = {
        {"[[1],{\"a\":[]}]", 3, true},
        {"[[1],{\"a\":[]}]", 2, false},
        {"[[]]", 1, false},
        {"{\"s\":\"[[[[[[\"}", 1, true},
        {"7", 1, true},
        {std::string(200000, '[') + std::string(200000, ']'), 1024, false},
        {std::string(1024, '[') + std::string(1024, ']'), 1024, true},
    };
    // Two of the texts run to thousands of characters, so the failure message shows just the
    // beginning.
    for (const auto& c : cases)
        EXPECT_EQ(!app::ParseRuntimeJson(c.text, c.limit).is_discarded(), c.read)
            << c.text.substr(0, 40) << " at most " << c.limit;
}

TEST(RuntimeJson, RepairKeepsTheTextsLength)
{
    // Callers that wipe secrets rely on the repair writing into one buffer of
    // the text's own size.
    const std::string text = R"({"password":"p\ud800w\udc00","ok":"\ud83d\ude00"})";
    const std::string repaired = app::WithoutLoneHalves(text);
    EXPECT_EQ(repaired, R"({"password":"p\ufffdw\ufffd","ok":"\ud83d\ude00"})");
    EXPECT_EQ(repaired.size(), text.size());
}

} // namespace
