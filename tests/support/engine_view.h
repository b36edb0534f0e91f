// Views of the WebView2 stand-in in engine mode, for tests that drive real
// pages: the program (a test of tests/engine/) runs under the engine
// launcher, which sets ZELT_WEBVIEW2_ENGINE; every environment the runtime
// makes is then backed by the engine. An EngineView makes one view, keeps a
// line for every navigation event it raises, and waits for navigations,
// scripts and DevTools answers while pumping this thread's messages.
//
//   zt::EngineEnvironment env("profile-a");
//   zt::EngineView page(env);
//   auto done = page.Navigate(server.Url("/page"));  // waits for NavigationCompleted
//   EXPECT_EQ(page.Script("document.title"), "\"Title\"");
#pragma once

#include <WebView2.h>

#include "core/com.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zt
{

// True when this program runs under the engine launcher. Engine tests
// assert it: without the engine they fail, never skip.
bool EngineMode();

// One environment with a user data folder of its own (one engine profile).
class EngineEnvironment
{
  public:
    explicit EngineEnvironment(const std::string& tag);
    ICoreWebView2Environment* get() const { return env_.get(); }
    explicit operator bool() const { return static_cast<bool>(env_); }
    HRESULT created() const { return hr_; }

  private:
    app::Ptr<ICoreWebView2Environment> env_;
    HRESULT hr_ = E_PENDING;
};

// The outcome of one navigation, as NavigationCompleted reported it.
struct NavigationEnd
{
    bool done = false;
    bool ok = false;
    int http = 0;
    COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    UINT64 id = 0;
};

class EngineView
{
  public:
    // A view in its own parent window; `inPrivate` asks for a private view.
    explicit EngineView(const EngineEnvironment& env, bool inPrivate = false);
    ~EngineView();
    EngineView(const EngineView&) = delete;
    EngineView& operator=(const EngineView&) = delete;

    explicit operator bool() const { return static_cast<bool>(view); }

    // Every navigation event raised so far, one line each, for example
    // "NavigationStarting 3 http://a.test/ user=0 redirected=0",
    // "SourceChanged new=1", "ContentLoading 3 error=0", "HistoryChanged",
    // "DocumentTitleChanged Title", "DOMContentLoaded",
    // "NavigationCompleted 3 ok=1 status=200 error=0".
    std::vector<std::string> events;
    // The id of the newest NavigationStarting.
    UINT64 lastStarting = 0;

    // Cancels NavigationStarting for addresses containing any of these.
    std::vector<std::string> cancelContaining;

    // Navigates and waits for the NavigationCompleted of that navigation.
    NavigationEnd Navigate(const std::string& uri);
    // Waits for the next NavigationCompleted from now (one the page starts).
    NavigationEnd NextCompleted(const std::function<void()>& start);
    // Runs a script and waits for its answer: the result's JSON text
    // ("<failed 0x...>" when the call failed).
    std::string Script(const std::string& script);
    // Adds a document-created script and waits until the runtime took it:
    // its id, empty when the call failed.
    std::string AddDocumentScript(const std::string& script);
    // A DevTools call and its answer: the HRESULT and the JSON text.
    std::pair<HRESULT, std::string> DevTools(const std::string& method, const std::string& params = "{}");

    std::string Source();
    std::string Title();
    // The events recorded since `from`, from the first NavigationStarting.
    std::vector<std::string> EventsSince(size_t from) const;

    app::Ptr<ICoreWebView2Controller> controller;
    app::Ptr<ICoreWebView2> view;
    HWND parent = nullptr;

  private:
    void Watch();
    std::vector<NavigationEnd> completed_;
};

// A DevTools call on any view and its answer: the HRESULT and the JSON text.
std::pair<HRESULT, std::string> DevToolsCall(ICoreWebView2* view, const std::string& method,
                                             const std::string& params = "{}");
// A click of the user's at (x, y) of the view's page: real input of the
// engine's (Input.dispatchMouseEvent, pressed and released), which the page
// and the engine take as a user gesture; false when the engine refused it.
bool RealClick(ICoreWebView2* view, int x, int y);

std::string Narrow(const wchar_t* wide);
std::wstring WideOf(const std::string& utf8);

// Checks that the run has the engine and that `env` connected to it, then
// makes a view's engine page in `page`: what every engine test does first.
::testing::AssertionResult NewEnginePage(EngineEnvironment& env, std::unique_ptr<EngineView>& page);

} // namespace zt
