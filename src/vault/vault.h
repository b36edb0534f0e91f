// The password vault and the browser import: the protected vault file, the
// page channels of every tab (the form watcher and the selection script),
// save offers, autofill, the vault's list and removal commands, the password
// CSV import, and bookmarks and history read from other browsers.
//
// Threading: everything that touches tabs, offers, channel records or runs a
// bridge handler belongs to the UI thread. LoadVault and SaveVault take the
// vault lock and may be called from any thread, but every load, change and
// save sequence of this module runs on the UI thread, one after another. The
// import scan and run work on detached worker threads that answer through
// their copy of the call.
#pragma once

#include "core/app.h"
#include "vault/wipe.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct IFileOpenDialog;

namespace app
{

// ---- the vault file ----------------------------------------------------------------

// One saved login. Its password leaves no copy behind when the item is
// moved, assigned or destroyed.
struct Item
{
    std::string id;
    std::string origin;
    std::string username;
    Secret password;
    std::int64_t updated = 0; // ms since 1970 of the last password change
    bool agent = false;       // may be filled into agent-mode tabs
    std::int64_t used = 0;    // ms since 1970 of the last agent fill; 0 never
};

// The most items a vault file holds; later ones are not written.
constexpr std::size_t kMaxItems = 5000;

// Held by each load and each save from start to end, around the file and
// the protection call; never across a load, change and save sequence.
extern std::mutex g_vaultGate;

std::filesystem::path VaultPath();
// The whole vault in file order; empty on any problem with the file.
std::vector<Item> LoadVault();
// Writes the first kMaxItems items; throws BridgeError on failure, leaving
// the old file in place. A file that exists but did not load, at the last
// load or now, is first kept beside the vault under a dated name, and the
// save is refused when that copy cannot be made.
void SaveVault(const std::vector<Item>& items);
// A change to the saved logins, made to a list in file order; it may throw
// BridgeError to refuse the change, and never loads or saves itself.
using VaultChange = std::function<void(std::vector<Item>& items)>;
// Loads the vault, makes the change and saves the list as SaveVault does.
// When the load failed and the file reads by the save, the change is made
// again, to the logins the file holds, and that list is saved instead.
void ChangeVault(const VaultChange& change);
// Saves the empty vault without reading the old file, then removes the
// copies of unreadable files kept beside it; throws BridgeError when the
// write fails or a copy stays.
void ClearVault();
// Sets the password of the login with exactly this origin and user name, or
// appends a new login. Does not save. False, with the list unchanged, when
// the file would not hold the change: the login stands past the first
// kMaxItems items (a larger file of an older version), or a new one would.
// Throws BridgeError when no id can be drawn for a new login.
[[nodiscard]] bool Upsert(std::vector<Item>& items, const std::string& origin, const std::string& username,
                          const std::string& password);
// Whether a login saved for `saved` belongs to a page of origin `page`.
bool VaultOriginMatch(const std::string& saved, const std::string& page);
// Milliseconds since 1970-01-01 UTC of the system time.
std::int64_t VaultNow();

// A password of 1 to 1024 and a user name of at most 512 UTF-16 units.
bool LoginFits(const std::string& username, const std::string& password);

// Text of a refused new login when the vault is full.
extern const char kVaultFull[];

// ---- page channels -------------------------------------------------------------------

struct Channel
{
    std::map<std::int64_t, std::pair<std::string, std::string>> vault; // context -> (origin, frame)
    std::map<std::int64_t, std::string> select;                        // context -> frame
};
extern std::map<std::string, Channel> g_ch;

extern const char kVaultWorld[];
extern const char kVaultBinding[];
extern const char kVaultScript[];
extern const char kSelectWorld[];
extern const char kSelectBinding[];

void SetupChannels(const std::string& tabId);
void OnBinding(const std::string& tabId, const json& params);
void IfTopFrame(const std::string& tabId, const std::string& frameId, std::function<void()> step);
bool SafeBackground(const std::string& tabId);
void ChannelsOnTabClosed(const std::string& tabId);

// ---- save offers ---------------------------------------------------------------------

struct Offer
{
    std::string tab;
    std::string origin;
    std::string username;
    Secret password;
    Offer() = default;
    Offer(const Offer&) = delete;
    Offer(Offer&&) noexcept = default;
    Offer& operator=(const Offer&) = delete;
    Offer& operator=(Offer&&) = delete;
};
extern std::map<std::string, Offer> g_offers;

void OnVaultOffer(const std::string& tabId, const std::string& contextOrigin, const std::string& username,
                  const std::string& password);
void DropTabOffers(const std::string& tabId);
void VaultSave(Call& call);

// ---- availability and autofill --------------------------------------------------------

extern const char kProbeScript[];
extern const char kFillScript[];

// The http(s) origin of the tab's current address; "" for any other page.
std::string VaultPageOrigin(const std::string& tabId);
void CheckVaultAvailable(const std::string& tabId);
void OnVaultNavigation(const std::string& tabId, bool success);
void VaultFill(Call& call);
void VaultSetAgent(Call& call);
void VaultAgentFill(Call& call);

// ---- list and removal ------------------------------------------------------------------

void VaultList(Call& call);
void VaultDelete(Call& call);
void VaultClear(Call& call);

// ---- password CSV import ---------------------------------------------------------------

// Every field is held as a secret: which column holds the passwords is known
// only once the header has been read.
using CsvRows = std::vector<std::vector<Secret>>;
// Splits CSV bytes into rows of fields (quotes, doubled quotes, CR LF).
CsvRows ParseCsv(std::string_view text);
// The logins of a CSV export: its rows and the columns of the address, the
// user name and the password that its header row names. Every field is
// zeroed when it goes.
struct CsvLogins
{
    CsvRows rows;
    int site = -1;
    int user = -1;
    int pass = -1;

    CsvLogins() = default;
    CsvLogins(CsvLogins&&) = default;
    CsvLogins& operator=(CsvLogins&&) = delete;
    ~CsvLogins();
};
// Splits the text (a leading UTF-8 byte-order mark skipped) and finds the
// header's columns; throws BridgeError for an empty file or a header that
// names no address, user name or password column.
CsvLogins ReadCsvLogins(std::string_view text);
struct CsvCounts
{
    std::int32_t imported = 0;
    std::int32_t skipped = 0;
};
// Sets or adds (Upsert) the login of every usable row after the header: an
// http(s) address, a user name and a password that fit and are valid UTF-8.
// Blank lines count for neither. Does not save.
CsvCounts MergeCsvLogins(const CsvLogins& logins, std::vector<Item>& items);
// Reads one CSV file, merges its logins into the vault and saves it;
// {"imported", "skipped"}. A refused file leaves the vault unread and
// unwritten.
json ImportVaultCsv(const std::filesystem::path& path);
void VaultImportCsv(Call& call);

// Shows the configured CSV file-open dialog and takes the chosen path; the
// default shows it modally owned by `owner`. The user's cancel is
// HRESULT_FROM_WIN32(ERROR_CANCELLED). Tests replace it to answer without a
// person; a null function restores the real dialog.
using CsvDialogShow = std::function<HRESULT(::IFileOpenDialog* dialog, HWND owner, std::wstring& path)>;
void SetCsvDialogShow(CsvDialogShow show);

// ---- import sources ------------------------------------------------------------------------

struct Source
{
    std::string id;
    std::string browser;
    std::string profile;
    std::string label;
    std::filesystem::path folder;
    bool firefox = false;
    std::vector<std::string> kinds;
};

std::vector<Source> ScanImportSources();
std::vector<std::filesystem::path> SubDirs(const std::filesystem::path& folder);
// A whole file that another process may hold open; throws runtime_error.
std::string ReadShared(const std::filesystem::path& path, std::uint64_t maxBytes);
void ImportScan(Call& call);

// ---- bookmark and history import -------------------------------------------------------------

json RunImport(const Source& source, bool bookmarks, bool history);
void CopyShared(const std::filesystem::path& from, const std::filesystem::path& to);
void WalkBookmarks(const json& node, const std::string& folderPath, int depth, json& out);
void ImportRun(Call& call);

} // namespace app
