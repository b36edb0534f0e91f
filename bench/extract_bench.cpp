// Extraction of one page result of about 1 MB (parse, validate, trim: what
// "tab.extract" does with the script's text) against a bare JSON parse of the
// same text. Prints the ratio (goal: at most 3x).
#include "tabfeatures/pagetools.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace
{

// Serializes one page object whose bulk is the body text, with links, outline and structured data
// around it. The result is either the JSON text or an empty string, which wmain takes as a failed
// setup.
std::string PageResult()
{
    app::json links = app::json::array();
    for (int i = 0; i < 400; ++i)
        links.push_back(
            {{"text", "링크 " + std::to_string(i)}, {"href", "https://site.test/page/" + std::to_string(i)}});
    app::json outline = app::json::array();
    for (int i = 0; i < 300; ++i)
        outline.push_back({{"level", i % 4 + 1}, {"text", "제목 " + std::to_string(i)}});
    app::json structured = app::json::array();
    for (int i = 0; i < 200; ++i)
        structured.push_back({{"@type", "Product"}, {"name", "item " + std::to_string(i)}, {"offers", {{"price", i}}}});
    std::string text;
    // The size is tested before each append, so the text ends on a whole phrase and no multi-byte
    // character is cut. In UTF-8 the phrase takes 50 bytes, so 14,000 copies land exactly on
    // 700,000.
    while (text.size() < 700000)
        text += "본문 텍스트와 English words mixed together. ";
    const app::json page = {{"url", "https://site.test/page"},
                            {"title", "Title"},
                            {"lang", "ko"},
                            {"description", "desc"},
                            {"text", text},
                            {"length", 250000},
                            {"links", links},
                            {"outline", outline},
                            {"structured", structured},
                            {"stats", {{"words", 12345}}},
                            {"challenge", false}};
    std::string out = page.dump();
    // Exactly 1048576 bytes still pass; one byte more gives the empty string.
    if (out.size() > 1048576)
        out.resize(0);
    return out;
}

// Runs f once and returns the elapsed seconds; the steady clock is not moved by changes to the
// system time.
template <typename F> double Seconds(F&& f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int wmain()
{
    const std::string text = PageResult();
    if (text.empty())
    {
        std::printf("page result over 1 MB: fix the fixture\n");
        return 1;
    }
    const int rounds = 20;
    // Both loops add their result sizes here, and the exit code depends on the sum, so the parsing
    // cannot be optimized away as unused.
    std::size_t sink = 0;
    auto bare = [&]
    {
        // With the last argument false, a parse error gives a discarded value instead of an
        // exception.
        for (int r = 0; r < rounds; ++r)
            sink += app::json::parse(text, nullptr, false).size();
    };
    auto extracted = [&]
    {
        for (int r = 0; r < rounds; ++r)
            sink += app::tb::ParseExtractInner(text, 5000).size();
    };
    bare(); // warm up both paths once
    extracted();
    // Each side keeps its fastest of three runs, since interruptions only add time. The huge start
    // value is replaced by the first run.
    double tBare = 1e9, tExtract = 1e9;
    for (int i = 0; i < 3; ++i)
    {
        tBare = std::min(tBare, Seconds(bare));
        tExtract = std::min(tExtract, Seconds(extracted));
    }
    std::printf("page result of %zu bytes, %d rounds\n", text.size(), rounds);
    // One timing covers all 20 rounds: 0.1 s prints as 5.00 ms per result.
    std::printf("bare parse: %.2f ms per result\n", tBare * 1000 / rounds);
    std::printf("extraction: %.2f ms per result\n", tExtract * 1000 / rounds);
    std::printf("ratio extraction/bare: %.2fx (goal: at most 3x)\n", tExtract / tBare);
    return sink == 0 ? 1 : 0;
}
