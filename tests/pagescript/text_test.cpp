// The pure helpers of the tab helper layer: the URL split and its origins,
// the map address, script literals, UTF-16 cuts, the depth guard, trimming,
// random hex, wiping, page scripts and settings-store flags.
#include "pagescript/tabx.h"

#include "core/secret.h"

#include "support/ui.h"

#include <gtest/gtest.h>

#include <fstream>

namespace
{

using app::tabx::Url;

// Replaces the whole file on each call, so a table loop can reuse one path and each pass sees only
// its own content.
void WriteFile(const std::filesystem::path& file, const std::string& bytes)
{
    // An output stream does not create directories, so the parents must exist before the file is
    // opened.
    std::filesystem::create_directories(file.parent_path());
    // Binary mode keeps the bytes exact, since text mode on Windows would write "\n" as "\r\n".
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a test reads it.
    std::ofstream(file, std::ios::binary) << bytes;
}

TEST(TabxUrl, SplitsSchemeUserHostAndPort)
{
    const struct
    {
        const char* text;
        // In rows where this is false the later columns are placeholders that the loop does not
        // compare.
        bool ok;
        const char* scheme;
        const char* userinfo;
        const char* host;
        // A missing or empty port becomes 80 for http and 443 for https, and 0 for other schemes.
        // The digits are read as a number, so "00080" is 80, and 65535 is the largest accepted.
        int port;
        // Only the scheme's own default port is dropped: https with port 80 keeps ":80". Empty
        // marks a scheme other than http and https, and the loop also derives the expected
        // IsHttpUrl answer from it.
        const char* origin; // OriginOfUrl
    } cases[] = {
        {"HTTPS://Example.COM/Path?q#f", true, "https", "", "example.com", 443, "https://example.com"},
        {"http://a.test:8080/", true, "http", "", "a.test", 8080, "http://a.test:8080"},
        {"https://a.test:80", true, "https", "", "a.test", 80, "https://a.test:80"},
        {"http://a.test:", true, "http", "", "a.test", 80, "http://a.test"},
        {"ftp://a.test/x", true, "ftp", "", "a.test", 0, ""},
        {"http://[::1]:8080/x", true, "http", "", "[::1]", 8080, "http://[::1]:8080"},
        {"http://[::1]", true, "http", "", "[::1]", 80, "http://[::1]"},
        {"http://u@v@host.test/", true, "http", "u@v", "host.test", 80, "http://host.test"},
        {"http://host.test/?a@b", true, "http", "", "host.test", 80, "http://host.test"},
        {"http://host.test#a@b", true, "http", "", "host.test", 80, "http://host.test"},
        {"http://a.test:65535", true, "http", "", "a.test", 65535, "http://a.test:65535"},
        {"http://a.test:00080", true, "http", "", "a.test", 80, "http://a.test"},
        {"http://a.test:0", true, "http", "", "a.test", 0, "http://a.test:0"},
        {"a+b-c.d://h", true, "a+b-c.d", "", "h", 0, ""},
        {"http://a.test:65536", false, "", "", "", 0, ""},
        {"http://a.test:123456", false, "", "", "", 0, ""},
        {"http://a.test:8a", false, "", "", "", 0, ""},
        {"http://", false, "", "", "", 0, ""},
        {"http://:80/", false, "", "", "", 0, ""},
        {"mailto:x@y.test", false, "", "", "", 0, ""},
        {"about:blank", false, "", "", "", 0, ""},
        {"1http://a.test", false, "", "", "", 0, ""},
        {"://a.test", false, "", "", "", 0, ""},
        {"ht_tp://a.test", false, "", "", "", 0, ""},
        {"no colon here", false, "", "", "", 0, ""},
        {"http://[::1", false, "", "", "", 0, ""},
        {"http://[::1]x", false, "", "", "", 0, ""},
        {"http://[::1]:", true, "http", "", "[::1]", 80, "http://[::1]"},
        {"http://a b.test/", false, "", "", "", 0, ""},
        {"http://a%41.test/", false, "", "", "", 0, ""},
        {"http://a\\b.test/", false, "", "", "", 0, ""},
        {"http://ex\xC3\xA4mple.test/", false, "", "", "", 0, ""},
        {"http://a\x01.test/", false, "", "", "", 0, ""},
        // A host that keeps a colon would give an origin that reads back as
        // another host and port.
        {"https://a:b:/", false, "", "", "", 0, ""},
        {"http://a:b:80/", false, "", "", "", 0, ""},
    };
    for (const auto& c : cases)
    {
        const Url url = app::tabx::ParseUrl(c.text);
        EXPECT_EQ(url.ok, c.ok) << c.text;
        if (!c.ok)
        {
            EXPECT_EQ(app::tabx::OriginOfUrl(c.text), "") << c.text;
            EXPECT_FALSE(app::tabx::IsHttpUrl(c.text)) << c.text;
            continue;
        }
        EXPECT_EQ(url.scheme, c.scheme) << c.text;
        EXPECT_EQ(url.userinfo, c.userinfo) << c.text;
        EXPECT_EQ(url.host, c.host) << c.text;
        EXPECT_EQ(url.port, c.port) << c.text;
        EXPECT_EQ(app::tabx::OriginOfUrl(c.text), c.origin) << c.text;
        // The std::string makes this a comparison of text; two plain char pointers would be
        // compared by address.
        EXPECT_EQ(app::tabx::IsHttpUrl(c.text), std::string(c.origin) != "") << c.text;
    }
    // Other schemes always show their port.
    EXPECT_EQ(app::tabx::OriginOf(app::tabx::ParseUrl("ftp://a.test")), "ftp://a.test:0");
    // OriginOf works on a parsed Url and does not filter by scheme, whereas OriginOfUrl gives ""
    // for the ftp row in the table.
    EXPECT_EQ(app::tabx::OriginOf(app::tabx::ParseUrl("ftp://a.test:21")), "ftp://a.test:21");
}

TEST(TabxUrl, OnlyTheMapHostOverPlainHttpsIsTheMap)
{
    // The host is asked for rather than written out, so the rows hold for whatever name the
    // program uses.
    const std::string host = app::tabx::PlatformMapHost();
    const struct
    {
        std::string text;
        // True needs https, the whole host and port 443 after parsing, with no user information.
        // ":00443" passes because the port is compared as a number; a longer name that merely
        // starts or ends with the host does not.
        bool map;
    } cases[] = {
        {"https://" + host + "/", true},
        {"https://" + host, true},
        {"HTTPS://" + host + ":443/a?b#c", true},
        {"https://" + host + ":00443/x", true},
        {"http://" + host + "/", false},
        {"https://" + host + ":8443/", false},
        {"https://user@" + host + "/", false},
        {"https://@" + host + "/", true}, // an empty user name is no user information
        {"https://www." + host + "/", false},
        {"https://" + host + ".evil.test/", false},
        {"https://evil.test/" + host, false},
        {"https://" + host + "x/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::tabx::IsPlatformMapUrl(c.text), c.map) << c.text;
    std::string upper = host;
    // The inner cast matters because toupper is undefined for negative values, which a signed char
    // can hold.
    for (char& ch : upper)
        ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(app::tabx::IsPlatformMapUrl("https://" + upper + "/")) << "the host compares lower-cased";
}

TEST(TabxText, LiteralsAreAsciiJsonStrings)
{
    const struct
    {
        std::string text;
        std::string literal;
    } cases[] = {
        {"plain", "\"plain\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"line\nend\t\x01", "\"line\\nend\\t\\u0001\""},
        {"\xE2\x80\xA8x\xE2\x80\xA9", "\"\\u2028x\\u2029\""},
        {"\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},
        {"a\xFFz", "\"a\\ufffdz\""},
        {"\xED\x95\x9C", "\"\\ud55c\""},
        {"</script>", "\"</script>\""},
        {"", "\"\""},
    };
    for (const auto& c : cases)
    {
        const std::string got = app::tabx::JsLiteral(c.text);
        EXPECT_EQ(got, c.literal) << c.text;
        // Without the cast a byte such as 0xE2 would be negative where char is signed, and would
        // pass the check.
        for (const char ch : got)
            EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << c.text;
    }
}

TEST(TabxText, LengthsAndCutsCountUtf16Units)
{
    const std::string emoji = "\xF0\x9F\x98\x80";
    const std::string korean = "\xED\x95\x9C";
    EXPECT_EQ(app::tabx::U16Len(""), 0u);
    EXPECT_EQ(app::tabx::U16Len("ab"), 2u);
    EXPECT_EQ(app::tabx::U16Len(korean), 1u);
    EXPECT_EQ(app::tabx::U16Len(emoji), 2u);
    EXPECT_EQ(app::tabx::U16Len("ab" + emoji + korean), 5u);

    const struct
    {
        std::string text;
        // The limit in UTF-16 units. In "ab" plus the emoji, units 3 and 4 are one surrogate pair,
        // so a limit of 3 would split it and the cut falls back to "ab".
        std::uint64_t n;
        std::string cut;
    } cases[] = {
        {"ab" + emoji, 3, "ab"},
        {"ab" + emoji, 4, "ab" + emoji},
        {"ab" + emoji, 100, "ab" + emoji},
        {"ab" + emoji, 0, ""},
        {"ab" + emoji + "c", 4, "ab" + emoji},
        {korean + korean + korean, 2, korean + korean},
        {"abcdef", 3, "abc"},
        {"abc", 3, "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::tabx::TruncChars(c.text, c.n), c.cut) << c.text << " / " << c.n;
}

TEST(TabxText, DepthGuardCountsBracketsOutsideStrings)
{
    const struct
    {
        const char* text;
        // The deepest nesting allowed, with braces and brackets sharing one count: {"a":[{}]}
        // reaches 3. For "]][[[" the count runs -1, -2, -1, 0, 1, so it peaks at 1 and passes.
        int max;
        bool ok;
    } cases[] = {
        {"[[1]]", 1, false},
        {"[[1]]", 2, true},
        {"{\"a\":[{}]}", 3, true},
        {"{\"a\":[{}]}", 2, false},
        {"[\"[[[[\"]", 1, true},
        {"[\"\\\"[[[\"]", 1, true},    // an escaped quote does not end the string
        {"[\"\\\\\",[[]]]", 2, false}, // an escaped backslash does
        {"]][[[", 1, true},            // the count goes below zero
        {"[[[", 2, false},             // unbalanced text is not otherwise checked
        {"", 0, true},
        {"[", 0, false},
        {"not json at all", 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::tabx::JsonDepthOk(c.text, c.max), c.ok) << c.text << " / " << c.max;
}

TEST(TabxText, TrimRandomHexAndWipe)
{
    EXPECT_EQ(app::tabx::Trim(" \t\r\n\v\fa b\n "), "a b");
    EXPECT_EQ(app::tabx::Trim("   "), "");
    EXPECT_EQ(app::tabx::Trim("\xC2\xA0x"), "\xC2\xA0x") << "only ASCII blanks";
    // Lower changes ASCII letters only; the two bytes of the UTF-8 letter stay as they are.
    EXPECT_EQ(app::tabx::Lower("AbC-\xC3\x84"), "abc-\xC3\x84");

    EXPECT_EQ(app::tabx::RandomHex(0), "");
    // Each random byte gives two digits, so 16 bytes make 32 characters.
    const std::string a = app::tabx::RandomHex(16);
    const std::string b = app::tabx::RandomHex(16);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;

    std::string secret = "password";
    // Taken before the wipe, because afterwards the string is empty and its size no longer covers
    // the eight bytes to inspect.
    const char* bytes = secret.data();
    app::Wipe(secret);
    EXPECT_TRUE(secret.empty());
    EXPECT_EQ(std::string(bytes, 8), std::string(8, '\0')) << "the buffer itself is zeroed";
}

TEST(TabxText, RandomHexGivesNothingWhenTheGeneratorFails)
{
    // Must be a reference: the replacements have to land in the shared object that RandomHex
    // consults, not in a copy.
    auto& seams = app::tabx::TestSeams();
    // A predictable generator: three bytes are 0xA0, 0xA1 and 0xA2, which pins down both the byte
    // order and the digit order of the text.
    seams.random = [](unsigned char* bytes, std::uint64_t n)
    {
        for (std::uint64_t i = 0; i < n; ++i)
            bytes[i] = static_cast<unsigned char>(0xA0 + i);
        return true;
    };
    EXPECT_EQ(app::tabx::RandomHex(3), "a0a1a2") << "high half first";
    seams.random = [](unsigned char*, std::uint64_t) { return false; };
    EXPECT_EQ(app::tabx::RandomHex(8), "") << "no zeros in place of randomness";
    // Null brings back the real generator. The seams outlive this test, so a replacement left in
    // place would reach the tests that run after it.
    seams.random = nullptr;
    EXPECT_EQ(app::tabx::RandomHex(8).size(), 16u);
}

// Points the program's two global directories at fresh folders for each test and puts the old
// paths back afterwards, so files written here do not mix with those of other tests.
class TabxFiles : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        zt::EnsureUiThread();
        // Both paths are saved before either is overwritten; TearDown depends on these copies.
        savedExe_ = app::g_exeDir;
        savedRoot_ = app::g_root;
        app::g_exeDir = zt::FreshDir("exe");
        app::g_root = zt::FreshDir("root");
    }
    void TearDown() override
    {
        app::g_exeDir = savedExe_;
        app::g_root = savedRoot_;
    }
    std::filesystem::path savedExe_;
    std::filesystem::path savedRoot_;
};

// The order of stripping shows in the first row: the byte order mark goes, then the blanks at both
// ends, then the closing semicolons. The space before ";;" therefore survives. An incomplete mark,
// EF BB without BF, is kept as content.
TEST_F(TabxFiles, PageScriptsLoseMarkBlanksAndTrailingSemicolons)
{
    const struct
    {
        std::string content;
        std::string script;
    } cases[] = {
        {"\xEF\xBB\xBF  (async()=>1) ;;\r\n", "(async()=>1) "},
        {"\xEF\xBB\xBF", ""},
        {"x=1;;;", "x=1"},
        {"\xEF\xBBx", "\xEF\xBBx"},
        {" ; ", ""},
    };
    for (const auto& c : cases)
    {
        // The same name is rewritten on every pass, so UiScript has to read the file anew each
        // time; a result remembered by name would fail from the second row on.
        WriteFile(app::g_exeDir / "ui" / "page-script.js", c.content);
        EXPECT_EQ(app::tabx::UiScript("page-script.js"), c.script) << c.content;
    }
    EXPECT_EQ(app::tabx::UiScript("missing.js"), "");
}

// Outer blanks are trimmed before the quotes are removed, and case is ignored. "TRUE" in quotes
// with a newline after it is on, but " true " with the blanks inside the quotes is off, as those
// blanks remain.
TEST_F(TabxFiles, StoreFlagsReadTheSettingsFiles)
{
    const struct
    {
        std::string value;
        bool on;
    } cases[] = {
        {"\"TRUE\"\n", true}, {"  yes  ", true},     {"1", true}, {"On", true},      {"\"\"true\"\"", true},
        {"2", false},         {"\" true \"", false}, {"", false}, {"truthy", false}, {"off", false},
    };
    for (const auto& c : cases)
    {
        // The key "flag-x" maps to the file "s_flag-x.dat" in the "store" folder under the root.
        WriteFile(app::g_root / "store" / "s_flag-x.dat", c.value);
        EXPECT_EQ(app::tabx::StoreFlagOn("flag-x"), c.on) << c.value;
        // StoreValue returns the stored text untouched, quotes and newline included; only the flag
        // reading normalises it.
        EXPECT_EQ(app::tabx::StoreValue("flag-x"), c.value);
    }
    // A key with no file reads as off and as an empty value, the same as a file with nothing in
    // it.
    EXPECT_FALSE(app::tabx::StoreFlagOn("never-written"));
    EXPECT_EQ(app::tabx::StoreValue("never-written"), "");
}

} // namespace
