/*
 * Converts bytes to base64 or hex text, reads base64 and single hex digits back, and draws random
 * bytes. DecodeBase64 asks Sextet for each character's six bits and shifts them through an
 * accumulator, while SystemDecodeBase64 leaves the parsing to Windows. DrawHex chains RandomBytes
 * and LowerHex. Only constant tables are shared between calls.
 */
#include "core/encoding.h"

#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <algorithm>
#include <vector>

namespace app
{

namespace
{

constexpr char kStandardDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// The value of one base64 character in `alphabet`, -1 outside it.
int Sextet(char c, Base64Alphabet alphabet)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    // kEither leaves both flags true, so both pairs are accepted.
    const bool standard = alphabet != Base64Alphabet::kUrl;
    const bool url = alphabet != Base64Alphabet::kStandard;
    if ((c == '+' && standard) || (c == '-' && url))
        return 62;
    if ((c == '/' && standard) || (c == '_' && url))
        return 63;
    return -1;
}

} // namespace

std::string EncodeBase64(std::string_view bytes, Base64Alphabet alphabet, bool pad)
{
    // kEither writes with the standard digits.
    const char* digits = alphabet == Base64Alphabet::kUrl ? kUrlDigits : kStandardDigits;
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3)
    {
        // Where char is signed, the casts stop a byte of 0x80 or more from being sign-extended
        // over its neighbours' bits.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0)
        return out;
    // A last lone 'M' (0x4D) gives digits 19 and 16, "TQ", then 3 - 1 = 2 padding signs when asked
    // for.
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2)
        v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    if (rest == 2)
        out += digits[(v >> 6) & 63];
    if (pad)
        out.append(3 - rest, '=');
    return out;
}

bool DecodeBase64(std::string_view text, std::string& out, const Base64Rules& rules)
{
    out.clear();
    out.reserve(std::min(text.size() / 4 * 3 + 2, rules.maxBytes));
    unsigned bits = 0;
    int count = 0;
    for (const char c : text)
    {
        // The limit is tested before the character, so a bad character after the last wanted byte
        // does not fail the decoding.
        if (out.size() >= rules.maxBytes || c == '=')
            break;
        const int v = Sextet(c, rules.alphabet);
        if (v < 0)
        {
            if (rules.prefix)
                break;
            out.clear();
            return false;
        }
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        // For "TQ", 19 and 16 make 1232 in 12 bits; 1232 >> 4 is 77, 'M', and the 4 bits left over
        // are never written.
        if (count >= 8)
        {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
            bits &= (1u << count) - 1;
        }
    }
    return true;
}

bool SystemDecodeBase64(std::string_view text, std::string& out)
{
    out.clear();
    DWORD size = 0;
    // The first call only measures; the second fills the buffer and sets the size written. The
    // result reaches out only after both succeed.
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64, nullptr, &size,
                              nullptr, nullptr))
        return false;
    std::string bytes(size, '\0');
    if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                              reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr, nullptr))
        return false;
    bytes.resize(size);
    out = std::move(bytes);
    return true;
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string LowerHex(std::string_view bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes)
    {
        const auto b = static_cast<unsigned char>(c);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

bool RandomBytes(unsigned char* out, std::size_t count)
{
    // This flag requires the algorithm handle to be null.
    return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

bool DrawHex(std::size_t count, std::string& out)
{
    out.clear();
    std::vector<unsigned char> bytes(count, 0);
    const bool drawn = RandomBytes(bytes.data(), count);
    // The buffer starts as zeros, so only a successful draw may be turned into text.
    if (drawn)
        out = LowerHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), count));
    // Runs whether or not the draw succeeded; unlike a plain memset, the compiler may not drop it
    // as a dead store.
    SecureZeroMemory(bytes.data(), bytes.size());
    return drawn;
}

} // namespace app
