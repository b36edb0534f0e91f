// Vault files made and read by the tests themselves, with the vault's DPAPI
// label (files protected with any other do not open).
#pragma once

#include "core/app.h"
#include "core/handle.h"
#include "pagescript/tabx.h"
#include "vault/vault.h"

#include <windows.h>

#include <wincrypt.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace zt
{

inline constexpr char kVaultLabel[] = "ZELTBrowser.vault.v1";

inline std::string Seal(const std::string& plain, const std::string& label = kVaultLabel)
{
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB entropy{static_cast<DWORD>(label.size()), reinterpret_cast<BYTE*>(const_cast<char*>(label.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return {};
    std::string blob(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return blob;
}

// The plaintext of a vault file's bytes; "<not ours>" when it does not open.
inline std::string Unseal(const std::string& blob)
{
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(const_cast<char*>(blob.data()))};
    DATA_BLOB entropy{sizeof kVaultLabel - 1, reinterpret_cast<BYTE*>(const_cast<char*>(kVaultLabel))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return "<not ours>";
    std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return plain;
}

// A saved login as the vault keeps it.
inline app::Item VaultLogin(const std::string& id, const std::string& origin, const std::string& user,
                            const std::string& password, bool agent = false)
{
    app::Item item;
    item.id = id;
    item.origin = origin;
    item.username = user;
    item.password = password;
    item.agent = agent;
    return item;
}

inline void SealVaultFile(const std::string& plain)
{
    std::ofstream(app::VaultPath(), std::ios::binary | std::ios::trunc) << Seal(plain);
}

// A vault file as only an older version could have written it, with more
// logins than a save keeps: ids "i0", "i1", ... and user names "u0", "u1",
// ... in that order, all of one origin and password.
inline void SealLargerVault(int count, const std::string& origin, const std::string& password)
{
    app::json logins = app::json::array();
    for (int i = 0; i < count; ++i)
        logins.push_back({{"id", "i" + std::to_string(i)},
                          {"origin", origin},
                          {"username", "u" + std::to_string(i)},
                          {"password", password},
                          {"updated", 1}});
    std::filesystem::create_directories(app::VaultPath().parent_path());
    SealVaultFile(logins.dump());
}

// Holds the vault file open without sharing, as another program may for a
// moment, and lets it go at this process's next random draw (the id of a new
// login). While it lives, random bytes come from a counter.
class VaultHeldUntilADraw
{
  public:
    VaultHeldUntilADraw()
        : lock_(std::make_shared<app::UniqueHandle>(CreateFileW(app::VaultPath().c_str(), GENERIC_READ, 0, nullptr,
                                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)))
    {
        app::tabx::TestSeams().random =
            [lock = lock_, next = std::make_shared<unsigned>(0)](unsigned char* bytes, std::uint64_t n)
        {
            lock->reset();
            for (std::uint64_t i = 0; i < n; ++i)
                bytes[i] = static_cast<unsigned char>(++*next);
            return true;
        };
    }
    VaultHeldUntilADraw(const VaultHeldUntilADraw&) = delete;
    VaultHeldUntilADraw& operator=(const VaultHeldUntilADraw&) = delete;
    ~VaultHeldUntilADraw() { app::tabx::TestSeams().random = nullptr; }

    [[nodiscard]] bool held() const { return lock_->valid(); }

  private:
    std::shared_ptr<app::UniqueHandle> lock_;
};

} // namespace zt
