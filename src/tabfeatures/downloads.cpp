// Tab downloads from the runtime's first report to their end: the prompt to
// the UI, the decision, the saving path, progress and the download commands.
#include "tabfeatures/downloads.h"

#include "files/files.h"
#include "tabs/tabs.h"

#include <shlobj.h>

#include <filesystem>

namespace app::tb
{

// Decide erases a refused record. An accepted one stays after its end, which lets DownloadOpen
// still find its path.
std::map<std::string, std::unique_ptr<Download>> g_downloads;
int g_downloadSeq = 0;

namespace
{

// Five minutes without a decision count as a refusal.
constexpr std::uint32_t kAskMs = 300000;
constexpr std::uint32_t kPollMs = 1000;
// Limits progress events from the byte handler to about four a second for each download.
constexpr std::uint64_t kProgressGapMs = 250;
// How long all bytes must have been in before the UI is told that the download is being checked.
constexpr std::uint64_t kCheckingMs = 5000;
constexpr std::size_t kUrlUnits = 8192;
constexpr std::size_t kMimeUnits = 200;

// The pointer is borrowed and dies when Decide erases the record, so callbacks keep the id and
// look it up again.
Download* Find(const std::string& id)
{
    const auto it = g_downloads.find(id);
    return it == g_downloads.end() ? nullptr : it->second.get();
}

// The runtime's text kept in UTF-16, unit for unit: through UTF-8 an
// unpaired surrogate of a proposed name would turn into U+FFFD.
std::wstring TakeWide(wchar_t* com)
{
    if (!com)
        return {};
    std::wstring out = com;
    CoTaskMemFree(com);
    return out;
}

// Each timer covers one poll; PollDownload arms the next while the download is still running.
void ArmPoll(Download& record)
{
    record.pollTimer = After(kPollMs, [id = record.id] { PollDownload(id); });
}

std::int64_t Received(ICoreWebView2DownloadOperation* op)
{
    INT64 n = 0;
    if (op)
        (void)op->get_BytesReceived(&n);
    return n;
}

// A missing operation or a failed call gives 0. Callers treat zero or less as an unknown size.
std::int64_t Total(ICoreWebView2DownloadOperation* op)
{
    INT64 n = 0;
    if (op)
        (void)op->get_TotalBytesToReceive(&n);
    return n;
}

} // namespace

Download::~Download()
{
    // Spelling out the resets keeps the release order independent of the order of the fields in
    // the struct.
    operation.reset();
    deferral.reset();
    args.reset();
}

// ---- prompt ------------------------------------------------------------------------------

void OnDownloadStarting(const std::string& tabId, ICoreWebView2DownloadStartingEventArgs* args)
{
    // Setting Handled suppresses the runtime's own download UI. It comes before the early exits,
    // so a download cancelled below shows none either.
    if (!args)
        return;
    (void)args->put_Handled(TRUE);
    Log("download starting");
    // With no tab, or a background one, there is no prompt: the download is cancelled at once and
    // no record is made.
    Tab* tab = FindTab(tabId);
    if (!tab || tab->background)
    {
        (void)args->put_Cancel(TRUE);
        return;
    }
    Ptr<ICoreWebView2DownloadOperation> operation;
    (void)args->get_DownloadOperation(operation.put());
    if (!operation)
    {
        (void)args->put_Cancel(TRUE);
        return;
    }

    // The runtime proposes a full path, but only its last component is used. The folder is chosen
    // later, in Decide.
    wchar_t* proposed = nullptr;
    (void)args->get_ResultFilePath(&proposed);
    const std::wstring name = CleanDownloadName(LastComponent(TakeWide(proposed)));

    auto record = std::make_unique<Download>();
    record->id = "d" + std::to_string(++g_downloadSeq);
    record->tabId = tabId;
    record->window = tab->window;
    record->name = name;

    wchar_t* uri = nullptr;
    (void)operation->get_Uri(&uri);
    const std::string url = Take(uri);
    wchar_t* mimeText = nullptr;
    (void)operation->get_MimeType(&mimeText);
    const std::string mime = Take(mimeText);
    const std::int64_t total = Total(operation.get());

    // Either sign is enough. The extension is taken from the cleaned name, so invisible characters
    // can no longer disguise it.
    const bool dangerous = IsDangerousExt(ExtOf(name)) || IsDangerousMime(Lower(mime));

    // The deferral keeps the runtime waiting after this handler returns, and the arguments are
    // kept so that Decide can still cancel or set the path. Decide must complete the deferral on
    // both outcomes.
    record->args = Ptr<ICoreWebView2DownloadStartingEventArgs>::Share(args);
    (void)args->GetDeferral(record->deferral.put());
    record->operation = std::move(operation);
    record->askTimer = After(kAskMs, [id = record->id] { Decide(id, false); });

    // These are copied out because record is null after the move. It goes into the registry before
    // the event is sent, so that the UI's answer finds it.
    const std::string id = record->id;
    const int window = record->window;
    g_downloads[id] = std::move(record);
    EmitTo(window, "download.ask",
           json{{"downloadId", id},
                {"tabId", tabId},
                {"url", T16(url, kUrlUnits)},
                {"filename", U(name)},
                {"mime", T16(mime, kMimeUnits)},
                {"size", total > 0 ? json(total) : json(nullptr)},
                {"dangerous", dangerous}});
}

// ---- decision and progress ------------------------------------------------------------------

std::wstring DownloadsFolder()
{
    wchar_t* known = nullptr;
    std::wstring folder;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &known)) && known)
        folder = known;
    // The buffer must be freed even when the lookup failed; CoTaskMemFree accepts null.
    CoTaskMemFree(known);
    if (!folder.empty())
        return folder;
    wchar_t profile[260];
    const DWORD n = GetEnvironmentVariableW(L"USERPROFILE", profile, 260);
    // On success n is the length without the terminator, at most 259. Zero means unset or empty,
    // and 260 or more is the size a larger buffer would need.
    if (n >= 1 && n <= 259)
        return (std::filesystem::path(std::wstring(profile, n)) / L"Downloads").wstring();
    return (g_root / L"Downloads").wstring();
}

void Decide(const std::string& id, bool accept)
{
    Download* record = Find(id);
    // The timer, the tab's removal and the UI can each decide; the first one wins and later calls
    // do nothing.
    if (!record || record->decided)
        return;
    record->decided = true;
    CancelTimer(record->askTimer);
    record->askTimer = 0;

    if (!accept)
    {
        // Cancel has to be set before Complete, which lets the runtime go on with whatever the
        // arguments then hold.
        if (record->args)
            (void)record->args->put_Cancel(TRUE);
        if (record->deferral)
            (void)record->deferral->Complete();
        EmitTo(record->window, "download.state",
               json{{"downloadId", id},
                    {"state", "canceled"},
                    {"received", 0},
                    {"total", nullptr},
                    {"name", U(record->name)}});
        // DownloadDecide passes the record's own id, so neither record nor id may be used after
        // the erase.
        g_downloads.erase(id);
        return;
    }

    const std::wstring folder = DownloadsFolder();
    // With an error code the call does not throw, so the decision goes on even if the folder could
    // not be created.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The runtime creates the file only as the bytes come: until the end the
    // path is held, so that nothing else saved into Downloads takes it.
    record->path = FreeDownloadPath(folder, record->name, DownloadPathTaken);
    ReserveDownloadPath(record->path);
    if (record->args)
        (void)record->args->put_ResultFilePath(record->path.c_str());

    // The path and both handlers are in place before the deferral completes, so no early event is
    // missed. The handlers capture the id because the record may be gone when they run.
    if (record->operation)
    {
        EventRegistrationToken token{};
        (void)record->operation->add_BytesReceivedChanged(
            Handler<ICoreWebView2BytesReceivedChangedEventHandler>(
                [id](ICoreWebView2DownloadOperation*, IUnknown*)
                {
                    Download* r = Find(id);
                    const std::uint64_t now = Tick();
                    // The first event passes because lastProgress is 0. After one sent at 1000, an
                    // event at 1200 is skipped and one at 1250 is sent.
                    if (r && (r->lastProgress == 0 || now - r->lastProgress >= kProgressGapMs))
                    {
                        r->lastProgress = now;
                        EmitDownloadState(*r, "progress");
                    }
                    return S_OK;
                }),
            &token);
        (void)record->operation->add_StateChanged(
            Handler<ICoreWebView2StateChangedEventHandler>(
                [id](ICoreWebView2DownloadOperation* op, IUnknown*)
                {
                    Download* r = Find(id);
                    COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
                    if (r && op && SUCCEEDED(op->get_State(&state)) && state != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS)
                        ReportEnd(*r, state);
                    return S_OK;
                }),
            &token);
    }
    if (record->deferral)
        (void)record->deferral->Complete();
    Log("download " + id + " accepted");
    // This first event tells the UI the name really used, which may have gained a number such as "
    // (1)".
    EmitDownloadState(*record, "progress");
    ArmPoll(*record);
}

// A second way to notice the end beside StateChanged, and the only place that detects a download
// stuck after its last byte.
void PollDownload(const std::string& id)
{
    Download* record = Find(id);
    if (!record)
        return;
    // This timer has just fired, so its id is cleared before ReportEnd could try to cancel it.
    record->pollTimer = 0;
    if (record->ended || !record->operation)
        return;
    // The preset value means that a failed get_State counts as still running, and polling goes on.
    COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    (void)record->operation->get_State(&state);
    if (state != COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS)
    {
        ReportEnd(*record, state);
        return;
    }
    const std::int64_t received = Received(record->operation.get());
    const std::int64_t total = Total(record->operation.get());
    const std::uint64_t now = Tick();
    // An unknown size or missing bytes reset the clock. Example: with 100 of 100 bytes first seen
    // at 20000, allInSince becomes 20000, and the first poll at 25000 or later sets checking and
    // reports it once.
    if (total <= 0 || received < total)
        record->allInSince = 0;
    else
    {
        if (record->allInSince == 0)
            record->allInSince = now;
        if (!record->checking && now - record->allInSince >= kCheckingMs)
        {
            record->checking = true;
            Log("download " + id + " all bytes in, still not finished");
            EmitDownloadState(*record, "progress");
        }
    }
    ArmPoll(*record);
}

// StateChanged and PollDownload can both see the end; the ended flag, set inside
// EmitDownloadState, lets only the first report through. The reserved path is released before the
// UI hears of the end.
void ReportEnd(Download& record, COREWEBVIEW2_DOWNLOAD_STATE state)
{
    if (record.ended)
        return;
    CancelTimer(record.pollTimer);
    record.pollTimer = 0;
    ReleaseDownloadPath(record.path);
    std::string final;
    if (state == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED)
    {
        Log("download " + record.id + " done");
        final = "done";
    }
    else
    {
        // Only the user-cancelled reason is reported as "canceled". A reason that could not be
        // read stays NONE and counts as "failed".
        COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
        if (record.operation)
            (void)record.operation->get_InterruptReason(&reason);
        Log("download " + record.id + " interrupted " + std::to_string(static_cast<int>(reason)));
        final = reason == COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_USER_CANCELED ? "canceled" : "failed";
    }
    EmitDownloadState(record, final);
}

void EmitDownloadState(Download& record, const std::string& state)
{
    const std::int64_t received = Received(record.operation.get());
    const std::int64_t total = Total(record.operation.get());
    const std::wstring name = record.path.empty() ? record.name : LastComponent(record.path);
    // Sending any state other than "progress" also ends the record, which stops its polling and
    // later end reports.
    if (state != "progress")
        record.ended = true;
    json data{{"downloadId", record.id},
              {"state", state},
              {"received", received},
              {"total", total > 0 ? json(total) : json(nullptr)},
              {"name", U(name)}};
    if (state == "progress" && record.checking)
        data["checking"] = true;
    EmitTo(record.window, "download.state", data);
}

void RefuseDownloadsOf(const std::string& tabId)
{
    // The ids are collected first because Decide erases from g_downloads, which would invalidate
    // the iterator of a loop over it.
    std::vector<std::string> ids;
    for (const auto& [id, record] : g_downloads)
        if (record->tabId == tabId && !record->decided)
            ids.push_back(id);
    for (const std::string& id : ids)
        Decide(id, false);
}

// ---- commands ----------------------------------------------------------------------------------

Download& GetDownload(const Call& call, std::size_t maxUnits)
{
    const std::string id = S16(call.args, "downloadId", maxUnits, 1);
    Download* record = Find(id);
    // A download of another window gets the same error as an unknown id, so a window can act only
    // on its own.
    if (!record || record->window != call.window)
        throw BridgeError("없는 내려받기");
    return *record;
}

void DownloadDecide(Call& call)
{
    Download& record = GetDownload(call, 32);
    // Decide would silently ignore a second decision; here the caller is told.
    if (record.decided)
        throw BridgeError("이미 정했습니다");
    const bool accept = Bool(call.args, "accept", false);
    Decide(record.id, accept);
    call.ok();
}

void DownloadCancel(Call& call)
{
    Download& record = GetDownload(call, 32);
    // Before the decision, cancelling is a refusal and erases the record. Afterwards the runtime
    // is asked to cancel, and the final state reaches the UI through ReportEnd.
    if (!record.decided)
        Decide(record.id, false);
    else if (record.operation)
        (void)record.operation->Cancel();
    call.ok();
}

void DownloadOpen(Call& call)
{
    // The id is first tried as a generated file, with a longer limit of 40 units; only if that
    // fails is it looked up as a download.
    const std::string id = S16(call.args, "downloadId", 40, 1);
    if (OpenGeneratedFile(id))
    {
        call.ok();
        return;
    }
    Download& record = GetDownload(call, 32);
    // The path is empty until the download is accepted, and the file may be absent even then, for
    // instance before its first bytes or after it was deleted.
    if (record.path.empty() || GetFileAttributesW(record.path.c_str()) == INVALID_FILE_ATTRIBUTES)
        throw BridgeError("파일이 아직 없습니다");
    if (!ShowInExplorer(record.path))
        throw BridgeError("탐색기를 열지 못했습니다");
    call.ok();
}

} // namespace app::tb
