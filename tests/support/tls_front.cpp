/*
 * Gives a plain loopback server an HTTPS port by asking a helper server, which is found through
 * files in a folder near the test program. The test CA is trusted first, then the helper's port is
 * read and a request naming the backend port is sent; the body of the answer is the new port. A
 * failed step prints its reason to stderr and yields 0.
 */
#include "support/tls_front.h"

#include "core/app.h"
#include "net/http.h"

#include <wincrypt.h>

#include <cstdio>
#include <filesystem>

namespace zt
{

namespace
{

std::filesystem::path TlsFolder()
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    // Two levels up from the program: build/tests/t.exe leads to build/net-tls.
    return std::filesystem::path(exe).parent_path().parent_path() / "net-tls";
}

// No face for the test's server: said here, where the test sees only a
// server it cannot reach.
int NoFace(int backendPort, const std::string& why)
{
    std::fprintf(stderr, "no TLS face for port %d: %s\n", backendPort, why.c_str());
    return 0;
}

} // namespace

bool TrustTestCa()
{
    // Tried once per process; a failure is remembered too.
    static const bool trusted = []
    {
        std::string der;
        if (!app::ReadAll(TlsFolder() / "ca.der", der))
            return false;
        HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
        if (!root)
            return false;
        // With USE_EXISTING a certificate that is already in the store counts as success.
        const BOOL added =
            CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                             static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING, nullptr);
        CertCloseStore(root, 0);
        return added != FALSE;
    }();
    return trusted;
}

int HttpsFront(int backendPort)
{
    std::string port;
    // Must come before the fetch, which itself goes over HTTPS.
    if (!TrustTestCa())
        return NoFace(backendPort, "the test CA is not trusted");
    if (!app::ReadAll(TlsFolder() / "port", port))
        return NoFace(backendPort, "the HTTPS server wrote no port");
    app::Cancel token;
    token.deadline = app::TickNow() + 20000;
    const app::FetchResult r = app::Fetch("GET", "https://127.0.0.1:" + port + "/front/" + std::to_string(backendPort),
                                          {}, nullptr, token, 64);
    if (r.code != 0 || r.status != 200)
        return NoFace(backendPort,
                      "code " + std::to_string(r.code) + ", status " + std::to_string(r.status) + ", " + r.error);
    try
    {
        // Throws when the body does not start with a number or the number does not fit an int;
        // both end in the handler below.
        return std::stoi(r.body);
    }
    catch (const std::exception&)
    {
        return NoFace(backendPort, "the answer names no port");
    }
}

} // namespace zt
