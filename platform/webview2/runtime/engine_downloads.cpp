// Downloads in engine mode. The engine is a Linux program and the program
// runs under Wine, so the engine never writes where the program asked: each
// browser context saves under the download's guid into one staging folder of
// this process (a Windows temporary folder, handed to the engine as its Unix
// path through Wine's own conversion), and the runtime moves the finished
// file to the result path the handlers chose. The engine starts receiving as
// soon as it decides to download and cannot hold the download meanwhile, so
// the runtime holds what it reports instead: no progress reaches the program
// before DownloadStarting's handlers (and any deferral) are done, and a
// download cancelled there is cancelled in the engine and its bytes deleted.
#include "engine.h"

#include <filesystem>

namespace wv
{

namespace
{

// What the page's document response said of a download it became.
struct Response
{
    std::string url;
    std::string mimeType;
    std::string contentDisposition;
};

// One download of the engine, by its guid.
struct Download
{
    std::weak_ptr<ViewState> view;
    std::string context;
    std::string url;
    std::string suggested;
    Response response;
    int id = 0;           // the runtime's download, once DownloadStarting was raised
    bool decided = false; // its handlers are done
    bool cancelled = false;
    bool cancelAsked = false; // the program cancelled it while under way
    bool ended = false;       // the engine reported its end
    std::string endState;     // "completed" or "canceled"
    INT64 received = 0;
    INT64 total = -1; // -1: the size is not known
    std::wstring resultPath;
};

std::map<std::string, Download> g_downloads;
// The newest document response of each frame (frame ids are the engine's,
// unique across pages).
std::map<std::string, Response> g_responses;
std::wstring g_staging;

std::wstring StagingFolder()
{
    if (!g_staging.empty())
        return g_staging;
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH)
        return L"";
    g_staging = std::wstring(temp, n) + L"WebView2StandIn-downloads-" + std::to_wstring(GetCurrentProcessId());
    // Wine gives process ids out again, so a folder of this name can hold
    // what an earlier process with the same id left when it ended while a
    // download was under way; no live process but this one writes here.
    std::error_code ec;
    std::filesystem::remove_all(g_staging, ec);
    std::filesystem::create_directories(g_staging, ec);
    return g_staging;
}

// The Unix path of a Windows path, by Wine's own mapping of its drives; empty
// outside Wine.
std::string UnixPath(const std::wstring& path)
{
    using Convert = char*(CDECL*)(LPCWSTR);
    const auto convert = reinterpret_cast<Convert>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert)
        return "";
    char* unix = convert(path.c_str());
    if (!unix)
        return "";
    std::string out = unix;
    HeapFree(GetProcessHeap(), 0, unix);
    return out;
}

std::wstring StagedFile(const std::string& guid)
{
    return StagingFolder() + L"\\" + Wide(guid);
}

void DeleteStaged(const std::string& guid)
{
    std::error_code ec;
    std::filesystem::remove(StagedFile(guid), ec);
}

std::string Lower(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::shared_ptr<ViewState> ViewOfFrame(const std::string& frame)
{
    for (auto& v : AllViews())
        if (v->engine && !v->closed && (v->engine->target == frame || v->engine->frameOrigins.count(frame)))
            return v;
    return nullptr;
}

std::wstring DefaultResultPath(const std::string& suggested)
{
    return DownloadsFolder() + L"\\" + (suggested.empty() ? L"download" : Wide(suggested));
}

// The finished bytes go to the chosen path (its folder made when missing);
// false when they cannot.
bool MoveToResult(const std::string& guid, const std::wstring& path)
{
    const std::filesystem::path target(path);
    std::error_code ec;
    if (target.has_parent_path())
        std::filesystem::create_directories(target.parent_path(), ec);
    return MoveFileExW(StagedFile(guid).c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
}

// The engine's end of a download the program accepted.
void Finish(const std::string& guid)
{
    Download& d = g_downloads[guid];
    if (d.endState == "completed")
    {
        if (MoveToResult(guid, d.resultPath))
            EngineDownloadEnded(d.id, COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED,
                                COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE);
        else
        {
            DeleteStaged(guid);
            EngineDownloadEnded(d.id, COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED,
                                COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_FILE_FAILED);
        }
    }
    else
    {
        // The engine reports a cancel and a network failure alike.
        DeleteStaged(guid);
        EngineDownloadEnded(d.id, COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED,
                            d.cancelAsked ? COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED
                                          : COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED);
    }
    g_downloads.erase(guid);
}

void CancelInEngine(const std::string& guid)
{
    auto it = g_downloads.find(guid);
    if (it == g_downloads.end() || it->second.ended)
        return;
    engine::Call("", "Browser.cancelDownload", {{"guid", guid}, {"browserContextId", it->second.context}});
}

void Decided(const std::string& guid, bool cancelled, const std::wstring& path)
{
    auto it = g_downloads.find(guid);
    if (it == g_downloads.end())
        return;
    Download& d = it->second;
    d.decided = true;
    d.cancelled = cancelled;
    d.resultPath = path;
    if (cancelled)
    {
        if (d.ended)
        {
            DeleteStaged(guid);
            g_downloads.erase(it);
        }
        else
            CancelInEngine(guid);
        return;
    }
    if (d.received > 0)
        EngineDownloadBytes(d.id, d.received, d.total);
    if (d.ended)
        Finish(guid);
}

void Raise(const std::string& guid)
{
    Download& d = g_downloads[guid];
    auto v = d.view.lock();
    if (!v || v->closed)
    {
        CancelInEngine(guid);
        d.cancelled = d.decided = true;
        return;
    }
    const bool matched = !d.response.url.empty();
    const json inputs = {{"uri", d.url},
                         {"mimeType", matched ? d.response.mimeType : std::string()},
                         {"contentDisposition", matched ? d.response.contentDisposition : std::string()},
                         {"totalBytes", d.total},
                         {"resultFilePath", Utf8(DefaultResultPath(d.suggested))}};
    d.id = RaiseEngineDownload(
        v, inputs,
        [guid]
        {
            g_downloads[guid].cancelAsked = true;
            CancelInEngine(guid);
        },
        [guid](bool cancelled, const std::wstring& path) { Decided(guid, cancelled, path); });
}

void WillBegin(const json& p)
{
    const std::string guid = p.value("guid", std::string());
    const std::string frame = p.value("frameId", std::string());
    Download d;
    d.view = ViewOfFrame(frame);
    d.url = p.value("url", std::string());
    d.suggested = p.value("suggestedFilename", std::string());
    if (auto r = g_responses.find(frame); r != g_responses.end() && r->second.url == d.url)
        d.response = r->second;
    if (auto v = d.view.lock())
        d.context = v->engine->context;
    g_downloads[guid] = std::move(d);
}

void Progress(const json& p)
{
    const std::string guid = p.value("guid", std::string());
    auto it = g_downloads.find(guid);
    if (it == g_downloads.end())
        return;
    Download& d = it->second;
    d.received = static_cast<INT64>(p.value("receivedBytes", 0.0));
    // The engine reports 0 for a size it does not know; the runtime's
    // TotalBytesToReceive is -1 then.
    const INT64 total = static_cast<INT64>(p.value("totalBytes", 0.0));
    d.total = total > 0 ? total : -1;
    const std::string state = p.value("state", std::string("inProgress"));
    if (state != "inProgress")
    {
        d.ended = true;
        d.endState = state;
    }
    // The size is known from the engine's first report: DownloadStarting
    // waits for it.
    if (d.id == 0 && !d.cancelled)
        Raise(guid);
    it = g_downloads.find(guid);
    if (it == g_downloads.end() || !it->second.decided)
        return;
    if (it->second.cancelled)
    {
        if (it->second.ended)
        {
            DeleteStaged(guid);
            g_downloads.erase(it);
        }
        return;
    }
    EngineDownloadBytes(it->second.id, it->second.received, it->second.total);
    if (it->second.ended)
        Finish(guid);
}

} // namespace

void EngineDownloadsFor(const std::string& context, engine::Reply done)
{
    const std::string folder = UnixPath(StagingFolder());
    engine::Call("", "Browser.setDownloadBehavior",
                 {{"behavior", "allowAndName"},
                  {"browserContextId", context},
                  {"downloadPath", folder},
                  {"eventsEnabled", true}},
                 std::move(done));
}

bool EngineDownloadEvent(const std::string& method, const json& params)
{
    if (method == "Browser.downloadWillBegin")
        WillBegin(params);
    else if (method == "Browser.downloadProgress")
        Progress(params);
    else
        return false;
    return true;
}

void EngineDocumentResponse(const json& params)
{
    if (params.value("type", std::string()) != "Document" || !params.contains("response"))
        return;
    const json& r = params["response"];
    Response seen;
    seen.url = r.value("url", std::string());
    seen.mimeType = r.value("mimeType", std::string());
    if (r.contains("headers") && r["headers"].is_object())
        for (auto& [name, value] : r["headers"].items())
            if (Lower(name) == "content-disposition" && value.is_string())
                seen.contentDisposition = value.get<std::string>();
    g_responses[params.value("frameId", std::string())] = std::move(seen);
}

} // namespace wv
