// Without a ChatGPT client id in the UI's "config.json" (the program's own
// ui/config.json has an empty one) every ChatGPT command fails, and so does a
// request that names the ChatGPT token.
#include "signin/deployment.h"
#include "support/bridge.h"
#include "support/pump.h"
#include "support/ui.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{

using app::json;

TEST(NoClientId, EveryChatGptCommandAndTheTokenFail)
{
    zt::EnsureUiThread();
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const auto bin = std::filesystem::path(path).parent_path();
    std::string shipped;
    ASSERT_TRUE(app::ReadAll(bin / "ui" / "config.json", shipped)) << "the program's ui/config.json";
    app::g_exeDir = bin;
    app::g_root = zt::FreshDir("noclient");
    zt::InitModule("chatgpt");
    zt::InitModule("net");
    for (const char* cmd : {"chatgpt.status", "chatgpt.signIn", "chatgpt.signOut"})
    {
        const auto reply = zt::Request(1, cmd);
        ASSERT_TRUE(reply.has_value()) << cmd;
        EXPECT_EQ(reply->value("error", ""), "client ID 없음") << cmd;
    }

    zt::Deploy().chatgptApi = "https://api.example";
    zt::EventLog log({1});
    const auto reply = zt::Request(1, "http.request",
                                   {{"reqId", "r"},
                                    {"url", "https://api.example/v1/x"},
                                    {"method", "GET"},
                                    {"keyRef", {{"provider", "chatgpt"}, {"header", "authorization"}}}});
    ASSERT_TRUE(reply && (*reply)["ok"] == true);
    zt::PumpUntil([&] { return !log.To("stream.error").empty(); });
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0].second["data"]["message"], "client ID 없음");
}

} // namespace
