// The data protection calls of the vault targets. Each protect or unprotect
// call opens a cryptographic provider, and under Wine the provider's library
// is loaded and freed again by every call unless someone else holds it: a
// provider held for the life of the process makes each call several times
// cheaper without changing what it does.
#pragma once

#include "engine.h"

#include "vault/sealed.h"

#include <windows.h>

#include <wincrypt.h>

#include <string>

namespace fz
{

// Once, in a target's set-up.
inline void HoldProtectionProvider()
{
    static HCRYPTPROV held = 0;
    if (!held)
        Check(CryptAcquireContextW(&held, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT) != FALSE,
              "cannot open a cryptographic provider");
}

// The floor of a target that goes through the vault file on every input:
// as many protect and unprotect calls with the vault's label as one input
// makes (a load is an unprotect, a save a protect).
inline void ProtectionCalls(const std::string& plain, int protects, int unprotects)
{
    std::string blob;
    for (int i = 0; i < protects; ++i)
        blob = zt::Seal(plain);
    for (int i = 0; i < unprotects; ++i)
        (void)zt::Unseal(blob);
}

} // namespace fz
