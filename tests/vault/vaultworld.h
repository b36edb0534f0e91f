// A browser world for the vault's tab tests: the page-scripting world with
// the vault module's hooks installed before the first tab, a fresh data root
// per test, and helpers that play the DevTools side of a page: execution
// contexts of the vault's worlds, binding calls and the frame tree.
#pragma once

#include "pagescript/pageworld.h"
#include "support/ui.h"
#include "vault/sealed.h"
#include "vault/vault.h"

#include <filesystem>
#include <fstream>

namespace zt
{

class VaultTest : public PageTest
{
  protected:
    static void SetUpTestSuite()
    {
        PageTest::SetUpTestSuite();
        InitModule("vault");
    }

    void SetUp() override
    {
        EnsureUiThread();
        app::g_root = FreshDir("vault");
        PageTest::SetUp();
        // The tab area is shown and the tab active, as the UI would have it.
        ASSERT_EQ(Error("tab.layout", {{"x", 0}, {"y", 40}, {"width", 800}, {"height", 500}}), "");
        ASSERT_EQ(Error("tab.activate", {{"tabId", id_}}), "");
    }

    void TearDown() override
    {
        PageTest::TearDown();
        app::g_offers.clear();
    }

    void DevtoolsEvent(const std::string& name, const app::json& params, int view = 0)
    {
        control_.Call({{"op", "devtoolsEvent"}, {"view", view ? view : view_}, {"name", name}, {"params", params}});
    }

    void Context(const std::string& world, const app::json& id, const std::string& frame,
                 const std::string& origin = "", int view = 0)
    {
        DevtoolsEvent(
            "Runtime.executionContextCreated",
            {{"context", {{"id", id}, {"name", world}, {"origin", origin}, {"auxData", {{"frameId", frame}}}}}}, view);
    }

    void Bind(const std::string& binding, const app::json& context, const std::string& payload, int view = 0)
    {
        DevtoolsEvent("Runtime.bindingCalled",
                      {{"name", binding}, {"executionContextId", context}, {"payload", payload}}, view);
    }

    // The tab's top frame as the DevTools protocol reports it.
    void TopFrame(const std::string& frame)
    {
        control_.Call({{"op", "devtools"},
                       {"method", "Page.getFrameTree"},
                       {"result", {{"frameTree", {{"frame", {{"id", frame}}}}}}}});
    }

    static void Flag(const std::string& name, const std::string& value)
    {
        const auto file = app::g_root / "store" / ("s_" + name + ".dat");
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << value;
    }

    static app::Item Login(const std::string& id, const std::string& origin, const std::string& user,
                           const std::string& password, bool agent = false)
    {
        return VaultLogin(id, origin, user, password, agent);
    }
};

} // namespace zt
