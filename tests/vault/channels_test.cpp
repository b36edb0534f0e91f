// The page channels of a tab, played through the stand-in's DevTools side:
// what the tab setup installs, which execution contexts count, and which
// posts reach the UI.
#include "vault/vaultworld.h"

#include <gtest/gtest.h>

namespace
{

using app::json;
using namespace std::chrono_literals;

// The tests feed contexts and posts in as DevTools events and read what came of them from the
// DevTools journal or from the UI events. The program folder is set once for the whole suite, so a
// script file written by one test is there for the next unless removed.
class VaultChannels : public zt::VaultTest
{
  protected:
    static void SetUpTestSuite()
    {
        // This function hides the base's of the same name, which GoogleTest would then not run, so
        // it is called here.
        zt::VaultTest::SetUpTestSuite();
        // A program folder without "selection.js" until a test writes it.
        app::g_exeDir = zt::FreshDir("exe");
    }

    static void WriteSelectionScript()
    {
        const auto file = app::g_exeDir / "ui" / "selection.js";
        std::filesystem::create_directories(file.parent_path());
        // The byte-order mark, the leading blank and the closing ;; with its line feed are there
        // to be stripped before the text is wrapped in a call. The temporary stream closes the
        // file at the end of the statement, so the next tab finds it complete.
        std::ofstream(file, std::ios::binary) << "\xEF\xBB\xBF function (post) { post('x'); } ;;\n";
    }

    // The DevTools calls one view made, as "method params".
    std::vector<std::string> Calls(int view)
    {
        std::vector<std::string> out;
        // The journal covers other views too. params is JSON held as text, so a comparison with it
        // depends on key order and spacing.
        for (const json& e : Journal("devtools"))
            if (e["view"] == view)
                out.push_back(e["method"].get<std::string>() + " " + e["params"].get<std::string>());
        return out;
    }

    int NewTabView()
    {
        // An empty id means that no tab was made, and becomes view 0.
        const std::string id = zt::CreateTab(win_);
        return id.empty() ? 0 : ViewOfTab(id);
    }

    // The selection and tap events after one post.
    std::vector<json> Post(const json& context, const std::string& payload, bool expectOne)
    {
        events_->events.clear();
        Bind(app::kSelectBinding, context, payload);
        if (expectOne)
            zt::PumpUntil([&] { return !events_->events.empty(); });
        // An expected event ends the wait above early. This further pumping gives a second or
        // unwanted event the time to show up, and is the whole wait when none is expected.
        zt::PumpFor(200ms);
        std::vector<json> out;
        for (const auto& [w, e] : events_->events)
        {
            EXPECT_EQ(w, win_);
            out.push_back(e);
        }
        return out;
    }
};

TEST_F(VaultChannels, EachTabGetsTheVaultChannelAndTheSelectionChannelWhenItsScriptExistsAndIsOn)
{
    const std::string vaultBinding =
        R"(Runtime.addBinding {"executionContextName":"zelt-vault","name":"__zeltVaultOffer"})";
    const std::string selectBinding =
        R"(Runtime.addBinding {"executionContextName":"zelt-select","name":"__zeltSelect"})";
    // dump gives the quoted, escaped form in which the source appears inside the params text, so a
    // plain find works on it.
    const std::string wrapped =
        json("(\nfunction (post) { post('x'); } \n)(function(s){__zeltSelect(s)})").dump(); // blanks before ";;" stay
    const auto selection = [&](const std::vector<std::string>& calls)
    {
        int bindings = 0;
        int scripts = 0;
        for (const std::string& c : calls)
        {
            bindings += c == selectBinding;
            scripts +=
                c.find(wrapped) != std::string::npos && c.find("\"worldName\":\"zelt-select\"") != std::string::npos;
        }
        return std::to_string(bindings) + " " + std::to_string(scripts);
    };

    // No "selection.js": the vault channel alone, in this order.
    const std::vector<std::string> first = Calls(view_);
    // Stops here on a wrong count, since the lines below index up to 3.
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(first[0], "Runtime.enable {}");
    EXPECT_EQ(first[1], "Page.enable {}");
    EXPECT_EQ(first[2], vaultBinding);
    const json watcher = {
        {"runImmediately", true}, {"source", std::string(app::kVaultScript)}, {"worldName", "zelt-vault"}};
    EXPECT_EQ(first[3], "Page.addScriptToEvaluateOnNewDocument " + watcher.dump());

    WriteSelectionScript();
    const int second = NewTabView();
    EXPECT_EQ(selection(Calls(second)), "1 1") << "the next tab reads the script";

    // Quotes, capitals and a line feed around the value still switch the channel off, and 0
    // further down switches it on again: the setting is looked at for each new tab.
    Flag("selection-off", "\"TRUE\"\n");
    const int third = NewTabView();
    EXPECT_EQ(selection(Calls(third)), "0 0");
    EXPECT_EQ(Calls(third).size(), 4u) << "the vault channel whatever the setting";

    Flag("selection-off", "0");
    // The second tab already read the script, so the fourth gets it from memory with the file
    // gone.
    std::filesystem::remove(app::g_exeDir / "ui" / "selection.js");
    const int fourth = NewTabView();
    EXPECT_EQ(selection(Calls(fourth)), "1 1") << "the script once read stays";

    Navigate(id_, "https://page.example/next");
    EXPECT_EQ(Calls(view_).size(), 4u) << "a navigation installs nothing again";
}

TEST_F(VaultChannels, SelectionsReachTheUiOnlyFromLiveContextsOfTheTopFrame)
{
    // The native side follows contexts and posts alone; the script itself
    // runs only in a real page.
    TopFrame("F1");
    // Of these contexts only 5 can deliver: it is in the selection world and in F1, the top frame.
    // 6 belongs to frame F2, 7 and 8 to other worlds, and 1.5 is no whole id.
    Context("zelt-select", 5, "F1");
    Context("zelt-select", 6, "F2");
    Context("zelt-select", 1.5, "F1");
    Context("zelt-vault", 7, "F1", "https://page.example");
    Context("other-world", 8, "F1");

    const auto text = [](const std::string& t, const std::string& id = "summarize") {
        return json{{"t", true}, {"id", id}, {"text", t}}.dump();
    };
    // The nine levels are the object and eight arrays. The payload over 20000 units has 20000
    // letters plus the JSON around them.
    const struct
    {
        const char* what;
        json context;
        std::string payload;
        const char* delivered; // the event's data, or "" for none
    } cases[] = {
        {"summarize from the top frame", 5, text("hello"),
         R"({"data":{"id":"summarize","tabId":"TAB","text":"hello","trusted":true},"event":"tab.selection"})"},
        {"translate", 5, text("번역", "translate"),
         R"({"data":{"id":"translate","tabId":"TAB","text":"번역","trusted":true},"event":"tab.selection"})"},
        {"ask with other keys", 5, R"({"t":true,"id":"ask","text":"q","extra":[1]})",
         R"({"data":{"id":"ask","tabId":"TAB","text":"q","trusted":true},"event":"tab.selection"})"},
        {"an iframe's context", 6, text("hello"), ""},
        // Posted with the whole number the fractional id would be cut to, so that
        // the post passes its own check and only the record decides.
        {"a context with a fractional id was never recorded", 1, text("hello"), ""},
        {"the vault's context", 7, text("hello"), ""},
        {"another world", 8, text("hello"), ""},
        {"an unknown context", 9, text("hello"), ""},
        {"t is a number", 5, R"({"t":1,"id":"summarize","text":"x"})", ""},
        {"no text", 5, R"({"t":true,"id":"summarize"})", ""},
        {"an empty text", 5, text(""), ""},
        {"another id", 5, text("x", "copy"), ""},
        {"nine levels deep", 5, R"({"t":true,"id":"ask","text":"x","n":[[[[[[[[1]]]]]]]]})", ""},
        {"over 20000 units", 5, text(std::string(20000, 'x')), ""},
        {"a tap outside agent mode", 5, text("", "tap"), ""},
        {"not JSON", 5, "{\"t\":true,", ""},
    };
    for (const auto& c : cases)
    {
        std::string want = c.delivered;
        // The tab id is known only at run time, so TAB in the table is swapped for it here.
        if (const auto at = want.find("TAB"); at != std::string::npos)
            want.replace(at, 3, id_);
        const std::vector<json> got = Post(c.context, c.payload, !want.empty());
        EXPECT_EQ(got.empty() ? "" : got[0].dump(), want) << c.what;
        EXPECT_LE(got.size(), 1u) << c.what;
    }

    // Cut to 4000 UTF-16 units without splitting the pair that straddles the cut.
    const std::vector<json> cut =
        Post(5, text(std::string(3999, 'a') + "\xF0\x9F\x98\x80" + std::string(1000, 'b')), true);
    ASSERT_EQ(cut.size(), 1u);
    // The emoji takes two UTF-16 units, the 4000th and the 4001st, so a cut at exactly 4000 would
    // leave half of it; 3999 letters remain.
    EXPECT_EQ(cut[0]["data"]["text"], std::string(3999, 'a'));

    DevtoolsEvent("Runtime.executionContextDestroyed", {{"executionContextId", 5}});
    EXPECT_TRUE(Post(5, text("gone"), false).empty()) << "a destroyed context";
    // The same id counts again once it is reported anew, so a destroyed context must be forgotten,
    // not barred for good.
    Context("zelt-select", 5, "F1");
    EXPECT_EQ(Post(5, text("back"), true).size(), 1u) << "reported again";
    DevtoolsEvent("Runtime.executionContextsCleared", json::object());
    EXPECT_TRUE(Post(5, text("cleared"), false).empty()) << "after the contexts were cleared";
}

TEST_F(VaultChannels, TapsReachTheUiOnlyFromAgentModeTabs)
{
    TopFrame("F1");
    Context("zelt-select", 3, "F1");
    const std::string tap = R"({"t":true,"id":"tap","text":""})";
    // The context is recorded before agent mode is on. The same post gets through afterwards
    // without the context being reported again, so the mode must be checked when the post arrives.
    EXPECT_TRUE(Post(3, tap, false).empty());
    ASSERT_EQ(Error("tab.agentMode", {{"tabId", id_}, {"on", true}}), "");
    const std::vector<json> got = Post(3, tap, true);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].dump(), R"({"data":{"tabId":")" + id_ + R"(","trusted":true},"event":"tab.userTap"})");
    EXPECT_TRUE(Post(3, R"({"t":true,"id":"tap"})", false).empty()) << "a tap must still carry a text";
}

} // namespace
