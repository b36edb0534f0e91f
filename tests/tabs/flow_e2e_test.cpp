// The tab commands end to end: zelt-browser.exe runs on the stand-in runtime,
// and this test plays its UI through the driver protocol.
#include "core/app.h"
#include "core/handle.h"
#include "support/driver.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

using json = nlohmann::json;

// Runs the program as a child process and speaks to it as its UI page would: requests go in as web
// messages of the UI view, and replies and events come back as messages on that same view. SetUp
// has to finish its waits before a test may send, since they supply ui_ and origin_.
class TabFlow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Done before CreateProcessW, which with a null environment block gives the child this
        // process's environment as it stands at that moment.
        driver_.Export();
        wchar_t exe[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, exe, MAX_PATH);
        const auto program = std::filesystem::path(exe).parent_path() / L"zelt-browser.exe";
        // CreateProcessW may write into its command line, so this has to be a writable string; the
        // quotes keep a path with spaces in one piece.
        std::wstring line = L"\"" + program.wstring() + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   program.parent_path().c_str(), &si, &pi));
        // Kept so that TearDown can end the program. The thread handle is not needed and closes
        // when SetUp returns.
        process_.reset(pi.hProcess);
        app::UniqueHandle thread(pi.hThread);
        ASSERT_TRUE(driver_.Accept());
        const auto mapping = driver_.WaitEvent("hostMapping");
        ASSERT_TRUE(mapping.has_value());
        ui_ = (*mapping)["view"].get<int>();
        origin_ = "https://" + (*mapping)["host"].get<std::string>();
        // Makes sure the UI view has been told to navigate before any request is sent on its
        // behalf.
        ASSERT_TRUE(driver_.WaitEvent([&](const json& e) { return e["event"] == "navigate" && e["view"] == ui_; }));
    }
    void TearDown() override
    {
        // gtest runs TearDown even after SetUp failed, so there may be no process.
        if (process_)
        {
            TerminateProcess(process_.get(), 0);
            // TerminateProcess only starts the end; waiting up to 10 s keeps the program from
            // running on into the next test.
            WaitForSingleObject(process_.get(), 10000);
        }
    }

    // Sends a bridge request as the UI would and waits for its reply.
    json Request(const std::string& cmd, const json& args)
    {
        // Ids count up from 1, so a reply to an earlier request cannot match, and neither can a
        // message without an id, which reads as -1.
        const int id = ++seq_;
        const json msg = {{"id", id}, {"cmd", cmd}, {"args", args}};
        driver_.Call({{"op", "webMessage"}, {"view", ui_}, {"source", origin_ + "/index.html"}, {"text", msg.dump()}});
        json reply;
        const auto got = driver_.WaitEvent(
            [&](const json& e)
            {
                if (e["event"] != "message" || e["view"] != ui_ || !e.contains("text"))
                    return false;
                // With exceptions off, text that is not JSON becomes a discarded value, fails
                // is_object and is skipped.
                const json body = json::parse(e["text"].get<std::string>(), nullptr, false);
                if (!body.is_object() || body.value("id", -1) != id)
                    return false;
                reply = body;
                return true;
            });
        EXPECT_TRUE(got.has_value()) << "no reply to " << cmd;
        return reply;
    }

    // Waits for a UI event of the program that `match` accepts.
    std::optional<json> UiEvent(const std::string& name, const std::function<bool(const json&)>& match)
    {
        json data;
        const auto got = driver_.WaitEvent(
            [&](const json& e)
            {
                if (e["event"] != "message" || e["view"] != ui_ || !e.contains("text"))
                    return false;
                const json body = json::parse(e["text"].get<std::string>(), nullptr, false);
                if (!body.is_object() || body.value("event", "") != name || !match(body["data"]))
                    return false;
                data = body["data"];
                return true;
            });
        if (!got)
            return std::nullopt;
        return data;
    }

    zt::Driver driver_;
    app::UniqueHandle process_;
    int ui_ = 0;
    int seq_ = 0;
    std::string origin_;
};

TEST_F(TabFlow, CreateNavigateAndCloseATab)
{
    const json created = Request("tab.create", {{"url", "https://example.com/"}});
    ASSERT_EQ(created.value("ok", false), true) << created.dump();
    const std::string tab = created["result"]["tabId"];
    // The tab's view is the newest one; its creation was announced before the reply.
    const json views = driver_.Call({{"op", "views"}})["views"];
    ASSERT_GE(views.size(), 2u);
    const int tabView = views.back()["view"];
    EXPECT_NE(tabView, ui_);
    EXPECT_EQ(views.back()["visible"], false) << "a new tab is not shown";

    // Several states can arrive during one load, so the wait asks for the url and the end of
    // loading together.
    const auto loaded =
        UiEvent("tab.state", [&](const json& d)
                { return d["tabId"] == tab && d["url"] == "https://example.com/" && d["loading"] == false; });
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ((*loaded)["secure"], true);
    EXPECT_EQ((*loaded)["progress"], 1.0);

    const json navigated = Request("tab.navigate", {{"tabId", tab}, {"url", "http://example.org/next"}});
    ASSERT_EQ(navigated.value("ok", false), true) << navigated.dump();
    EXPECT_TRUE(driver_.WaitEvent(
        [&](const json& e)
        { return e["event"] == "navigate" && e["view"] == tabView && e["uri"] == "http://example.org/next"; }));
    const auto next =
        UiEvent("tab.state", [&](const json& d)
                { return d["tabId"] == tab && d["url"] == "http://example.org/next" && d["loading"] == false; });
    ASSERT_TRUE(next.has_value());
    // secure follows the scheme: true for the https page above, false for this http one.
    EXPECT_EQ((*next)["secure"], false);
    EXPECT_EQ((*next)["canBack"], true);

    // A refused address shows twice, as the error of the reply and as a tab.blocked event.
    const json refused = Request("tab.navigate", {{"tabId", tab}, {"url", "file:///c:/windows"}});
    EXPECT_EQ(refused.value("error", ""), "열 수 없는 주소입니다");
    EXPECT_TRUE(UiEvent("tab.blocked", [&](const json& d) { return d["tabId"] == tab && d["reason"] == "scheme"; }));

    const json closed = Request("tab.close", {{"tabId", tab}});
    ASSERT_EQ(closed.value("ok", false), true) << closed.dump();
    EXPECT_TRUE(driver_.WaitEvent([&](const json& e) { return e["event"] == "viewClosed" && e["view"] == tabView; }));
    // The id is spent once the tab is closed, so a second close is an error and not a silent
    // success.
    EXPECT_EQ(Request("tab.close", {{"tabId", tab}}).value("error", ""), "없는 탭");
}

} // namespace
