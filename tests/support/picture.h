// Pictures the program hands out (screenshots), decoded in test code by the
// system's imaging codecs, so that a test can look at their pixels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zt
{

struct Rgb
{
    int r = 0, g = 0, b = 0;
};

struct Picture
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgr; // rows top down, 3 bytes a pixel

    Rgb At(int x, int y) const;
    // The mean colour of the w by h box at (x, y): compression smears edges,
    // a box's middle keeps the colour.
    Rgb Mean(int x, int y, int w, int h) const;
};

// The picture of image bytes (JPEG, PNG ...), or nothing when they do not decode.
std::optional<Picture> Decode(const std::string& bytes);

// Whether each channel is within `tolerance` of the other's.
bool Near(const Rgb& a, const Rgb& b, int tolerance = 40);
std::string Text(const Rgb& c);

} // namespace zt
