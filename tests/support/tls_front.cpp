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
    return std::filesystem::path(exe).parent_path().parent_path() / "net-tls";
}

} // namespace

bool TrustTestCa()
{
    static const bool trusted = []
    {
        std::string der;
        if (!app::ReadAll(TlsFolder() / "ca.der", der))
            return false;
        HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
        if (!root)
            return false;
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
    if (!TrustTestCa() || !app::ReadAll(TlsFolder() / "port", port))
        return 0;
    app::Cancel token;
    token.deadline = app::TickNow() + 20000;
    const app::FetchResult r = app::Fetch("GET", "https://127.0.0.1:" + port + "/front/" + std::to_string(backendPort),
                                          {}, nullptr, token, 64);
    if (r.code != 0 || r.status != 200)
    {
        // Said here: the test sees only a server it cannot reach.
        std::fprintf(stderr, "no TLS face for port %d: code %d, status %d, %s\n", backendPort, r.code, r.status,
                     r.error.c_str());
        return 0;
    }
    try
    {
        return std::stoi(r.body);
    }
    catch (const std::exception&)
    {
        return 0;
    }
}

} // namespace zt
