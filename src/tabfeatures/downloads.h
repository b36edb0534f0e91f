// Tab downloads: every download a page starts is held until the window's UI
// decides, then saved under a free name in Downloads and followed to its end.
// The registry owns the records; timers and runtime handlers keep a download
// id and look the record up again.
//
// Threading: UI thread only, except the pure naming functions (any thread).
#pragma once

#include "core/app.h"
#include "core/com.h"
#include "core/filenames.h"

#include <WebView2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace app::tb
{

// ---- naming (pure) ----------------------------------------------------------------

using app::ExtOf;

// The runtime's proposed file name made into a safe Windows file name:
// control, format and forbidden characters dropped, trimmed, trailing full
// stops and spaces removed, shortened to 200 units keeping a short extension,
// "download" for nothing left, "_" before a device name.
std::wstring CleanDownloadName(const std::wstring& proposed);
// The file-name part of a Windows path (after the last backslash or slash).
std::wstring LastComponent(const std::wstring& path);

bool IsDangerousExt(const std::wstring& ext);
// `mime` already lower-cased.
bool IsDangerousMime(const std::string& mime);

// The path in `folder` for `name`: the name itself when free, else
// "stem (i)ext" for the first free i of 1..9999, else one with the tick count.
// `taken` says whether a path is in use; a failed look counts as free.
std::wstring FreeDownloadPath(const std::wstring& folder, const std::wstring& name,
                              const std::function<bool(const std::wstring&)>& taken);

// ---- records --------------------------------------------------------------------------

struct Download
{
    std::string id;
    std::string tabId;
    int window = 0;
    std::wstring name;
    Ptr<ICoreWebView2DownloadStartingEventArgs> args;
    Ptr<ICoreWebView2Deferral> deferral;
    Ptr<ICoreWebView2DownloadOperation> operation;
    std::uint64_t askTimer = 0;
    bool decided = false;
    bool ended = false;
    bool checking = false;
    std::uint64_t allInSince = 0;
    std::uint64_t pollTimer = 0;
    std::wstring path;
    std::uint64_t lastProgress = 0;

    Download() = default;
    Download(const Download&) = delete;
    Download& operator=(const Download&) = delete;
    // Lets go of the operation, the deferral and the arguments, in that order.
    ~Download();
};

extern std::map<std::string, std::unique_ptr<Download>> g_downloads;
extern int g_downloadSeq;

// ---- the download's life ----------------------------------------------------------------

void OnDownloadStarting(const std::string& tabId, ICoreWebView2DownloadStartingEventArgs* args);
void Decide(const std::string& id, bool accept);
std::wstring DownloadsFolder();
void EmitDownloadState(Download& record, const std::string& state);
void ReportEnd(Download& record, COREWEBVIEW2_DOWNLOAD_STATE state);
void PollDownload(const std::string& id);
// Refuses every undecided download of the tab (its removal).
void RefuseDownloadsOf(const std::string& tabId);

// ---- commands ------------------------------------------------------------------------------

Download& GetDownload(const Call& call, std::size_t maxUnits);
void DownloadDecide(Call& call);
void DownloadOpen(Call& call);
void DownloadCancel(Call& call);

} // namespace app::tb
