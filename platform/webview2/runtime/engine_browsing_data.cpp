// Clearing browsing data in engine mode: the engine's own cookies, site
// storage and cache of the view's browser context. Cookies and the HTTP
// cache go context-wide (Network.clearBrowserCookies, clearBrowserCache on
// the view's page, whose partition is its context's); site storage is
// cleared per origin (Storage.clearDataForOrigin), for every origin a
// document of the context committed, since only documents (and the workers
// they start) write it. The engine keeps no write times that the protocol
// shows, so a time range is honoured when it holds the context's whole life
// or none of it.
#include "engine.h"

#include <chrono>

namespace wv
{

namespace
{

struct ContextData
{
    double created = 0; // seconds since 1970
    std::set<std::string> origins;
};

// By browser context id; the environment's thread only.
std::map<std::string, ContextData> g_contexts;

double Now()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The documented inclusions of the compound kinds, expanded.
unsigned Expand(unsigned kinds)
{
    const unsigned kDomStorage = static_cast<unsigned>(
        COREWEBVIEW2_BROWSING_DATA_KINDS_FILE_SYSTEMS | COREWEBVIEW2_BROWSING_DATA_KINDS_INDEXED_DB |
        COREWEBVIEW2_BROWSING_DATA_KINDS_LOCAL_STORAGE | COREWEBVIEW2_BROWSING_DATA_KINDS_WEB_SQL |
        COREWEBVIEW2_BROWSING_DATA_KINDS_SERVICE_WORKERS | COREWEBVIEW2_BROWSING_DATA_KINDS_CACHE_STORAGE);
    if (kinds & COREWEBVIEW2_BROWSING_DATA_KINDS_ALL_PROFILE)
        kinds |= COREWEBVIEW2_BROWSING_DATA_KINDS_ALL_SITE |
                 static_cast<unsigned>(COREWEBVIEW2_BROWSING_DATA_KINDS_DISK_CACHE);
    if (kinds & COREWEBVIEW2_BROWSING_DATA_KINDS_ALL_SITE)
        kinds |= COREWEBVIEW2_BROWSING_DATA_KINDS_ALL_DOM_STORAGE |
                 static_cast<unsigned>(COREWEBVIEW2_BROWSING_DATA_KINDS_COOKIES);
    if (kinds & COREWEBVIEW2_BROWSING_DATA_KINDS_ALL_DOM_STORAGE)
        kinds |= kDomStorage;
    return kinds;
}

// The engine's storage types for Storage.clearDataForOrigin.
std::string StorageTypes(unsigned kinds)
{
    static const std::pair<unsigned, const char*> kTypes[] = {
        {COREWEBVIEW2_BROWSING_DATA_KINDS_FILE_SYSTEMS, "file_systems"},
        {COREWEBVIEW2_BROWSING_DATA_KINDS_INDEXED_DB, "indexeddb"},
        {COREWEBVIEW2_BROWSING_DATA_KINDS_LOCAL_STORAGE, "local_storage"},
        {COREWEBVIEW2_BROWSING_DATA_KINDS_WEB_SQL, "websql"},
        {COREWEBVIEW2_BROWSING_DATA_KINDS_CACHE_STORAGE, "cache_storage"},
        {COREWEBVIEW2_BROWSING_DATA_KINDS_SERVICE_WORKERS, "service_workers"},
    };
    std::string out;
    for (const auto& [bit, name] : kTypes)
        if (kinds & bit)
            out += (out.empty() ? "" : ",") + std::string(name);
    return out;
}

} // namespace

void EngineNoteContext(const std::string& context)
{
    auto& data = g_contexts[context];
    if (data.created == 0)
        data.created = Now();
}

void EngineNoteOrigin(const std::shared_ptr<ViewState>& v, const json& p)
{
    const std::string origin = p.contains("frame") ? p["frame"].value("securityOrigin", std::string()) : "";
    if (origin.rfind("http://", 0) == 0 || origin.rfind("https://", 0) == 0)
        g_contexts[v->engine->context].origins.insert(origin);
}

void EngineClearBrowsingData(const std::shared_ptr<ViewState>& v, unsigned kinds, bool ranged, double start, double end,
                             std::function<void(HRESULT)> done)
{
    const ContextData data = g_contexts[v->engine->context];
    if (ranged)
    {
        const double now = Now();
        // Nothing of the context was written outside its life.
        if (end <= data.created || start > now)
            return PostUi([done] { done(S_OK); });
        // Part of its life only: the engine cannot tell what was written when.
        if (start > data.created || end < now)
            return PostUi([done] { done(E_NOTIMPL); });
    }
    kinds = Expand(kinds);
    struct Job
    {
        int pending = 1; // the one released below
        HRESULT hr = S_OK;
        std::function<void(HRESULT)> done;
    };
    auto job = std::make_shared<Job>();
    job->done = std::move(done);
    auto finished = [job](const json&, const json& error)
    {
        if (!error.is_null())
            job->hr = E_FAIL;
        if (--job->pending == 0)
            job->done(job->hr);
    };
    const std::string session = v->engine->session;
    auto call = [&](const std::string& method, const json& params)
    {
        ++job->pending;
        engine::Call(session, method, params, finished);
    };
    if (kinds & COREWEBVIEW2_BROWSING_DATA_KINDS_COOKIES)
        call("Network.clearBrowserCookies", json::object());
    if (kinds & COREWEBVIEW2_BROWSING_DATA_KINDS_DISK_CACHE)
        call("Network.clearBrowserCache", json::object());
    const std::string types = StorageTypes(kinds);
    if (!types.empty())
        for (const auto& origin : data.origins)
            call("Storage.clearDataForOrigin", {{"origin", origin}, {"storageTypes", types}});
    // Released on a later turn, so `done` never runs inside the call.
    PostUi([finished] { finished(json(), json()); });
}

} // namespace wv
