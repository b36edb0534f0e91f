// Internals shared by the sources of the file tools (module "skills"): the
// argument reader, the hidden view, the small schedulers, the text reader,
// generated files and the seams through which tests observe Explorer and the
// file pickers. Everything here runs on the UI thread unless it says so.
#pragma once

#include "core/app.h"
#include "core/com.h"
#include "core/filenames.h"

#include <objbase.h>
#include <shobjidl.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ICoreWebView2Controller;
struct ICoreWebView2CookieList;
struct ICoreWebView2CookieManager;

namespace app
{

// ---- arguments and texts ----------------------------------------------------------

// A required string of 1 to maxUnits UTF-16 units (at most three bytes each);
// throws BridgeError with the key and " 길이 오류" otherwise.
std::string StrC(const json& args, const char* key, std::uint64_t maxUnits);

// The system's message for an error number (WinHTTP's own for 12000-12199),
// without trailing line ends, spaces and full stops; "오류 " + number when
// there is none. Any thread.
std::string ErrText(DWORD error);

// ---- scheduling ------------------------------------------------------------------------

// Runs fn on the UI thread after the current handler has returned, through a
// short-lived thread; throws std::system_error when no thread can be started.
void Defer(std::function<void()> fn);
// Runs fn on the UI thread after ms milliseconds; it cannot be cancelled, so
// fn checks whether it is still wanted.
void After(std::uint32_t ms, std::function<void()> fn);

// ---- the hidden view --------------------------------------------------------------------

// An invisible WebView2 view parented to the window (or the primary window)
// in the shared environment's default profile. done runs once on the UI
// thread: a controller and "", or null and "준비 중" / "웹뷰를 만들지 못함".
void CreateHidden(int window, std::function<void(Ptr<ICoreWebView2Controller>, std::string)> done);

// The Cookie header value of a cookie list: name=value pairs in list order,
// "; " between them; a cookie whose name or value holds a line break would
// split the header and is left out. Empty for a failed lookup.
std::string CookieHeader(HRESULT result, ICoreWebView2CookieList* list);

// ---- files ----------------------------------------------------------------------------------

// The text of a file of at most maxBytes, decoded by its byte-order mark
// (UTF-8, UTF-16 LE or BE) to UTF-8; nothing when unreadable or too large.
// Any thread.
std::optional<std::string> ReadText(const std::wstring& path, std::uint64_t maxBytes);

// A known folder's path; empty on failure.
std::wstring KnownFolder(const KNOWNFOLDERID& id);
// count random bytes as lower-case hexadecimal digits. Any thread.
std::string RandomHex(std::size_t count);

// The generated-file name rule: unsafe and invisible characters removed,
// trimmed, shortened to 200 units keeping the extension, reserved device
// names prefixed with "_". The type check is not part of it.
std::wstring CleanGeneratedName(const std::wstring& name);

// Writes bytes under a free name in Downloads, registers the file as "f" + n
// and announces it to the window with "download.ask" and "download.state".
// Returns {"downloadId", "name", "ok": true}. Throws BridgeError for a type
// that is not saved and std::runtime_error when writing fails.
json SaveGenerated(int window, const std::string& bytes, const std::string& name);

// ---- the fetch ------------------------------------------------------------------------------

// Runs one "file.fetch" for an allowed URL with the cookies of this manager,
// or of a hidden view's default profile when it is null; answers the call.
void StartFetch(const Call& call, std::wstring url, Ptr<ICoreWebView2CookieManager> cookies);

// ---- seams -------------------------------------------------------------------------------

// Starts a program (Explorer for a generated file). Tests replace it to see
// the command line without opening a window; returns whether it started.
using ProcessStarter = std::function<bool(const std::wstring& program, std::wstring& commandLine)>;
void SetProcessStarter(ProcessStarter starter);

// Whether the volume of an open file keeps named streams (where a saved file
// gets its Mark of the Web). The default asks the volume; a test may answer
// instead, to see the mark written where the volume says no.
using NamedStreamsCheck = std::function<bool(HANDLE file)>;
void SetNamedStreamsCheck(NamedStreamsCheck check);

// Shows a configured file-open dialog. The default shows it modally owned by
// `owner` and takes the chosen paths from its results; a test may replace it
// to inspect the dialog and answer with paths or a failure instead.
using PickerShow = std::function<HRESULT(IFileOpenDialog* dialog, HWND owner, std::vector<std::wstring>& chosen)>;
void SetPickerShow(PickerShow show);
HRESULT ShowPicker(IFileOpenDialog* dialog, HWND owner, std::vector<std::wstring>& chosen);

// ---- command handlers (registered by the module in skills.cpp) ----------------------------------

void FileFetch(Call& call);
void FileSave(Call& call);
void FilePdf(Call& call);
void SkillsPick(Call& call);
void FilePickText(Call& call);

}  // namespace app
