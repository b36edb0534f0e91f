// Base64 for test data through the system's own conversions (standard
// alphabet, "=" padding, no line breaks), so that what a test expects does
// not come from the code under test.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

namespace zt
{

inline std::string Base64Of(const std::string& bytes)
{
    DWORD n = 0;
    CryptBinaryToStringA(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()),
                         CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr, &n);
    std::string out(n, '\0');
    CryptBinaryToStringA(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()),
                         CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, out.data(), &n);
    out.resize(n);
    return out;
}

// The same in the url alphabet ("-" and "_") without padding.
inline std::string Base64UrlOf(const std::string& bytes)
{
    std::string out = Base64Of(bytes);
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    for (char& c : out)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return out;
}

// The bytes of base64 text, e.g. a fetch result's "data".
inline std::string Unbase64(const std::string& text)
{
    DWORD n = 0;
    CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &n, nullptr,
                         nullptr);
    std::string out(n, '\0');
    CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                         reinterpret_cast<BYTE*>(out.data()), &n, nullptr, nullptr);
    out.resize(n);
    return out;
}

} // namespace zt
