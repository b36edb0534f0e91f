// "tab.extract" on real pages: the ui folder's extract.js runs in the
// engine's isolated world of the tab's main frame and in the main world of
// each child frame (of other origins, so out of process), and every field of
// the answer matches what the page and its frames show; a page's own scripts,
// which throw and break their world's globals, cannot disturb it, while a
// frame that breaks its own world is left out; an answer over 1 MB is
// refused.
#include "support/engineworld.h"

#include "files/fakeworker.h"
#include "files/pdfgen.h"

#include "files/pdfchild.h"
#include "net/http.h"

#include <gtest/gtest.h>

namespace
{

using app::json;

// The article holds two frames of other sites; `{frames}` stands for them.
const char kArticle[] = R"(<!doctype html>
<html lang="ko"><head><meta charset="utf-8"><title>등대 이야기 Lighthouses</title>
<meta name="description" content="A short article about lighthouses.">
<script type="application/ld+json">{"@context":"https://schema.org","@type":"NewsArticle","headline":"Lighthouses","author":{"@type":"Person","name":"Ada"}}</script>
<script type="application/ld+json">this is not JSON</script>
</head><body>
<h1>Lighthouses</h1>
<p id="lead">Lighthouses guide ships home. 등대는 배를 집으로 이끈다.</p>
<h2>History</h2>
<p>The first one stood at Pharos. Read the <a href="/history#pharos">history page</a>.</p>
<h3>Keepers</h3>
<p>Keepers lived in them: <a href="https://keepers.test/list">  the keepers  </a>,
<a href="mailto:keeper@keepers.test">write</a>, <a href="javascript:void 0">nothing</a>.</p>
<h4>Lamps</h4><h5>not in the outline</h5>
<h2>Today</h2>
<p>Most are automatic now.<img src="/pixel.png" alt=""></p>
{frames}
<form action="/search"><input name="q"></form>
<script>getSelection().selectAllChildren(document.getElementById("lead"));</script>
</body></html>)";

// The page's own scripts throw and break every global the extraction would
// use if it ran in the page's world.
const char kHostile[] = R"(<!doctype html><html lang="en"><head><title>Hostile</title>
<script>
JSON.stringify = function () { throw new Error("page's JSON"); };
Document.prototype.querySelectorAll = function () { throw new Error("page's DOM"); };
Array.prototype.push = function () { throw new Error("page's arrays"); };
window.getSelection = function () { throw new Error("page's selection"); };
</script></head><body><h1>Still readable</h1><p>Text <a href="/x">a link</a></p>
{frames}
<script>throw new Error("the page's own script fails");</script></body></html>)";

// Frames of other sites: one plain, one whose own script throws (which
// stops nothing of the extraction), one that breaks its own world's JSON,
// where the frame's extraction has to run.
const char kMapFrame[] = R"(<!doctype html><title>Harbour map</title>
<h1>The harbour</h1><p>Pier 3 has the lighthouse. 3번 부두에 등대가 있다.</p>)";
const char kTidesFrame[] = R"(<!doctype html><title>Tides</title><p>High tide at 06:12, low tide at 12:30.</p>
<script>throw new Error("the frame's own script fails");</script>)";
const char kBrokenFrame[] = R"(<!doctype html><title>Broken</title><p>nothing to read</p>
<script>JSON.stringify = function () { throw new Error("the frame's JSON"); };</script>)";

std::string WithFrames(std::string html, const std::string& frames)
{
    return html.replace(html.find("{frames}"), 8, frames);
}

// A page whose structured data alone is over 1 MB: the page script's answer
// is more than the program takes.
std::string Oversized()
{
    std::string html = "<!doctype html><title>Catalogue</title>";
    for (int i = 0; i < 12; ++i)
        html += "<script type=\"application/ld+json\">{\"@type\":\"Product\",\"description\":\"" +
                std::string(100000, 'x') + "\"}</script>";
    return html + "<p>a catalogue</p>";
}

// Text with a character outside the basic plane (two UTF-16 units) where a
// cut falls, and half characters the page leaves in its text, its
// structured data and its title.
const char kEmoji[] = R"(<!doctype html><title>Smile</title><p>ab😀cd</p>)";
const char kHalves[] = R"(<!doctype html><title>Halves</title>
<script type="application/ld+json">{"name":"half \ud800 here"}</script>
<p id="half"></p><a href="/h">link</a>
<script>document.getElementById("half").textContent = "x\ud800y";</script>)";
const char kHalfTitle[] = R"(<!doctype html><title>x</title><script>document.title = "t\udc00";</script>)";

class EngineExtract : public zt::EngineTabTest
{
  protected:
    std::string Frame(const std::string& path, const std::string& host) const
    {
        return "<iframe src=\"" + site_.Url(path, host) + "\"></iframe>";
    }

    zt::Site site_{{
        {"/article",
         [this](const zt::HttpRequest&) {
             return zt::Html(
                 WithFrames(kArticle, Frame("/map", "maps.other.test") + Frame("/tides", "tides.third.test")));
         }},
        {"/hostile", [this](const zt::HttpRequest&)
         { return zt::Html(WithFrames(kHostile, Frame("/broken", "broken.other.test"))); }},
        {"/map", [](const zt::HttpRequest&) { return zt::Html(kMapFrame); }},
        {"/tides", [](const zt::HttpRequest&) { return zt::Html(kTidesFrame); }},
        {"/broken", [](const zt::HttpRequest&) { return zt::Html(kBrokenFrame); }},
        {"/catalogue", [](const zt::HttpRequest&) { return zt::Html(Oversized()); }},
        {"/emoji", [](const zt::HttpRequest&) { return zt::Html(kEmoji); }},
        {"/halves", [](const zt::HttpRequest&) { return zt::Html(kHalves); }},
        {"/halftitle", [](const zt::HttpRequest&) { return zt::Html(kHalfTitle); }},
        {"/pixel.png", [](const zt::HttpRequest&) { return zt::Html("", 404); }},
        {"/report.pdf",
         [](const zt::HttpRequest&)
         {
             zt::HttpResponse r =
                 zt::Html(zt::MakePdf({"Harbour report\nThe lamp was lit at dusk.", "Second page of the report"}));
             r.headers = {{"Content-Type", "application/pdf"}, {"Cache-Control", "no-store"}};
             return r;
         }},
    }};
};

TEST_F(EngineExtract, EveryFieldOfAnArticleMatchesThePage)
{
    const std::string url = site_.Url("/article", "news.test");
    Open(url);
    const json r = Ok("tab.extract", {{"tabId", id_}, {"maxChars", 50000}});
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r.size(), 15u) << r.dump();

    const json bodyText = PageValue("document.body.innerText");
    ASSERT_TRUE(bodyText.is_string());
    EXPECT_EQ(r["url"], url);
    EXPECT_EQ(r["title"], "등대 이야기 Lighthouses");
    EXPECT_EQ(r["lang"], "ko");
    EXPECT_EQ(r["description"], "A short article about lighthouses.");
    EXPECT_EQ(r["text"], bodyText) << "the text the page shows";
    EXPECT_NE(r["text"].get<std::string>().find("등대는 배를 집으로 이끈다."), std::string::npos);
    EXPECT_EQ(r["length"], PageValue("document.body.innerText.length")) << "in UTF-16 units, as the page counts";
    EXPECT_EQ(r["truncated"], false);
    EXPECT_EQ(r["selection"], "Lighthouses guide ships home. 등대는 배를 집으로 이끈다.");
    EXPECT_EQ(r["links"], (json{{{"text", "history page"}, {"href", site_.Url("/history#pharos", "news.test")}},
                                {{"text", "the keepers"}, {"href", "https://keepers.test/list"}}}))
        << "resolved against the page, trimmed, and only http(s) ones";
    EXPECT_EQ(r["outline"], (json{{{"level", 1}, {"text", "Lighthouses"}},
                                  {{"level", 2}, {"text", "History"}},
                                  {{"level", 3}, {"text", "Keepers"}},
                                  {{"level", 4}, {"text", "Lamps"}},
                                  {{"level", 2}, {"text", "Today"}}}));
    EXPECT_EQ(r["structured"], json::parse(R"([{"@context":"https://schema.org","@type":"NewsArticle",
        "headline":"Lighthouses","author":{"@type":"Person","name":"Ada"}}])"))
        << "the block that is not JSON is left out";
    EXPECT_EQ(r["stats"], (json{{"links", 4}, {"images", 1}, {"forms", 1}}));
    EXPECT_EQ(r["challenge"], false);
    EXPECT_EQ(r["pdf"], false);

    // Each frame as its own document shows it, in the order of the page.
    ASSERT_EQ(FrameCount(), 2u) << "both frames are tracked";
    json frames = json::array();
    for (std::size_t i = 0; i < 2; ++i)
        frames.push_back({{"url", FrameValue(i, "location.href")},
                          {"title", FrameValue(i, "document.title")},
                          {"text", FrameValue(i, "document.body.innerText")}});
    EXPECT_EQ(frames[0]["url"], site_.Url("/map", "maps.other.test"));
    EXPECT_EQ(frames[1]["title"], "Tides") << "a frame whose own script threw is read all the same";
    EXPECT_EQ(r["frames"], frames);

    // Fewer characters asked: the page script cuts, the whole length stays;
    // each frame is asked for half as many.
    const json cut = Ok("tab.extract", {{"tabId", id_}, {"maxChars", 12}});
    EXPECT_EQ(cut["text"], PageValue("document.body.innerText.slice(0, 12)"));
    EXPECT_EQ(cut["truncated"], true);
    EXPECT_EQ(cut["length"], r["length"]);
    ASSERT_EQ(cut["frames"].size(), 2u) << cut.dump();
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(cut["frames"][i]["text"], FrameValue(i, "document.body.innerText.slice(0, 6)")) << i;
}

// A tab that shows a PDF: the engine's viewer has no text of the page to
// give, so the document is read again and its own text answered.
TEST_F(EngineExtract, APdfTabAnswersTheDocumentsText)
{
    // The reader downloads from public addresses only; this site is loopback.
    app::SetPdfFetcher([](const std::string& url, const app::Headers& headers, const app::Cancel& cancel,
                          std::uint64_t maxBytes, json* head)
                       { return app::FetchOnce(url, headers, cancel, maxBytes, false, head); });
    struct Unset
    {
        ~Unset() { app::SetPdfFetcher(nullptr); }
    } unset;
    // The program's own download resolves names as the system does: the
    // site by its address.
    const std::string url = site_.Url("/report.pdf", "127.0.0.1");
    const json shown = Open(url);
    ASSERT_EQ(site_.Seen("/report.pdf").size(), 1u) << "the tab loaded the document";

    const json r = Ok("tab.extract", {{"tabId", id_}, {"maxChars", 5000}});
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["pdf"], true) << r.dump();
    json keys = json::array();
    for (const auto& item : r.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, (json{"description", "frames", "lang", "length", "pdf", "selection", "text", "title", "truncated",
                          "url"}))
        << r.dump();
    EXPECT_EQ(r["url"], url);
    EXPECT_EQ(r["title"], shown.value("title", "")) << "the title the tab shows";
    for (const char* key : {"lang", "description", "selection"})
        EXPECT_EQ(r[key], "") << key;
    const std::string text = r.value("text", "");
    EXPECT_NE(text.find("The lamp was lit at dusk."), std::string::npos) << text;
    EXPECT_NE(text.find("Second page of the report"), std::string::npos) << text;
    EXPECT_EQ(r["length"], app::W(text).size());
    EXPECT_EQ(r["truncated"], false);
    EXPECT_EQ(r["frames"], json::array());
    EXPECT_EQ(site_.Seen("/report.pdf").size(), 2u) << "the document was read again";

    const json cut = Ok("tab.extract", {{"tabId", id_}, {"maxChars", 10}});
    EXPECT_EQ(cut["pdf"], true) << cut.dump();
    EXPECT_EQ(cut["truncated"], true) << cut.dump();
    EXPECT_EQ(cut["text"], text.substr(0, 10)) << cut.dump();
    EXPECT_GT(cut["length"].get<int>(), 10) << "the length of what was read, beyond the cut";
}

TEST_F(EngineExtract, ThePagesOwnScriptsCannotReachTheExtraction)
{
    const std::string url = site_.Url("/hostile");
    Open(url);
    ASSERT_EQ(Page("(() => { try { JSON.stringify(1); return 'intact'; } catch (e) { return 'broken'; } })()"),
              "\"broken\"")
        << "the page did break its own world";
    const json r = Ok("tab.extract", {{"tabId", id_}, {"maxChars", 1000}});
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["title"], "Hostile");
    EXPECT_EQ(r["outline"], (json{{{"level", 1}, {"text", "Still readable"}}}));
    EXPECT_EQ(r["links"], (json{{{"text", "a link"}, {"href", site_.Url("/x")}}}));
    EXPECT_EQ(r["text"], PageValue("document.body.innerText"));
    EXPECT_EQ(r["selection"], "");

    ASSERT_EQ(FrameCount(), 1u);
    EXPECT_EQ(FrameValue(0, "document.title"), "Broken") << "the frame is there and runs scripts";
    EXPECT_EQ(r["frames"], json::array()) << "a frame whose JSON is broken gives nothing usable";
}

TEST_F(EngineExtract, AnAnswerOverOneMegabyteIsRefusedAndTheTabStaysReadable)
{
    Open(site_.Url("/catalogue"));
    ASSERT_EQ(PageValue("document.querySelectorAll('script[type=\"application/ld+json\"]').length"), 12);
    const json reply = Send("tab.extract", {{"tabId", id_}, {"maxChars", 1000}});
    EXPECT_EQ(reply["ok"], false) << reply.dump().substr(0, 300);
    EXPECT_EQ(reply["error"], "결과가 너무 큽니다(1 MB)");

    Open(site_.Url("/article"));
    EXPECT_EQ(Ok("tab.extract", {{"tabId", id_}, {"maxChars", 100}})["title"], "등대 이야기 Lighthouses");
}

TEST_F(EngineExtract, TextIsCutAndPassedOnInWholeCharacters)
{
    Open(site_.Url("/emoji"));
    const json cut = Ok("tab.extract", {{"tabId", id_}, {"maxChars", 3}});
    ASSERT_TRUE(cut.is_object()) << "a cut inside a character must not lose the whole answer";
    EXPECT_EQ(cut["text"], "ab") << "the half character is left out";
    EXPECT_EQ(cut["truncated"], true);
    EXPECT_EQ(cut["length"], PageValue("document.body.innerText.length"));
    EXPECT_EQ(Ok("tab.extract", {{"tabId", id_}, {"maxChars", 4}})["text"], "ab😀");

    // A lone half stands for nothing: it becomes the replacement character.
    Open(site_.Url("/halves"));
    const json halves = Ok("tab.extract", {{"tabId", id_}, {"maxChars", 1000}});
    ASSERT_TRUE(halves.is_object());
    EXPECT_EQ(halves["title"], "Halves");
    EXPECT_NE(halves["text"].get<std::string>().find("x\uFFFDy"), std::string::npos) << halves["text"];
    EXPECT_EQ(halves["structured"], json::parse(R"([{"name":"half \ufffd here"}])"));
    EXPECT_EQ(halves["links"].size(), 1u);
}

TEST_F(EngineExtract, AHalfCharacterInTheTitleIsReplaced)
{
    Open(site_.Url("/halftitle"));
    const json r = Ok("tab.extract", {{"tabId", id_}, {"maxChars", 1000}});
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["title"], "t\uFFFD");
}

} // namespace

// The PDF reader's worker is this program started again with "--pdf-text N".
int main(int argc, char** argv)
{
    return zt::MainOrWorker(argc, argv);
}
