// A 64 MiB download from a loopback server on a real page, end to end
// through the program, against the engine downloading the same file with no
// handler of a view attached, in one run (runs under the engine launcher:
// scripts/bench engine_download_bench [rounds]):
//   - the program: a tab navigates to the file, its "download.ask" is
//     accepted with "download.decide", until "download.state" says done and
//     the whole file lies in the Downloads folder;
//   - the engine: a view of an environment of its own, with no download
//     handler, whose page gets Browser.setDownloadBehavior and navigates to
//     the same file (Page.navigate) until Browser.downloadProgress says
//     completed.
// Prints the ratio (program / engine) and the medians behind it.
#include "engine_bench.h"

#include "core/com.h"
#include "files/filetools.h"
#include "support/bridge.h"
#include "support/engine_view.h"
#include "support/engineworld.h"
#include "support/pump.h"
#include "support/tabworld.h"
#include "tabfeatures/downloads.h"

#include <WebView2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

namespace fs = std::filesystem;
using app::json;
using zb::Clock;
using zb::Median;
using zb::Ms;

constexpr std::size_t kFileBytes = 64u << 20;
constexpr auto kLimit = std::chrono::seconds(120);

std::uintmax_t SizeOf(const fs::path& path)
{
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

// The engine's own name of a Windows path (Wine's Z: drive mapping).
std::string UnixPath(const std::wstring& path)
{
    using Convert = char*(CDECL*)(LPCWSTR);
    const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* unix = convert ? convert(path.c_str()) : nullptr;
    if (!unix)
        return "";
    std::string out = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

// The engine downloading by itself into `folder`: the page of `view` (no
// download handler attached) told where to save, with the engine's progress
// events on the view's own DevTools session.
class DirectDownloads
{
  public:
    bool Start(zt::EngineView& view, const fs::path& folder)
    {
        view_ = &view;
        const auto [infoHr, info] = view.DevTools("Target.getTargetInfo");
        const std::string context =
            SUCCEEDED(infoHr) ? json::parse(info, nullptr, false)["targetInfo"].value("browserContextId", "") : "";
        const std::string unix = UnixPath(folder.wstring());
        if (context.empty() || unix.empty())
            return false;
        if (FAILED(view.view->GetDevToolsProtocolEventReceiver(L"Browser.downloadProgress", receiver_.put())))
            return false;
        EventRegistrationToken token{};
        auto completed = completed_;
        receiver_->add_DevToolsProtocolEventReceived(
            app::Handler<ICoreWebView2DevToolsProtocolEventReceivedEventHandler>(
                [completed](ICoreWebView2*, ICoreWebView2DevToolsProtocolEventReceivedEventArgs* args)
                {
                    LPWSTR text = nullptr;
                    if (SUCCEEDED(args->get_ParameterObjectAsJson(&text)) && text)
                    {
                        const json params = json::parse(app::U(text), nullptr, false);
                        if (params.is_object() && params.value("state", "") == "completed")
                            ++*completed;
                        CoTaskMemFree(text);
                    }
                    return S_OK;
                }),
            &token);
        const std::string behavior = json{
            {"behavior", "allowAndName"},
            {"browserContextId", context},
            {"downloadPath", unix},
            {"eventsEnabled", true}}.dump();
        return SUCCEEDED(view.DevTools("Browser.setDownloadBehavior", behavior).first);
    }

    // Milliseconds from Page.navigate to the completed download; negative
    // when it failed.
    double Download(const std::string& url)
    {
        const int before = *completed_;
        const auto start = Clock::now();
        if (FAILED(view_->DevTools("Page.navigate", json{{"url", url}}.dump()).first))
            return -1;
        if (!zt::PumpUntil([&] { return *completed_ > before; }, kLimit))
            return -1;
        return Ms(start);
    }

  private:
    zt::EngineView* view_ = nullptr;
    app::Ptr<ICoreWebView2DevToolsProtocolEventReceiver> receiver_;
    std::shared_ptr<int> completed_ = std::make_shared<int>(0);
};

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const int rounds = argc > 1 ? std::max(1, _wtoi(argv[1])) : 5;
    if (!zb::EngineReady())
        return 1;
    const std::string body(kFileBytes, 'z');
    const std::string tag = app::RandomHex(4);
    // Each round's file has a name of its own, so no round finds the last one's file.
    zt::Site site({{"/file", [&](const zt::HttpRequest& request)
                    {
                        const auto q = request.target.find("?n=");
                        const std::string n = q == std::string::npos ? "0" : request.target.substr(q + 3);
                        zt::HttpResponse r;
                        r.headers = {{"Content-Type", "application/octet-stream"},
                                     {"Cache-Control", "no-store"},
                                     {"Content-Disposition", "attachment; filename=\"big-" + tag + "-" + n + ".bin\""}};
                        r.body = body;
                        return r;
                    }}});

    if (!zt::EnsureBrowser())
    {
        std::printf("no WebView2 environment\n");
        return 1;
    }
    const int win = zt::OpenBrowserWindow();
    zt::EventLog events({win});
    const std::string tab = zt::CreateTab(win);
    zt::EngineEnvironment directEnv("download-bench");
    zt::EngineView directView(directEnv);
    const fs::path staging = fs::temp_directory_path() / ("zelt-download-bench-" + tag);
    fs::create_directories(staging);
    DirectDownloads direct;
    if (tab.empty() || !directView || !direct.Start(directView, staging))
    {
        std::printf("cannot set up the tab and the engine's own page\n");
        return 1;
    }
    const fs::path downloads = app::tb::DownloadsFolder();
    const auto event = [&](const std::string& name, const std::function<bool(const json&)>& match)
    {
        for (const auto& [w, e] : events.events)
            if (e.value("event", "") == name && match(e["data"]))
                return e["data"];
        return json();
    };

    std::vector<double> programMs, engineMs;
    for (int i = 0; i < rounds; ++i)
    {
        const std::string name = "big-" + tag + "-p" + std::to_string(i) + ".bin";
        const std::string url = site.Url("/file?n=p" + std::to_string(i), "files.test");
        events.events.clear();
        const auto start = Clock::now();
        if (zt::Request(win, "tab.navigate", {{"tabId", tab}, {"url", url}}).value_or(json())["ok"] != true)
        {
            std::printf("tab.navigate failed\n");
            return 1;
        }
        json ask;
        if (!zt::PumpUntil(
                [&]
                {
                    ask = event("download.ask", [&](const json& d) { return d["url"] == url; });
                    return !ask.is_null();
                },
                kLimit))
        {
            std::printf("no download.ask came\n");
            return 1;
        }
        const std::string id = ask["downloadId"];
        const auto decided = zt::Request(win, "download.decide", {{"downloadId", id}, {"accept", true}});
        if (!decided || (*decided)["ok"] != true)
        {
            std::printf("download.decide failed: %s\n", decided ? decided->dump().c_str() : "<no reply>");
            return 1;
        }
        json end;
        zt::PumpUntil(
            [&]
            {
                end = event("download.state",
                            [&](const json& d) { return d["downloadId"] == id && d["state"] != "progress"; });
                return !end.is_null();
            },
            kLimit);
        const double took = Ms(start);
        const fs::path saved = downloads / app::W(name);
        if (end.value("state", "") != "done" || SizeOf(saved) != kFileBytes)
        {
            std::printf("the program's download did not finish whole: %s\n", end.dump().c_str());
            return 1;
        }
        programMs.push_back(took);
        fs::remove(saved);

        const double engine = direct.Download(site.Url("/file?n=e" + std::to_string(i), "files.test"));
        if (engine < 0)
        {
            std::printf("the engine's own download did not complete\n");
            return 1;
        }
        engineMs.push_back(engine);
        // allowAndName saves under the download's guid: whatever is there is this round's file.
        std::uintmax_t stagedBytes = 0;
        for (const auto& entry : fs::directory_iterator(staging))
            stagedBytes += SizeOf(entry.path());
        if (stagedBytes != kFileBytes)
        {
            std::printf("the engine saved %ju bytes, not %zu\n", stagedBytes, kFileBytes);
            return 1;
        }
        for (const auto& entry : fs::directory_iterator(staging))
            fs::remove(entry.path());
    }
    zt::CloseBrowserWindows();
    std::error_code ec;
    fs::remove_all(staging, ec);

    std::printf("file: %zu bytes, %d rounds\n", kFileBytes, rounds);
    std::printf("download through the program (tab.navigate, download.ask, download.decide, done in the Downloads "
                "folder): median %.1f ms; the engine downloading it with no handler: median %.1f ms; ratio %.2f\n",
                Median(programMs), Median(engineMs), Median(programMs) / Median(engineMs));
    return 0;
}
