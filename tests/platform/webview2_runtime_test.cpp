// The simulated runtime keeps the promises the program's tests rely on:
// completions and events never arrive inside the call that caused them,
// navigations run their documented sequence under one id, mapped folders
// serve pages, and everything is freed when the program lets go.
#include <WebView2.h>
#include <WebView2Control.h>

#include <gtest/gtest.h>

#include "core/com.h"
#include "support/pump.h"
#include "support/ui.h"

#include <fstream>
#include <string>
#include <vector>

namespace
{

using json = nlohmann::json;

HWND MakeParent()
{
    static ATOM atom = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"ZtWebView2Parent";
        return RegisterClassW(&wc);
    }();
    (void)atom;
    return CreateWindowExW(0, L"ZtWebView2Parent", L"parent", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

struct Runtime : ::testing::Test
{
    wv2::Control control;
    app::Ptr<ICoreWebView2Environment> env;
    app::Ptr<ICoreWebView2Controller> controller;
    app::Ptr<ICoreWebView2> view;
    HWND parent = nullptr;

    void SetUp() override
    {
        control.Call({{"op", "reset"}});
        parent = MakeParent();
        ASSERT_TRUE(parent);
    }
    void TearDown() override
    {
        if (controller)
            controller->Close();
        view.reset();
        controller.reset();
        env.reset();
        if (parent)
            DestroyWindow(parent);
        control.Idle();
    }

    void CreateEnvironment()
    {
        bool called = false;
        const auto folder = zt::FreshDir("wv2") / L"data";
        HRESULT hr = control.CreateEnvironment()(
            nullptr, folder.c_str(), nullptr,
            app::Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                [&](HRESULT result, ICoreWebView2Environment* e) {
                    called = true;
                    EXPECT_EQ(result, S_OK);
                    env = app::Ptr<ICoreWebView2Environment>::Share(e);
                    return S_OK;
                }));
        ASSERT_EQ(hr, S_OK);
        EXPECT_FALSE(called) << "completion ran inside the creating call";
        ASSERT_TRUE(zt::PumpUntil([&] { return called; }));
        ASSERT_TRUE(env);
        EXPECT_TRUE(std::filesystem::is_directory(folder));
    }

    void CreateView()
    {
        CreateEnvironment();
        bool called = false;
        ASSERT_EQ(env->CreateCoreWebView2Controller(
                      parent, app::Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                                  [&](HRESULT result, ICoreWebView2Controller* c) {
                                      called = true;
                                      EXPECT_EQ(result, S_OK);
                                      controller = app::Ptr<ICoreWebView2Controller>::Share(c);
                                      return S_OK;
                                  })),
                  S_OK);
        EXPECT_FALSE(called);
        ASSERT_TRUE(zt::PumpUntil([&] { return called; }));
        ASSERT_TRUE(controller);
        ASSERT_EQ(controller->get_CoreWebView2(view.put()), S_OK);
    }

    int ViewId()
    {
        const int id = control.ViewOf(parent);
        EXPECT_NE(id, 0) << control.Call({{"op", "views"}}).dump() << " parent " << reinterpret_cast<intptr_t>(parent);
        return id;
    }
};

TEST_F(Runtime, ControllerOwnsARealChildWindowOfItsParent)
{
    CreateView();
    json v = control.Call({{"op", "view"}, {"view", ViewId()}});
    HWND child = reinterpret_cast<HWND>(static_cast<intptr_t>(v["hwnd"].get<long long>()));
    ASSERT_TRUE(IsWindow(child));
    EXPECT_EQ(GetParent(child), parent);

    RECT r{10, 20, 110, 70};
    ASSERT_EQ(controller->put_Bounds(r), S_OK);
    RECT got{};
    GetWindowRect(child, &got);
    MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&got), 2);
    EXPECT_EQ(got.left, 10);
    EXPECT_EQ(got.bottom, 70);

    ASSERT_EQ(controller->put_IsVisible(FALSE), S_OK);
    EXPECT_FALSE(GetWindowLongW(child, GWL_STYLE) & WS_VISIBLE);

    HWND other = MakeParent();
    ASSERT_EQ(controller->put_ParentWindow(other), S_OK);
    EXPECT_EQ(GetParent(child), other);
    ASSERT_EQ(controller->put_ParentWindow(parent), S_OK);
    DestroyWindow(other);

    COREWEBVIEW2_COLOR half{128, 1, 2, 3};
    auto c2 = app::Try<ICoreWebView2Controller2>(controller);
    ASSERT_TRUE(c2);
    EXPECT_EQ(c2->put_DefaultBackgroundColor(half), E_INVALIDARG) << "only opaque or transparent colours";

    ASSERT_EQ(controller->Close(), S_OK);
    EXPECT_FALSE(IsWindow(child));
    BOOL visible = TRUE;
    EXPECT_EQ(controller->get_IsVisible(&visible), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
    EXPECT_EQ(view->Navigate(L"https://a.test/"), HRESULT_FROM_WIN32(ERROR_INVALID_STATE));
}

// The event log of one view: which event, with which navigation id.
struct Log
{
    std::vector<std::string> events;
    std::vector<UINT64> ids;
    bool inCall = false;
    bool early = false;
    void Add(const std::string& e, UINT64 id = 0)
    {
        early |= inCall;
        events.push_back(e);
        ids.push_back(id);
    }
};

void Watch(ICoreWebView2* view, Log& log, bool cancel = false)
{
    EventRegistrationToken t;
    view->add_NavigationStarting(app::Handler<ICoreWebView2NavigationStartingEventHandler>(
                                     [&log, cancel](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* a) {
                                         UINT64 id = 0;
                                         a->get_NavigationId(&id);
                                         log.Add("starting", id);
                                         if (cancel)
                                             a->put_Cancel(TRUE);
                                         return S_OK;
                                     }),
                                 &t);
    view->add_SourceChanged(app::Handler<ICoreWebView2SourceChangedEventHandler>(
                                [&log](ICoreWebView2*, ICoreWebView2SourceChangedEventArgs* a) {
                                    BOOL isNew = FALSE;
                                    a->get_IsNewDocument(&isNew);
                                    log.Add(isNew ? "source" : "source-same");
                                    return S_OK;
                                }),
                            &t);
    view->add_ContentLoading(app::Handler<ICoreWebView2ContentLoadingEventHandler>(
                                 [&log](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs* a) {
                                     UINT64 id = 0;
                                     a->get_NavigationId(&id);
                                     log.Add("loading", id);
                                     return S_OK;
                                 }),
                             &t);
    view->add_HistoryChanged(
        app::Handler<ICoreWebView2HistoryChangedEventHandler>([&log](ICoreWebView2*, IUnknown*) {
            log.Add("history");
            return S_OK;
        }),
        &t);
    view->add_DocumentTitleChanged(
        app::Handler<ICoreWebView2DocumentTitleChangedEventHandler>([&log](ICoreWebView2*, IUnknown*) {
            log.Add("title");
            return S_OK;
        }),
        &t);
    view->add_NavigationCompleted(app::Handler<ICoreWebView2NavigationCompletedEventHandler>(
                                      [&log](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* a) {
                                          UINT64 id = 0;
                                          BOOL ok = FALSE;
                                          COREWEBVIEW2_WEB_ERROR_STATUS st{};
                                          a->get_NavigationId(&id);
                                          a->get_IsSuccess(&ok);
                                          a->get_WebErrorStatus(&st);
                                          log.Add(ok ? "completed" : "failed:" + std::to_string(st), id);
                                          return S_OK;
                                      }),
                                  &t);
}

std::wstring Take(LPWSTR s)
{
    std::wstring out = s ? s : L"";
    CoTaskMemFree(s);
    return out;
}

TEST_F(Runtime, MappedHostServesItsFolderWithTheFullSequence)
{
    CreateView();
    const auto folder = zt::FreshDir("site");
    std::ofstream(folder / "index.html") << "<html><head><title> Start\n page </title></head></html>";
    auto v3 = app::Try<ICoreWebView2_3>(view);
    ASSERT_TRUE(v3);
    ASSERT_EQ(v3->SetVirtualHostNameToFolderMapping(L"app.invalid", folder.c_str(),
                                                    COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY),
              S_OK);
    Log log;
    Watch(view.get(), log);
    log.inCall = true;
    ASSERT_EQ(view->Navigate(L"https://app.invalid/index.html"), S_OK);
    log.inCall = false;
    EXPECT_TRUE(log.events.empty()) << "events ran inside Navigate";
    ASSERT_TRUE(control.Idle());
    const std::vector<std::string> want = {"starting", "source", "loading", "history", "title", "completed"};
    EXPECT_EQ(log.events, want);
    EXPECT_FALSE(log.early);
    const UINT64 id = log.ids[0];
    EXPECT_NE(id, 0u);
    EXPECT_EQ(log.ids[2], id);
    EXPECT_EQ(log.ids[5], id);
    LPWSTR title = nullptr;
    view->get_DocumentTitle(&title);
    EXPECT_EQ(Take(title), L"Start page");
    LPWSTR source = nullptr;
    view->get_Source(&source);
    EXPECT_EQ(Take(source), L"https://app.invalid/index.html");

    // A missing file fails the navigation (the built-in error page commits).
    log.events.clear();
    ASSERT_EQ(view->Navigate(L"https://APP.invalid/missing.html"), S_OK);
    ASSERT_TRUE(control.Idle());
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(log.events.back().rfind("failed:", 0), 0u) << log.events.back();

    BOOL back = FALSE;
    view->get_CanGoBack(&back);
    EXPECT_TRUE(back);
}

TEST_F(Runtime, CancelledNavigationCompletesAsFailedAndKeepsThePage)
{
    CreateView();
    Log log;
    Watch(view.get(), log, true);
    ASSERT_EQ(view->Navigate(L"https://a.test/"), S_OK);
    ASSERT_TRUE(control.Idle());
    const std::vector<std::string> want = {"starting",
                                           "failed:" + std::to_string(COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)};
    EXPECT_EQ(log.events, want);
    EXPECT_EQ(log.ids[0], log.ids[1]);
    LPWSTR source = nullptr;
    view->get_Source(&source);
    EXPECT_EQ(Take(source), L"about:blank");
}

TEST_F(Runtime, NewerNavigationEndsTheOlderOneWithItsOwnId)
{
    CreateView();
    Log log;
    Watch(view.get(), log);
    ASSERT_EQ(view->Navigate(L"https://a.test/one"), S_OK);
    ASSERT_EQ(view->Navigate(L"https://a.test/two"), S_OK);
    ASSERT_TRUE(control.Idle());
    // Both start; the first ends failed under its id, the second completes.
    ASSERT_GE(log.events.size(), 3u);
    EXPECT_EQ(log.events[0], "starting");
    EXPECT_EQ(log.events[1], "starting");
    const UINT64 first = log.ids[0], second = log.ids[1];
    EXPECT_NE(first, second);
    int failedFirst = 0, completedSecond = 0;
    for (size_t i = 0; i < log.events.size(); ++i)
    {
        failedFirst += log.events[i].rfind("failed", 0) == 0 && log.ids[i] == first;
        completedSecond += log.events[i] == "completed" && log.ids[i] == second;
        EXPECT_FALSE(log.events[i] == "completed" && log.ids[i] == first);
    }
    EXPECT_EQ(failedFirst, 1);
    EXPECT_EQ(completedSecond, 1);
}

TEST_F(Runtime, ScriptsAnswerNullUnlessAResponderMatches)
{
    CreateView();
    control.Call({{"op", "script"}, {"match", "1+1"}, {"result", 2}});
    std::vector<std::wstring> answers;
    bool inCall = true;
    bool early = false;
    for (const wchar_t* s : {L"1+1", L"document.title"})
        ASSERT_EQ(view->ExecuteScript(s, app::Handler<ICoreWebView2ExecuteScriptCompletedHandler>(
                                             [&](HRESULT hr, LPCWSTR result) {
                                                 early |= inCall;
                                                 EXPECT_EQ(hr, S_OK);
                                                 answers.push_back(result ? result : L"<null>");
                                                 return S_OK;
                                             })),
                  S_OK);
    inCall = false;
    ASSERT_TRUE(control.Idle());
    EXPECT_FALSE(early);
    EXPECT_EQ(answers, (std::vector<std::wstring>{L"2", L"null"}));
    json v = control.Call({{"op", "view"}, {"view", ViewId()}});
    EXPECT_EQ(v["scripts"], json({"1+1", "document.title"}));
}

TEST_F(Runtime, EverythingIsFreedWhenTheProgramLetsGo)
{
    control.Idle();
    const long before = control.Call({{"op", "live"}})["live"].get<long>();
    CreateView();
    Log log;
    Watch(view.get(), log);
    app::Ptr<ICoreWebView2Settings> settings;
    ASSERT_EQ(view->get_Settings(settings.put()), S_OK);
    settings->put_IsScriptEnabled(TRUE);
    view->Navigate(L"https://a.test/");
    view->ExecuteScript(L"x", app::Handler<ICoreWebView2ExecuteScriptCompletedHandler>([](HRESULT, LPCWSTR) {
                            return S_OK;
                        }));
    control.Idle();
    settings.reset();
    view.reset();
    controller.reset();  // the last reference closes the view
    env.reset();
    control.Idle();
    json live = control.Call({{"op", "live"}});
    EXPECT_EQ(live["live"].get<long>(), before) << live.dump();
}

}  // namespace
