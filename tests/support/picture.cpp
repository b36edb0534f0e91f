/*
 * Turns encoded image bytes into packed BGR pixels through the Windows Imaging Component, then
 * samples and compares their colours. Decode links a memory stream, a decoder, the first frame and
 * a format converter, and gives nothing when a step fails. The pixel readers rely on the layout it
 * produces: rows top down with no padding between them.
 */
#include "support/picture.h"

#include "core/com.h"

#include <windows.h>

// The codec GUIDs are defined here (selectany: other test sources may too).
#include <initguid.h>

#include <objbase.h>
#include <wincodec.h>

#include <cstdlib>

namespace zt
{

Rgb Picture::At(int x, int y) const
{
    // The caller keeps x and y inside the picture. In one 10 pixels wide, (2, 1) starts at byte (1
    // * 10 + 2) * 3 = 36: blue at 36, green at 37, red at 38.
    const std::size_t at = (static_cast<std::size_t>(y) * width + x) * 3;
    return {bgr[at + 2], bgr[at + 1], bgr[at]};
}

Rgb Picture::Mean(int x, int y, int w, int h) const
{
    long r = 0, g = 0, b = 0, n = 0;
    // The box is clipped at the right and bottom edges, and n counts the pixels really read: a box
    // 4 wide at x = 8 of a 10 wide picture averages two columns.
    for (int j = y; j < y + h && j < height; ++j)
        for (int i = x; i < x + w && i < width; ++i)
        {
            const Rgb c = At(i, j);
            r += c.r;
            g += c.g;
            b += c.b;
            ++n;
        }
    // A box wholly past those edges covers no pixel; it yields black instead of a division by
    // zero.
    if (n == 0)
        return {};
    return {static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
}

std::optional<Picture> Decode(const std::string& bytes)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    app::Ptr<IWICImagingFactory> factory;
    app::Ptr<IWICStream> stream;
    app::Ptr<IWICBitmapDecoder> decoder;
    app::Ptr<IWICBitmapFrameDecode> frame;
    app::Ptr<IWICFormatConverter> converter;
    // The chain stops at the first failure, so no step uses an object that an earlier one did not
    // make.
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.put()))) ||
        FAILED(factory->CreateStream(stream.put())) ||
        FAILED(stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data())),
                                            static_cast<DWORD>(bytes.size()))) ||
        FAILED(
            factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put())) ||
        FAILED(decoder->GetFrame(0, frame.put())) || FAILED(factory->CreateFormatConverter(converter.put())) ||
        FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, nullptr, 0,
                                     WICBitmapPaletteTypeCustom)))
        return std::nullopt;
    UINT w = 0, h = 0;
    if (FAILED(converter->GetSize(&w, &h)) || w == 0 || h == 0)
        return std::nullopt;
    Picture out;
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    out.bgr.resize(static_cast<std::size_t>(w) * h * 3);
    // A stride of exactly w * 3 leaves no padding, as At expects.
    if (FAILED(converter->CopyPixels(nullptr, w * 3, static_cast<UINT>(out.bgr.size()), out.bgr.data())))
        return std::nullopt;
    return out;
}

bool Near(const Rgb& a, const Rgb& b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::string Text(const Rgb& c)
{
    return "rgb(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

} // namespace zt
