#include "core/runtimejson.h"

#include <gtest/gtest.h>

#include <string>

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
        const json value = app::ParseRuntimeJson(c.text);
        if (c.value.is_null())
            EXPECT_TRUE(value.is_discarded()) << c.what << ": " << c.text;
        else
            EXPECT_EQ(value, c.value) << c.what << ": " << c.text;
    }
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
