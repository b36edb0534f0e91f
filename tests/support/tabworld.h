// A browser world for tab tests: the stand-in WebView2 runtime's environment
// handed to the window shell, real browser windows with their UI views, and
// bridge requests answered through the tab engine's commands.
#pragma once

#include "core/app.h"
#include "support/bridge.h"

#include <WebView2Control.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct ICoreWebView2Environment;

namespace zt
{

// Creates the process's WebView2 environment from "WebView2Loader.dll" beside
// the test once (its user data under a fresh folder), initialises the window
// shell, the tab engine's and the tab features' modules, and hands the
// environment to the shell.
ICoreWebView2Environment* EnsureBrowser();

// Opens a browser window and waits until its UI view exists; returns its id.
int OpenBrowserWindow();
// Closes every window and drops the quit message the last one posts.
void CloseBrowserWindows();

// Runs the tab engine's timer `id` now, as if it had fired; false when no
// such timer is armed (spent, cancelled or never issued).
bool FireTabTimer(std::uint64_t id);
// The id of the tab engine's newest armed timer, 0 when none is armed.
std::uint64_t NewestTabTimer();

// "tab.create" from `window`; the new tab's id, or "" with the failure in `error`.
std::string CreateTab(int window, const app::json& args = app::json::object(), std::string* error = nullptr);

// A fixture with one browser window whose events are recorded; every window
// is closed after each test.
class BrowserTest : public ::testing::Test
{
  protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // "" when the command from `from` (the fixture's window when 0)
    // succeeded, otherwise its failure text.
    std::string Error(const std::string& cmd, const app::json& args, int from = 0);
    // Data of the recorded events of that name, in order.
    std::vector<app::json> Events(const std::string& name) const;
    // Records the events of these windows from now on.
    void Watch(std::vector<int> windows);

    int win_ = 0;
    std::unique_ptr<EventLog> events_;
};

// The same with one tab made in the window, its view known to the runtime's
// control channel, whose responders and journal start empty for each test.
class OneTabTest : public BrowserTest
{
  protected:
    void SetUp() override;
    void TearDown() override;

    wv2::Control control_;
    std::string id_;
    int view_ = 0;
};

} // namespace zt
