// The vault file: one DPAPI blob of the current user holding the compact JSON
// array of every saved login. Nothing of the vault stays in memory between
// operations; each one reads or writes the whole file under g_vaultGate.
//
// A file that exists but does not load (damaged, protected by another user
// or label, locked, or the protection service failing for a moment) reads as
// the empty vault, and the next save would replace it. Before that save the
// unreadable file is copied beside the vault under a dated name, and when the
// copy cannot be made the save is refused, so that no login is ever lost to
// a write over a file that could not be read. What counts is the load that
// gave the list being saved: a failure that has cleared by the save (and
// there are seconds for it while a large CSV import runs) still leaves that
// list without the file's logins. A change made through ChangeVault is
// therefore made again to the file's own logins when the file reads by the
// save; only a file that still does not is kept aside.
//
// Clearing is the user's wish that no login be kept: it writes the empty
// vault without reading the old file and removes the copies kept aside.
#include "vault/vault.h"

#include "pagescript/tabx.h"
#include "vault/format.h"
#include "vault/wipe.h"

#include "core/handle.h"

#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace app
{

std::mutex g_vaultGate;
const char kVaultFull[] = "보관함이 가득 찼습니다(5000개)";

namespace
{

namespace fs = std::filesystem;

// DPAPI entropy of the vault file. It must never change: files protected with
// another label do not open.
constexpr char kEntropy[] = "ZELTBrowser.vault.v1";
static_assert(sizeof kEntropy - 1 == 20);

constexpr int kMaxDepth = 16;
constexpr char kKeepFailed[] = "읽을 수 없는 보관함 파일을 보존하지 못해 저장하지 않았습니다";
constexpr char kCopyStays[] = "보존해 둔 보관함 사본을 지우지 못했습니다";
constexpr wchar_t kKeptPrefix[] = L"vault.bin.unreadable-";

enum class FileState
{
    kMissing,    // no file: the empty vault
    kLoaded,     // read, decrypted and an array (an empty file counts too)
    kUnreadable, // the file exists but gave no vault
};

// Size and last write of the file as this process last read or wrote it
// intact; a save over an unchanged good file need not decrypt it again.
struct Stamp
{
    bool valid = false;
    std::uint64_t size = 0;
    FILETIME written{};
};
Stamp g_good; // under g_vaultGate
// The last load found a file it could not read. The list it gave is empty
// whatever the file holds, so the next save of a list keeps that file aside
// even when it reads again by then (a sharing lock released, the protection
// service back); ChangeVault reads it again instead. Under g_vaultGate.
bool g_lastLoadFailed = false;

DATA_BLOB Blob(std::string_view bytes)
{
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

std::optional<Stamp> StampOf(const fs::path& file)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data))
        return std::nullopt;
    Stamp s;
    s.valid = true;
    s.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    s.written = data.ftLastWriteTime;
    return s;
}

bool SameStamp(const Stamp& a, const Stamp& b)
{
    return a.valid && b.valid && a.size == b.size && a.written.dwLowDateTime == b.written.dwLowDateTime &&
           a.written.dwHighDateTime == b.written.dwHighDateTime;
}

bool Exists(const fs::path& file)
{
    if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    const DWORD error = GetLastError();
    return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// Decrypts the protected bytes; the DPAPI buffer is zeroed before it is freed.
bool Unprotect(const std::string& blob, std::string& plain)
{
    DATA_BLOB in = Blob(blob);
    DATA_BLOB entropy = Blob(std::string_view(kEntropy, sizeof kEntropy - 1));
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    UniqueLocal owned(out.pbData);
    plain.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    WipeBytes(out.pbData, out.cbData);
    return true;
}

// Reads the file into `items` (left empty unless the file holds a vault).
FileState ReadVaultFile(const fs::path& file, std::vector<Item>& items)
{
    std::string blob;
    if (!ReadAll(file, blob))
        return Exists(file) ? FileState::kUnreadable : FileState::kMissing;
    if (blob.empty())
        return FileState::kLoaded;
    std::string text;
    if (!Unprotect(blob, text))
        return FileState::kUnreadable;
    const bool read = tabx::JsonDepthOk(text, kMaxDepth) && ReadVaultText(text, items);
    WipeText(text);
    return read ? FileState::kLoaded : FileState::kUnreadable;
}

void Remember(const fs::path& file)
{
    g_good = StampOf(file).value_or(Stamp{});
}

// Copies an unreadable vault file to "vault.bin.unreadable-" + its UTC time.
bool KeepAside(const fs::path& file)
{
    SYSTEMTIME t;
    GetSystemTime(&t);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u%02u%02u%02u%02u%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    const std::wstring base = (file.parent_path() / kKeptPrefix).wstring() + W(stamp);
    for (int n = 1; n <= 20; ++n)
    {
        const std::wstring target = n == 1 ? base : base + L"-" + std::to_wstring(n);
        if (CopyFileW(file.c_str(), target.c_str(), TRUE))
            return true;
        if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
            return false;
    }
    return false;
}

// Before a save: keeps an existing file that would be lost by the write.
void GuardOldFile(const fs::path& file)
{
    if (g_lastLoadFailed)
    {
        if (Exists(file) && !KeepAside(file))
            throw BridgeError(kKeepFailed);
        return;
    }
    const std::optional<Stamp> now = StampOf(file);
    if (now && SameStamp(*now, g_good))
        return;
    std::vector<Item> old;
    if (ReadVaultFile(file, old) != FileState::kUnreadable)
        return;
    if (!KeepAside(file))
        throw BridgeError(kKeepFailed);
}

// Removes every copy kept aside; false when one stays.
bool RemoveKeptCopies(const fs::path& folder)
{
    std::vector<fs::path> copies;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().wstring().rfind(kKeptPrefix, 0) == 0)
            copies.push_back(it->path());
    bool gone = !ec;
    for (const fs::path& copy : copies)
        gone = (DeleteFileW(copy.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND) && gone;
    return gone;
}

// Under g_vaultGate.
FileState LoadLocked(std::vector<Item>& items)
{
    const fs::path file = VaultPath();
    const FileState state = ReadVaultFile(file, items);
    g_lastLoadFailed = state == FileState::kUnreadable;
    if (state == FileState::kLoaded)
        Remember(file);
    else
        g_good = Stamp{};
    return state;
}

// Under g_vaultGate. The guard keeps aside an old file that would be lost.
void WriteLocked(const std::vector<Item>& items, bool guard)
{
    std::string text = VaultText(items);

    DATA_BLOB in = Blob(text);
    DATA_BLOB entropy = Blob(std::string_view(kEntropy, sizeof kEntropy - 1));
    DATA_BLOB out{};
    const bool sealed = CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
    WipeText(text);
    if (!sealed)
        throw BridgeError("보관함 암호화 실패");
    std::string blob;
    {
        UniqueLocal owned(out.pbData);
        blob.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    }
    const fs::path file = VaultPath();
    if (guard)
        GuardOldFile(file);
    if (!WriteAtomic(file, blob))
        throw BridgeError("보관함 저장 실패");
    g_lastLoadFailed = false; // the file now holds what was saved
    Remember(file);
}

} // namespace

fs::path VaultPath()
{
    return g_root / L"vault.bin";
}

std::vector<Item> LoadVault()
{
    std::lock_guard<std::mutex> lock(g_vaultGate);
    std::vector<Item> items;
    LoadLocked(items);
    return items;
}

void SaveVault(const std::vector<Item>& items)
{
    std::lock_guard<std::mutex> lock(g_vaultGate);
    WriteLocked(items, true);
}

void ChangeVault(const VaultChange& change)
{
    std::vector<Item> items;
    FileState loaded;
    {
        std::lock_guard<std::mutex> lock(g_vaultGate);
        loaded = LoadLocked(items);
    }
    change(items);
    std::lock_guard<std::mutex> lock(g_vaultGate);
    if (loaded == FileState::kUnreadable)
    {
        // The list holds none of the file's logins: when the file reads now,
        // the change goes to its logins instead.
        std::vector<Item> again;
        if (LoadLocked(again) == FileState::kLoaded)
        {
            change(again);
            items = std::move(again);
        }
    }
    WriteLocked(items, true);
}

void ClearVault()
{
    std::lock_guard<std::mutex> lock(g_vaultGate);
    WriteLocked({}, false);
    if (!RemoveKeptCopies(VaultPath().parent_path()))
        throw BridgeError(kCopyStays);
}

bool LoginFits(const std::string& username, const std::string& password)
{
    return !password.empty() && tabx::U16Len(password) <= 1024 && tabx::U16Len(username) <= 512;
}

bool Upsert(std::vector<Item>& items, const std::string& origin, const std::string& username,
            const std::string& password)
{
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        Item& item = items[i];
        if (item.origin == origin && item.username == username)
        {
            // The writer drops everything past the first kMaxItems items.
            if (i >= kMaxItems)
                return false;
            item.password = password;
            item.updated = VaultNow();
            return true;
        }
    }
    if (items.size() >= kMaxItems)
        return false;
    Item item;
    item.id = tabx::RandomHex(8);
    if (item.id.empty())
        throw BridgeError("난수를 만들지 못했습니다");
    item.origin = origin;
    item.username = username;
    item.password = password;
    item.updated = VaultNow();
    items.push_back(std::move(item));
    return true;
}

std::int64_t VaultNow()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const std::uint64_t ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<std::int64_t>(ticks / 10000) - 11644473600000LL;
}

bool VaultOriginMatch(const std::string& saved, const std::string& page)
{
    if (tabx::Lower(saved) == tabx::Lower(page))
        return true;
    const tabx::Url a = tabx::ParseUrl(saved);
    const tabx::Url b = tabx::ParseUrl(page);
    if (!a.ok || !b.ok || a.scheme != b.scheme || a.port != b.port)
        return false;
    const auto bare = [](const std::string& host) { return host.compare(0, 4, "www.") == 0 ? host.substr(4) : host; };
    return bare(a.host) == bare(b.host);
}

} // namespace app
