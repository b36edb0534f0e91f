/*
 * Stores one key record per provider, a single kit value and an install identifier as files under
 * g_root, and registers the bridge calls for the first two. Records and kit are sealed with DPAPI
 * under separate labels, so a blob of one kind does not open as the other; the identifier is plain
 * text. A handler checks its arguments, Protect or Unprotect converts between plain text and blob,
 * and the files are read, replaced and deleted while g_gate is held. The keys.* replies carry at
 * most a record's origin, while native callers get the key itself from KeyLoad. Plain copies are
 * wiped as soon as they have been used.
 */
#include "net/keys.h"

#include "net/url.h"

#include "core/encoding.h"
#include "core/handle.h"

#include <windows.h>

#include <wincrypt.h>

#include <mutex>
#include <set>

namespace app
{

namespace
{

// DPAPI entropy of the two kinds of files; they must never change, or the
// stored files stop decrypting.
constexpr char kKeyLabel[] = "ZELTBrowser.keys.v1";
constexpr char kKitLabel[] = "ZELTBrowser.kit.v1";
// Blob takes a label up to its terminator, so these 19 and 18 bytes are exactly what DPAPI mixes
// in; an accidental edit that changes a length stops the build.
static_assert(sizeof kKeyLabel - 1 == 19 && sizeof kKitLabel - 1 == 18);

// 256 * 1024, the 256 KB named in KitSave's error text.
constexpr std::size_t kKitMaxBytes = 262144;

// Windows device names, which cannot serve as file names even with an extension such as ".bin".
// Lower case is enough, because CheckProvider has refused capitals before it looks here.
const std::set<std::string> kReservedNames = []
{
    std::set<std::string> names{"con", "prn", "aux", "nul"};
    for (char d = '0'; d <= '9'; ++d)
    {
        names.insert(std::string("com") + d);
        names.insert(std::string("lpt") + d);
    }
    return names;
}();
// Providers whose records the bridge may neither set nor delete; native code reaches them through
// KeySave and KeyDelete, which do not consult this set.
const std::set<std::string> kNativeOnly{"chatgpt", "platform", "zelt-account"};

// Held around each access to the files, so that a read and the decision based on it cannot
// interleave with a write. Being recursive, it lets a thread that already holds it call the
// functions here.
std::recursive_mutex g_gate;

// Zeroes one string of a request's arguments when the handler leaves, by
// whatever path: the arguments hold a plaintext copy of a secret too.
class WipeArgOnExit
{
  public:
    // Keeps references only: the arguments and the name, a literal in practice, must outlive the
    // guard.
    WipeArgOnExit(json& args, const char* name) : args_(args), name_(name) {}
    ~WipeArgOnExit()
    {
        if (!args_.is_object())
            return;
        // Looked up at the end and not remembered from the start, so a change to the arguments in
        // between cannot leave a stale pointer. A missing or non-string value is left alone.
        const auto it = args_.find(name_);
        if (it != args_.end() && it->is_string())
            Wipe(it->get_ref<std::string&>());
    }
    WipeArgOnExit(const WipeArgOnExit&) = delete;
    WipeArgOnExit& operator=(const WipeArgOnExit&) = delete;

  private:
    json& args_;
    const char* name_;
};

// Borrows the bytes without copying, so they must outlive the blob's use. The const_cast is there
// because DATA_BLOB has no const form; the DPAPI calls only read these inputs.
DATA_BLOB Blob(std::string_view bytes)
{
    return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

bool Protect(std::string_view plain, const char* label, std::string& blob)
{
    DATA_BLOB in = Blob(plain);
    DATA_BLOB entropy = Blob(label);
    DATA_BLOB out{};
    // Without the local-machine flag the blob is tied to the current Windows user. The UI flag
    // makes the call fail where it would otherwise show a prompt.
    if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    blob.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    UniqueLocal owned(out.pbData);
    return true;
}

enum class Opened
{
    kOk,
    kNotOurs, // the data is not a blob of ours: corrupted, truncated, another user's or label
    kFailed,  // the protection service itself failed: the file may be fine
};

Opened Unprotect(const std::string& blob, const char* label, std::string& plain)
{
    DATA_BLOB in = Blob(blob);
    DATA_BLOB entropy = Blob(label);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    {
        // Read straight away, before another call can replace it. Only the listed codes condemn
        // the data itself, which makes KitLoad delete the file; an unlisted code counts as a
        // service failure and the file stays.
        const DWORD error = GetLastError();
        const bool bad = error == ERROR_INVALID_DATA || error == static_cast<DWORD>(NTE_BAD_DATA) ||
                         error == static_cast<DWORD>(NTE_BAD_KEY_STATE) ||
                         error == static_cast<DWORD>(CRYPT_E_ASN1_BADTAG) ||
                         error == static_cast<DWORD>(CRYPT_E_BAD_ENCODE);
        return bad ? Opened::kNotOurs : Opened::kFailed;
    }
    plain.assign(reinterpret_cast<const char*>(out.pbData), out.cbData);
    // The system's buffer holds the plain text as well and must be zeroed before `owned` releases
    // it.
    SecureZeroMemory(out.pbData, out.cbData);
    UniqueLocal owned(out.pbData);
    return Opened::kOk;
}

std::filesystem::path KeyPath(const std::string& provider)
{
    // Checked here so that no path is built from an unchecked name: without dots or slashes it
    // stays a single file name inside the keys directory.
    CheckProvider(provider);
    return g_root / L"keys" / (W(provider) + L".bin");
}

std::filesystem::path KitPath()
{
    return g_root / L"kit.bin";
}

void DeleteQuietly(const std::filesystem::path& file)
{
    // The error_code overload does not throw, and a file that is already gone is no error.
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

std::string ProviderArg(const Call& call)
{
    std::string provider = StrN(call.args, "provider", 32, 1);
    CheckProvider(provider);
    return provider;
}

void KeysSet(Call& call)
{
    // Comes first, so that the key argument is zeroed even when one of the checks below throws.
    const WipeArgOnExit wipeArg(call.args, "key");
    const std::string provider = ProviderArg(call);
    if (kNativeOnly.count(provider))
        throw BridgeError("이 provider 는 네이티브만 씁니다");
    // The origin is checked before the key is copied: a refusal then leaves
    // only the argument, which goes zeroed on the way out.
    const std::string origin = NormalizeOrigin(StrN(call.args, "origin", 2048, 1));
    Url url;
    if (ParseUrl(origin, url) != 2 || !KeyAllowed(url))
        throw BridgeError("키는 https 또는 이 컴퓨터(localhost) 주소에만 저장합니다");
    std::string key = StrN(call.args, "key", 512, 1);
    json record = {{"key", key}, {"origin", origin}};
    // The record now has its own copy. That one is wiped after the save and before the result is
    // tested, so a failed save leaves neither behind.
    Wipe(key);
    const bool saved = KeySave(provider, record);
    WipeRecord(record);
    if (!saved)
        throw BridgeError("저장 실패");
    call.ok();
}

void KeysHas(Call& call)
{
    json record = KeyLoad(ProviderArg(call));
    if (record.is_null())
    {
        call.ok({{"has", false}});
        return;
    }
    // KeyLoad has already made sure that the origin is a string. It is copied out before the wipe,
    // and the key never enters the reply.
    const std::string origin = record["origin"].get<std::string>();
    WipeRecord(record);
    call.ok({{"has", true}, {"origin", origin}});
}

void KeysDelete(Call& call)
{
    const std::string provider = ProviderArg(call);
    // These two names are in kNativeOnly as well; they are tested first so that the caller is told
    // which sign-out call to use. The general refusal is left for the rest of the set.
    if (provider == "zelt-account")
        throw BridgeError("account.signOut 을 쓰세요");
    if (provider == "chatgpt")
        throw BridgeError("chatgpt.signOut 을 쓰세요");
    if (kNativeOnly.count(provider))
        throw BridgeError("이 provider 는 네이티브만 씁니다");
    KeyDelete(provider);
    call.ok();
}

void KitLoad(Call& call)
{
    // Held from the read to the possible delete: otherwise a kit.save in between could have its
    // new file removed because of the old one's content.
    std::lock_guard<std::recursive_mutex> lock(g_gate);
    std::string blob;
    if (!ReadAll(KitPath(), blob))
    {
        call.ok({{"value", nullptr}});
        return;
    }
    std::string plain;
    switch (Unprotect(blob, kKitLabel, plain))
    {
    case Opened::kOk:
    {
        // Moved, not copied: the bridge zeroes the reply's value once written.
        json result = json::object();
        result["value"] = std::move(plain);
        Wipe(plain);
        call.ok(std::move(result));
        return;
    }
    // A blob that can never open is removed, and the caller gets null just as if nothing had been
    // saved.
    case Opened::kNotOurs:
        DeleteQuietly(KitPath());
        break;
    case Opened::kFailed:
        break; // keep the file: it may open next time
    }
    call.ok({{"value", nullptr}});
}

void KitSave(Call& call)
{
    std::string value = StrN(call.args, "value", kKitMaxBytes, 1);
    if (value.size() > kKitMaxBytes)
    {
        Wipe(value);
        throw BridgeError("value 가 너무 큽니다(256 KB)");
    }
    // Sealing needs no lock, only the write does. The value is wiped before the outcome is known,
    // so success and failure alike drop the plain text.
    std::string blob;
    const bool sealed = Protect(value, kKitLabel, blob);
    Wipe(value);
    bool saved = false;
    if (sealed)
    {
        std::lock_guard<std::recursive_mutex> lock(g_gate);
        saved = WriteAtomic(KitPath(), blob);
    }
    if (!saved)
        throw BridgeError("저장 실패");
    call.ok();
}

void KitClear(Call& call)
{
    {
        std::lock_guard<std::recursive_mutex> lock(g_gate);
        DeleteQuietly(KitPath());
    }
    call.ok();
}

void Init()
{
    Register("keys.set", KeysSet);
    Register("keys.has", KeysHas);
    Register("keys.delete", KeysDelete);
    Register("kit.load", KitLoad);
    Register("kit.save", KitSave);
    Register("kit.clear", KitClear);
}

// Constructed during static initialisation; being last in the file, it comes after the sets and
// the gate that the handlers use.
const Module reg("keys", Init);

} // namespace

void WipeRecord(json& record)
{
    WipeJson(record);
}

void CheckProvider(const std::string& provider)
{
    if (provider.empty() || provider.size() > 32)
        throw BridgeError("provider 형식 오류");
    // The ranges are compared by hand, so the locale has no say and non-ASCII bytes are refused.
    for (char c : provider)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            throw BridgeError("provider 형식 오류");
    if (kReservedNames.count(provider))
        throw BridgeError("provider 이름을 쓸 수 없습니다");
}

// Gives null for a missing file, a blob that does not open and a record of the wrong shape alike.
// Unlike KitLoad it never deletes the file. An invalid provider name throws from KeyPath before
// the lock is taken.
SecretJson KeyLoad(const std::string& provider)
{
    const std::filesystem::path path = KeyPath(provider);
    std::lock_guard<std::recursive_mutex> lock(g_gate);
    std::string blob;
    std::string plain;
    if (!ReadAll(path, blob) || Unprotect(blob, kKeyLabel, plain) != Opened::kOk)
        return nullptr;
    SecretJson record = ParseSecret(plain);
    Wipe(plain);
    // Callers rely on this check: KeysHas reads the origin as a string without testing it again.
    if (record.is_object() && record.contains("key") && record["key"].is_string() && record.contains("origin") &&
        record["origin"].is_string())
        return record;
    return nullptr;
}

bool KeySave(const std::string& provider, const json& record)
{
    const std::filesystem::path path = KeyPath(provider);
    // The serialised record contains the key, hence the SecretString; only the sealed blob goes
    // into an ordinary string and on to the disk.
    const SecretString plain = DumpSecret(record);
    std::string blob;
    const bool sealed = Protect(plain.view(), kKeyLabel, blob);
    if (!sealed)
        return false;
    std::lock_guard<std::recursive_mutex> lock(g_gate);
    return WriteAtomic(path, blob);
}

void KeyDelete(const std::string& provider)
{
    const std::filesystem::path path = KeyPath(provider);
    std::lock_guard<std::recursive_mutex> lock(g_gate);
    DeleteQuietly(path);
}

std::string InstallId()
{
    // Held over both the read and the write, so two threads on a first run cannot draw different
    // identifiers.
    std::lock_guard<std::recursive_mutex> lock(g_gate);
    const std::filesystem::path path = g_root / L"install-id";
    std::string text;
    if (ReadAll(path, text))
    {
        // Allows for surrounding white space, such as a final line break: for "ab\n" b is 0 and e
        // is 1, giving two characters. A blank file gives an empty id, which fails the length
        // test.
        const auto b = text.find_first_not_of("\t\n\r ");
        const auto e = text.find_last_not_of("\t\n\r ");
        const std::string id = b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
        // Anything but exactly 32 hex digits is discarded, and a newly drawn identifier takes the
        // file's place.
        if (id.size() == 32 && id.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
            return id;
    }
    std::string id;
    if (!DrawHex(16, id))
        throw BridgeError("난수를 만들지 못했습니다");
    (void)WriteAtomic(path, id);
    return id;
}

} // namespace app
