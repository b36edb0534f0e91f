// The core of the native side: process-wide values, text and file helpers,
// the native log, the UI-thread task queue, the module registry and the JSON
// bridge to the UI with its argument readers.
//
// Threading: the UI thread (the process's first thread) owns every window,
// every WebView2 object and the command table. Anything may call RunOnUi,
// Call::ok, Call::fail, EmitTo, EmitAll, Log and the text and file helpers;
// everything else here belongs to the UI thread.
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace app
{

using json = nlohmann::json;

// ---- process-wide values ----------------------------------------------------

extern std::filesystem::path g_root;    // data root; set by start-up
extern std::filesystem::path g_exeDir;  // folder of the running executable
extern const std::chrono::steady_clock::time_point kStart;

// ---- text, log and whole files ----------------------------------------------

std::wstring W(std::string_view utf8);
std::string U(std::wstring_view utf16);
std::string U(const wchar_t* utf16);
// UTF-8 copy of a COM-allocated string, which it frees (null gives "").
std::string Take(wchar_t* com);
// Longest prefix of at most n bytes that does not end inside a UTF-8 sequence.
std::string Trunc(const std::string& s, std::uint64_t n);
// ASCII "A" to "Z" lowered; every other byte unchanged.
std::string Lower(std::string s);
// Equal texts, in a time that depends only on the length (secrets).
bool FixedEquals(std::string_view a, std::string_view b) noexcept;
bool IsDebugBuild();

// One line of "native.log" in the data root, only when "ZELT_LOG" is set.
void Log(const std::string& text);

bool ReadAll(const std::filesystem::path& file, std::string& out);
// Replaces the file with exactly these bytes, or leaves the old one as it was.
bool WriteAtomic(const std::filesystem::path& file, const std::string& bytes);

// ---- UI thread ---------------------------------------------------------------

constexpr UINT kTaskMessage = WM_APP + 0x40;

extern DWORD g_uiThread;
extern HWND g_msgWnd;

void InitUiThread(HINSTANCE instance);
bool OnUiThread();
// Runs fn on the UI thread: at once when called there, otherwise queued in
// posting order. A queued task that throws is logged and dropped.
void RunOnUi(std::function<void()> fn);
LRESULT CALLBACK MsgProc(HWND window, UINT message, WPARAM wp, LPARAM lp);

// ---- module registry ---------------------------------------------------------

class Call;
using CommandHandler = std::function<void(Call&)>;

// One per source file that offers commands, as a file-local static named reg:
//   const app::Module reg("store", Init);
// RunModules runs the inits in the program's fixed module order, whatever the
// order in which the linker happened to construct these objects.
struct Module
{
    Module(const char* name, void (*init)());
};

struct ModuleEntry
{
    std::string name;
    void (*init)();
};
std::vector<ModuleEntry>& Inits();
// The fixed order of every module of the program; Module refuses other names.
const std::vector<std::string>& ModuleOrder();
void RunModules();

void Register(const std::string& name, CommandHandler handler);
std::map<std::string, CommandHandler>& Handlers();

// ---- bridge --------------------------------------------------------------------

using ReplyFn = std::function<void(const std::string&)>;

// Fails the current request with a user-facing text.
class BridgeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

struct CallState
{
    std::int64_t id = 0;
    std::atomic<bool> answered{false};
    // Every ok and fail given, the dropped ones too: a second answer is a
    // fault of its handler that the reply alone never shows.
    std::atomic<int> given{0};
    ReplyFn reply;  // runs on the UI thread
};

// One request. Copies are cheap and every copy answers the same request; only
// the first answer is sent. ok and fail may be called from any thread.
class Call
{
public:
    std::string name;
    json args = json::object();
    int window = 0;
    std::shared_ptr<CallState> state;

    void ok(json result = json::object()) const;
    void fail(const std::string& text) const;
};

// Arguments nested deeper than this fail with "args 형식 오류": copying,
// comparing and serialising a JSON value recurse once per level, and every
// handler that answers later copies its call.
constexpr std::size_t kMaxArgsDepth = 512;

// Handles one message text of the UI view of `window` (UI thread).
void Dispatch(int window, const std::string& text, ReplyFn reply);

void EmitTo(int window, const std::string& event, const json& data);
// To every open window but `except` (0 excludes none).
void EmitAll(const std::string& event, const json& data, int except = 0);

// The wire form of every text the native side sends: compact, sorted keys,
// raw UTF-8, invalid UTF-8 replaced by U+FFFD.
std::string Dump(const json& value);

// Where events go. The window shell installs it once; until then events are
// dropped. Both functions run on the UI thread.
struct EventRoute
{
    std::function<void(int window, const std::string& text)> post;  // drops unknown windows
    std::function<std::vector<int>()> windows;                       // ascending ids
};
void SetEventRoute(EventRoute route);

// ---- argument readers -------------------------------------------------------------

bool Has(const json& obj, const char* key);
std::string Str(const json& args, const char* key, std::uint64_t maxBytes);
std::string OptStr(const json& args, const char* key, std::uint64_t maxBytes, const std::string& fallback);
double Num(const json& args, const char* key, double min, double max);
double OptNum(const json& args, const char* key, double min, double max, double fallback);
bool Bool(const json& args, const char* key, bool fallback);

}  // namespace app
