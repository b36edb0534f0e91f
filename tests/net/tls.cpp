// app::Fetch over TLS against the loopback HTTPS server of the test run,
// whose certificate (for the literal name "127.0.0.1") is signed by a test CA
// that this test adds to the prefix's machine Root store.
#include "net/http.h"

#include <gtest/gtest.h>

#include <wincrypt.h>

#include <filesystem>

namespace
{

std::filesystem::path TlsFolder()
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    return std::filesystem::path(exe).parent_path().parent_path() / "net-tls";
}

class Tls : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        std::string der;
        ASSERT_TRUE(app::ReadAll(TlsFolder() / "ca.der", der));
        HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
        ASSERT_NE(root, nullptr);
        EXPECT_TRUE(CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                     static_cast<DWORD>(der.size()), CERT_STORE_ADD_USE_EXISTING,
                                                     nullptr));
        CertCloseStore(root, 0);
        std::string port;
        ASSERT_TRUE(app::ReadAll(TlsFolder() / "port", port));
        base_ = "https://127.0.0.1:" + port;
    }

    static std::string base_;
};

std::string Tls::base_;

struct Token : app::Cancel
{
    Token() { deadline = app::TickNow() + 30000; }
};

TEST_F(Tls, FetchGetsAndPostsOverHttps)
{
    Token token;
    app::FetchResult r = app::Fetch("GET", base_ + "/hello", {}, nullptr, token, 1 << 20);
    ASSERT_EQ(r.code, 0) << r.error;
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.gotHead);
    EXPECT_EQ(r.body, "hello over tls");

    const std::string body = "grant_type=x&code=y";
    r = app::Fetch("POST", base_ + "/token", {{"X-Token", "t1"}, {"Content-Type", "application/x-www-form-urlencoded"}},
                   &body, token, 1 << 20);
    ASSERT_EQ(r.code, 0) << r.error;
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(r.body, "t1|" + body);

    r = app::Fetch("GET", base_ + "/hello", {}, nullptr, token, 5);
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.body, "");
}

TEST_F(Tls, UntrustedNamesFail)
{
    // The certificate names "127.0.0.1" only: the same server under another
    // name of the loopback address is refused.
    Token token;
    const std::string other = "https://localhost" + base_.substr(base_.rfind(':'));
    const app::FetchResult r = app::Fetch("GET", other + "/hello", {}, nullptr, token, 1 << 20);
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.sysError, 0u);
    EXPECT_NE(r.error.find(std::to_string(r.sysError)), std::string::npos) << r.error;
}

} // namespace
