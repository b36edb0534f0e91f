// Bytes as text: base64 in both alphabets, hexadecimal digits, and random
// bytes written as hex. The one place that knows these alphabets; each caller
// states the rules its own input follows. Any thread.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace app
{

// ---- base64 ------------------------------------------------------------------

enum class Base64Alphabet
{
    kStandard, // "+" and "/" for 62 and 63
    kUrl,      // "-" and "_"
    kEither,   // reading only: both pairs, mixed freely
};

// Three bytes become four characters; a final one or two bytes become two or
// three, followed by "=" to a multiple of four when `pad` is set.
std::string EncodeBase64(std::string_view bytes, Base64Alphabet alphabet, bool pad);

// How DecodeBase64 reads its text. Whatever the rules, a "=" ends the text
// (what follows is not read, so padding may be missing or short), and the
// bits of a last incomplete byte are dropped.
struct Base64Rules
{
    Base64Alphabet alphabet = Base64Alphabet::kStandard;
    // A character outside the alphabet ends the text quietly instead of
    // failing the decoding: for readers that only want a prefix.
    bool prefix = false;
    // The decoding stops once this many bytes are out.
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max();
};

// The bytes of `text` into `out`; false (and `out` empty) when a character
// outside the alphabet stands before the end and the rules do not ask for a
// prefix.
[[nodiscard]] bool DecodeBase64(std::string_view text, std::string& out, const Base64Rules& rules);

// The system's own base64 conversion (CRYPT_STRING_BASE64): the readers whose
// input is defined by what that decoder tolerates (white space, padding).
// False (and `out` empty) when the system refuses the text.
[[nodiscard]] bool SystemDecodeBase64(std::string_view text, std::string& out);

// ---- hexadecimal -----------------------------------------------------------------

// 0 to 15 for a hex digit of either case, -1 for any other character.
int HexValue(char c);

// Two lower-case digits per byte, high half first.
std::string LowerHex(std::string_view bytes);

// ---- randomness ------------------------------------------------------------------

// From the system's preferred generator; false when it fails.
[[nodiscard]] bool RandomBytes(unsigned char* out, std::size_t count);

// `count` random bytes as 2 x count lower-case hex digits into `out`; the
// bytes themselves are wiped. False (and `out` empty) when the generator
// fails: never zeros in place of randomness.
[[nodiscard]] bool DrawHex(std::size_t count, std::string& out);

} // namespace app
