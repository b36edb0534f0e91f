// The pixel size of a base64 JPEG image, read from its first start-of-frame
// segment without decoding the picture.
#include "tabfeatures/pagetools.h"

#include "core/encoding.h"

#include <vector>

namespace app::tb
{

namespace
{

constexpr std::size_t kMaxPrefix = 65536;

// The decoded bytes up to the first character outside the standard
// alphabet, at most kMaxPrefix of them.
std::vector<unsigned char> Prefix(std::string_view base64)
{
    std::string bytes;
    (void)DecodeBase64(base64, bytes, {.alphabet = Base64Alphabet::kStandard, .prefix = true, .maxBytes = kMaxPrefix});
    return {bytes.begin(), bytes.end()};
}

unsigned Be16(const std::vector<unsigned char>& b, std::size_t at)
{
    return (static_cast<unsigned>(b[at]) << 8) | b[at + 1];
}

} // namespace

std::optional<ImageSize> JpegSize(std::string_view base64)
{
    const std::vector<unsigned char> b = Prefix(base64);
    if (b.size() < 12 || b[0] != 0xFF || b[1] != 0xD8)
        return std::nullopt;
    std::size_t at = 2;
    for (;;)
    {
        if (b[at] != 0xFF)
            return std::nullopt;
        const unsigned char marker = b[at + 1];
        if (marker == 0xFF)
            at += 1;
        else if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
        {
            const int height = static_cast<int>(Be16(b, at + 5));
            const int width = static_cast<int>(Be16(b, at + 7));
            if (width == 0 || height == 0)
                return std::nullopt;
            return ImageSize{width, height};
        }
        else
            at += 2 + Be16(b, at + 2);
        if (at + 9 >= b.size())
            return std::nullopt;
    }
}

} // namespace app::tb
