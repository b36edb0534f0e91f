// The driver protocol from the driver's side: the runtime of this very
// process connects to the test's listener, reports what the program does, and
// plays the page and the UI on request.
#include <WebView2.h>

#include <gtest/gtest.h>

#include "core/com.h"
#include "support/driver.h"
#include "support/pump.h"

#include <filesystem>
#include <string>
#include <vector>

namespace
{

using json = nlohmann::json;

// The loader is opened by its full path in the test executable's own folder, so the usual search
// order cannot pick another copy. Each call takes one more reference on the module and gives none
// back here, so entry points fetched from it stay valid while the process runs.
HMODULE Runtime()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const auto dll = std::filesystem::path(path).parent_path() / L"WebView2Loader.dll";
    return LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// The result of RegisterClassW is ignored: on a repeated call it fails because the class exists,
// and the first registration still serves CreateWindowExW. The window is created without
// WS_VISIBLE and is not shown.
HWND MakeParent()
{
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZtDriverParent";
    RegisterClassW(&wc);
    return CreateWindowExW(0, L"ZtDriverParent", L"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

// Runs first: the runtime tries to connect only until it has succeeded once.
TEST(WebView2Driver, EnvironmentFailsWhenTheDriverIsNotListening)
{
    // The address is copied out of a driver that lives only inside the inner block. Once the block
    // ends its destructor has run, so the string still names an endpoint but its listener is gone,
    // which is the state this test needs.
    std::string address;
    {
        zt::Driver gone;
        address = gone.Address();
    }
    SetEnvironmentVariableA("ZELT_WEBVIEW2_DRIVER", address.c_str());
    auto create = reinterpret_cast<decltype(&CreateCoreWebView2EnvironmentWithOptions)>(
        reinterpret_cast<void*>(GetProcAddress(Runtime(), "CreateCoreWebView2EnvironmentWithOptions")));
    ASSERT_TRUE(create);
    bool called = false;
    HRESULT result = S_OK;
    // The creating call itself has to succeed; the lost connection is reported later, through the
    // handler, as a failed HRESULT with a null environment. result starts as S_OK, so the FAILED
    // check can pass only if the handler really stored a failure.
    ASSERT_EQ(create(nullptr, std::filesystem::temp_directory_path().c_str(), nullptr,
                     app::Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                         [&](HRESULT hr, ICoreWebView2Environment* e)
                         {
                             called = true;
                             result = hr;
                             EXPECT_EQ(e, nullptr);
                             return S_OK;
                         })),
              S_OK);
    ASSERT_TRUE(zt::PumpUntil([&] { return called; }));
    EXPECT_TRUE(FAILED(result));
    // A null value removes the variable from the process, so that later tests do not inherit the
    // dead address.
    SetEnvironmentVariableA("ZELT_WEBVIEW2_DRIVER", nullptr);
}

TEST(WebView2Driver, PlaysTheUiOfTheProgramsView)
{
    zt::Driver d;
    // This has to come before create, because the environment asked for below completes only with
    // a driver to connect to.
    d.Export();
    auto create = reinterpret_cast<decltype(&CreateCoreWebView2EnvironmentWithOptions)>(
        reinterpret_cast<void*>(GetProcAddress(Runtime(), "CreateCoreWebView2EnvironmentWithOptions")));
    ASSERT_TRUE(create);

    app::Ptr<ICoreWebView2Environment> env;
    ASSERT_EQ(create(nullptr, std::filesystem::temp_directory_path().c_str(), nullptr,
                     app::Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
                         [&](HRESULT, ICoreWebView2Environment* e)
                         {
                             // The pointer handed to the handler is borrowed for the duration of
                             // the call. A share of it is kept because the rest of the test works
                             // with the environment after the handler has returned.
                             env = app::Ptr<ICoreWebView2Environment>::Share(e);
                             return S_OK;
                         })),
              S_OK);
    // The order is create, Accept, then pump for the environment. The runtime lives in this
    // process, so the pid it reports is the test's own.
    ASSERT_TRUE(d.Accept());
    EXPECT_EQ(d.Pid(), static_cast<int>(GetCurrentProcessId()));
    ASSERT_TRUE(zt::PumpUntil([&] { return bool(env); }));

    HWND parent = MakeParent();
    app::Ptr<ICoreWebView2Controller> controller;
    env->CreateCoreWebView2Controller(parent, app::Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                                                  [&](HRESULT, ICoreWebView2Controller* c)
                                                  {
                                                      controller = app::Ptr<ICoreWebView2Controller>::Share(c);
                                                      return S_OK;
                                                  }));
    // The event carries the number under which the driver addresses this view in each later
    // request. It may be here before the controller's handler has run, so the controller is pumped
    // for separately below.
    auto created = d.WaitEvent("viewCreated");
    ASSERT_TRUE(created);
    const int view = (*created)["view"].get<int>();
    // The window handle travels as a JSON integer, so both sides are compared as long long; going
    // through intptr_t keeps the full width of the handle.
    EXPECT_EQ((*created)["parent"].get<long long>(), static_cast<long long>(reinterpret_cast<intptr_t>(parent)));
    EXPECT_FALSE((*created)["inPrivate"].get<bool>());
    ASSERT_TRUE(zt::PumpUntil([&] { return bool(controller); }));
    app::Ptr<ICoreWebView2> web;
    controller->get_CoreWebView2(web.put());

    // The program's handler answers the UI's message by posting one back.
    std::wstring source, text;
    EventRegistrationToken t;
    // This handler stays registered for the rest of the test, so it also answers the burst of 300
    // and meets the JSON message. When TryGetWebMessageAsString fails, as it does for JSON, text
    // keeps its old value and nothing is posted back. The strings it receives are its own to
    // release with CoTaskMemFree.
    web->add_WebMessageReceived(app::Handler<ICoreWebView2WebMessageReceivedEventHandler>(
                                    [&](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* a)
                                    {
                                        LPWSTR s = nullptr, m = nullptr;
                                        a->get_Source(&s);
                                        source = s;
                                        CoTaskMemFree(s);
                                        if (SUCCEEDED(a->TryGetWebMessageAsString(&m)))
                                        {
                                            text = m;
                                            CoTaskMemFree(m);
                                            sender->PostWebMessageAsString((L"echo " + text).c_str());
                                        }
                                        return S_OK;
                                    }),
                                &t);
    // The reply comes back after the program's handler has run, which is why source and text can
    // be checked at once. The echo is a separate event and has to be waited for.
    json r =
        d.Call({{"op", "webMessage"}, {"view", view}, {"source", "https://ui.invalid/index.html"}, {"text", "hi"}});
    EXPECT_EQ(source, L"https://ui.invalid/index.html");
    EXPECT_EQ(text, L"hi");
    auto echoed = d.WaitEvent("message");
    ASSERT_TRUE(echoed);
    EXPECT_EQ((*echoed)["text"], "echo hi");
    EXPECT_EQ((*echoed)["view"], view);

    // Many requests under way at once, one of them a text far longer than
    // what one read takes: each is answered, in order, and the program's
    // answers arrive in the same order.
    std::vector<int> posted;
    // This makes 3,145,745 characters. The length is odd, so it does not divide evenly into reads
    // of an even size and the last piece is a partial one.
    const std::string longText(3 * 1024 * 1024 + 17, 'x');
    for (int i = 0; i < 300; ++i)
        posted.push_back(d.Post({{"op", "webMessage"},
                                 {"view", view},
                                 {"source", "https://ui.invalid/"},
                                 {"text", i == 150 ? longText : std::to_string(i)}}));
    // Post returned a sequence number without waiting; Await fetches the reply that belongs to it.
    // Asking in the order of posting checks each of the 300 replies.
    for (int seq : posted)
        EXPECT_TRUE(d.Await(seq)["ok"].get<bool>());
    // Replies and echoes are separate traffic: having the 300 replies does not yet mean having the
    // 300 echoes. After this round trip TakeEvents can collect them without waiting.
    d.Call({{"op", "sync"}});
    std::vector<json> echoes;
    // Taking the events also empties the driver's list, as the second TakeEvents below confirms.
    // Entry 0 must read "echo 0", entry 150 carries the long text and entry 299 reads "echo 299".
    for (json& e : d.TakeEvents())
        if (e["event"] == "message")
            echoes.push_back(std::move(e));
    ASSERT_EQ(echoes.size(), 300u);
    for (int i = 0; i < 300; ++i)
        EXPECT_EQ(echoes[static_cast<size_t>(i)]["text"], "echo " + (i == 150 ? longText : std::to_string(i)));
    EXPECT_TRUE(d.TakeEvents().empty());

    // A JSON message is no string to the program.
    text.clear();
    // Before it was cleared, text still held "299" from the burst. Now an empty string proves that
    // the handler got no string out of this message.
    d.Call({{"op", "webMessage"}, {"view", view}, {"source", "https://ui.invalid/"}, {"json", {{"a", 1}}}});
    EXPECT_TRUE(text.empty());

    web->Navigate(L"https://a.test/page");
    auto nav = d.WaitEvent("navigate");
    ASSERT_TRUE(nav);
    EXPECT_EQ((*nav)["uri"], "https://a.test/page");
    // The navigate event tells only that the navigation was asked for. Letting the runtime go idle
    // first means the list below shows the address the view has arrived at.
    d.Call({{"op", "idle"}});
    json views = d.Call({{"op", "views"}})["views"];
    // Without this flag a list that lacks the view would pass, because the checks inside the loop
    // would simply not run.
    bool listed = false;
    for (auto& v : views)
        if (v["view"] == view)
        {
            listed = true;
            EXPECT_EQ(v["uri"], "https://a.test/page");
            EXPECT_FALSE(v["closed"].get<bool>());
        }
    EXPECT_TRUE(listed);

    // An event with arguments: what the handler set comes back.
    web->add_PermissionRequested(app::Handler<ICoreWebView2PermissionRequestedEventHandler>(
                                     [](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* a)
                                     {
                                         a->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                                         return S_OK;
                                     }),
                                 &t);
    json fired = d.Call({{"op", "fire"}, {"view", view}, {"event", "PermissionRequested"}, {"args", {{"kind", 2}}}});
    EXPECT_EQ(fired["result"]["state"], COREWEBVIEW2_PERMISSION_STATE_DENY);
    // Raw hands back the reply as it is, so a refused request can be examined; here an event name
    // the runtime does not know must give ok false.
    EXPECT_FALSE(d.Raw({{"op", "fire"}, {"view", view}, {"event", "NoSuchEvent"}})["ok"].get<bool>());
    d.Call({{"op", "sync"}});

    // Close raises viewClosed while the program still holds its references. These are dropped
    // next, and the parent window goes last, after the view that was its child.
    controller->Close();
    auto closed = d.WaitEvent("viewClosed");
    ASSERT_TRUE(closed);
    EXPECT_EQ((*closed)["view"], view);
    web.reset();
    controller.reset();
    env.reset();
    DestroyWindow(parent);
}
// The driver plays the UI of a program running in another process.
TEST(WebView2Driver, DrivesTheRuntimeOfAnotherProcess)
{
    zt::Driver d;
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    const auto host = std::filesystem::path(path).parent_path() / L"wv2host.exe";
    // The path is quoted because it may contain spaces. The string is not const since
    // CreateProcessW may write into the command line it is given.
    std::wstring cmd = L"\"" + host.wstring() + L"\" https://start.test/";
    // A child gets a copy of the environment at the moment it is created, so the variable is set
    // just before and removed right after. The removal comes ahead of the ASSERT, so a failed
    // start leaves nothing behind for other tests.
    SetEnvironmentVariableA("ZELT_WEBVIEW2_DRIVER", d.Address().c_str());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const BOOL started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableA("ZELT_WEBVIEW2_DRIVER", nullptr);
    ASSERT_TRUE(started);
    // Only the process handle is needed from here on: it serves the wait and the exit code, and
    // while it is open the process id cannot be given to another process.
    CloseHandle(pi.hThread);

    ASSERT_TRUE(d.Accept());
    EXPECT_EQ(d.Pid(), static_cast<int>(pi.dwProcessId));
    auto created = d.WaitEvent("viewCreated");
    ASSERT_TRUE(created);
    const int view = (*created)["view"].get<int>();
    // The predicate form looks for an event by its contents. value() with a default yields an
    // empty string for an event without that key, where plain access on a const object would need
    // the key to exist.
    auto done = d.WaitEvent([](const json& e) { return e.value("event", std::string()) == "navigationCompleted"; });
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["uri"], "https://start.test/");
    EXPECT_TRUE((*done)["ok"].get<bool>());

    d.Call({{"op", "webMessage"}, {"view", view}, {"source", "https://start.test/"}, {"text", "ping"}});
    auto pong = d.WaitEvent("message");
    ASSERT_TRUE(pong);
    EXPECT_EQ((*pong)["text"], "pong");

    d.Call({{"op", "webMessage"}, {"view", view}, {"text", "quit"}});
    // The process must end by itself within 20 seconds of being told to quit. Its exit code of 7
    // differs from the usual 0, so an ordinary exit by another path does not pass for the answer
    // to "quit".
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    EXPECT_EQ(code, 7u);
}

} // namespace
