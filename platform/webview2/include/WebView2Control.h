// Control API of the simulated WebView2 runtime, for tests in the same
// process as the program's code. The runtime DLL and the test each link their
// own C++ runtime, so only C types and COM interfaces cross: requests and
// replies are the JSON texts of the driver protocol (PROTOCOL.md) without
// "seq", and the reply text is freed with CoTaskMemFree.
//
//   wv2::Control c;                                   // binds the DLL beside the test
//   auto views = c.Call({{"op", "views"}});
//   c.Call({{"op", "fire"}, {"view", 1}, {"event", "PermissionRequested"},
//           {"args", {{"uri", "https://a.test/"}, {"kind", 3}}}});
//   c.Idle();                                          // every posted task has run
#pragma once

#include <WebView2.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>
#include <string>

extern "C"
{
    // Runs one control request (UTF-8 JSON) and returns the reply (UTF-8
    // JSON, never null unless memory ran out), to be freed with CoTaskMemFree.
    typedef char*(STDAPICALLTYPE* ZeltWebView2ControlFn)(const char* request);
    // The view (ICoreWebView2 and its versions) or controller
    // (ICoreWebView2Controller and its versions) of view `view`, numbered
    // from 1 in creation order, with a reference for the caller.
    typedef HRESULT(STDAPICALLTYPE* ZeltWebView2ObjectFn)(int view, REFIID iid, void** object);
}

namespace wv2
{

using json = nlohmann::json;

class Control
{
  public:
    // Binds the runtime DLL loaded from the executable's folder (the one the
    // program's code loads too: one module, one state).
    Control()
    {
        wchar_t path[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        std::wstring dir(path);
        dir = dir.substr(0, dir.find_last_of(L"\\/") + 1);
        module_ = LoadLibraryExW((dir + L"WebView2Loader.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (!module_)
            throw std::runtime_error("WebView2Loader.dll not found beside the executable");
        control_ = reinterpret_cast<ZeltWebView2ControlFn>(
            reinterpret_cast<void*>(GetProcAddress(module_, "ZeltWebView2Control")));
        object_ = reinterpret_cast<ZeltWebView2ObjectFn>(
            reinterpret_cast<void*>(GetProcAddress(module_, "ZeltWebView2Object")));
        create_ = reinterpret_cast<decltype(&CreateCoreWebView2EnvironmentWithOptions)>(
            reinterpret_cast<void*>(GetProcAddress(module_, "CreateCoreWebView2EnvironmentWithOptions")));
        if (!control_ || !object_ || !create_)
            throw std::runtime_error("WebView2Loader.dll lacks the control exports");
    }
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // The reply's text to a request already written out, for CoTaskMemFree;
    // never null. For a caller that watches what its process frees: its own
    // copies of the request and the reply stay outside what it watches.
    char* Send(const std::string& request) const
    {
        char* text = control_(request.c_str());
        if (!text)
            throw std::runtime_error("control reply missing");
        return text;
    }
    // The raw reply, {"ok":true,...} or {"ok":false,"error":"..."}.
    json Raw(const json& request) const
    {
        char* text = Send(request.dump());
        json reply = json::parse(text, nullptr, false);
        CoTaskMemFree(text);
        return reply;
    }
    // The reply; throws std::runtime_error with the error text when not ok.
    json Call(const json& request) const
    {
        json reply = Raw(request);
        if (!reply.value("ok", false))
            throw std::runtime_error("control " + request.value("op", std::string()) + ": " +
                                     reply.value("error", std::string("?")));
        return reply;
    }

    // Dispatches this thread's messages until every task the runtime posted
    // has run (also what those tasks posted in turn), or `limit` passes.
    bool Idle(std::chrono::milliseconds limit = std::chrono::seconds(10)) const
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;)
        {
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            {
                TranslateMessage(&msg);
                DispatchMessageW(&msg);
            }
            if (Call({{"op", "pending"}})["pending"].get<long long>() == 0)
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            Sleep(1);
        }
    }

    // Interface `I` of view `view`, or null.
    template <typename I> I* Object(int view) const
    {
        void* p = nullptr;
        if (FAILED(object_(view, __uuidof(I), &p)))
            return nullptr;
        return static_cast<I*>(p);
    }

    // The loader entry of the same DLL.
    decltype(&CreateCoreWebView2EnvironmentWithOptions) CreateEnvironment() const { return create_; }

    // The number of the newest view whose parent window is `parent`, or 0.
    int ViewOf(HWND parent) const
    {
        int found = 0;
        const json reply = Call({{"op", "views"}});
        for (auto& v : reply["views"])
            if (v["parent"].get<long long>() == static_cast<long long>(reinterpret_cast<intptr_t>(parent)))
                found = v["view"].get<int>();
        return found;
    }
    int LastView() const
    {
        auto views = Call({{"op", "views"}})["views"];
        return views.empty() ? 0 : views.back()["view"].get<int>();
    }

  private:
    HMODULE module_ = nullptr; // stays loaded for the process
    ZeltWebView2ControlFn control_ = nullptr;
    ZeltWebView2ObjectFn object_ = nullptr;
    decltype(&CreateCoreWebView2EnvironmentWithOptions) create_ = nullptr;
};

} // namespace wv2
