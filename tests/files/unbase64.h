// The bytes of a fetch result's "data" (base64).
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <string>

namespace zt
{

// Decodes in two passes over the same text: the first, given no buffer, only asks for the size,
// and the second fills a string of that size.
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

}  // namespace zt
