// The pixel size of a base64 JPEG image, read from its first start-of-frame
// segment without decoding the picture.
#include "tabfeatures/pagetools.h"

#include <vector>

namespace app::tb
{

namespace
{

constexpr std::size_t kMaxPrefix = 65536;

int Sextet(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// The decoded bytes up to the first character outside the alphabet, at most
// kMaxPrefix of them.
std::vector<unsigned char> Prefix(std::string_view base64)
{
    std::vector<unsigned char> out;
    unsigned bits = 0;
    int count = 0;
    for (char c : base64)
    {
        const int v = Sextet(c);
        if (v < 0)
            break;
        bits = (bits << 6) | static_cast<unsigned>(v);
        count += 6;
        if (count >= 8)
        {
            count -= 8;
            out.push_back(static_cast<unsigned char>(bits >> count));
            bits &= (1u << count) - 1;
            if (out.size() >= kMaxPrefix)
                break;
        }
    }
    return out;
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
