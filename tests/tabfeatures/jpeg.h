// Real JPEG images for the screenshot tests, made at test time by the
// system's own imaging codecs; their base64 text is zt::Base64Of.
#pragma once

#include "support/base64.h"

#include <initguid.h>

#include <windows.h>

#include <objbase.h>
#include <wincodec.h>

#include <string>

namespace zt
{

// The bytes of a w by h JPEG (a grey picture), or "" when the codec failed.
inline std::string MakeJpeg(int w, int h)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::string out;
    IWICImagingFactory* factory = nullptr;
    IStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    IPropertyBag2* props = nullptr;
    bool ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                         reinterpret_cast<void**>(&factory))) &&
              SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &stream)) &&
              SUCCEEDED(factory->CreateEncoder(GUID_ContainerFormatJpeg, nullptr, &encoder)) &&
              SUCCEEDED(encoder->Initialize(stream, WICBitmapEncoderNoCache)) &&
              SUCCEEDED(encoder->CreateNewFrame(&frame, &props)) && SUCCEEDED(frame->Initialize(props)) &&
              SUCCEEDED(frame->SetSize(w, h));
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    ok = ok && SUCCEEDED(frame->SetPixelFormat(&format));
    if (ok)
    {
        const UINT stride = static_cast<UINT>(w) * 3;
        std::string pixels(static_cast<size_t>(stride) * h, '\x80');
        ok = SUCCEEDED(frame->WritePixels(h, stride, static_cast<UINT>(pixels.size()),
                                          reinterpret_cast<BYTE*>(pixels.data()))) &&
             SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
    }
    if (ok)
    {
        STATSTG stat{};
        LARGE_INTEGER zero{};
        if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && SUCCEEDED(stream->Seek(zero, STREAM_SEEK_SET, nullptr)))
        {
            out.resize(static_cast<size_t>(stat.cbSize.QuadPart));
            ULONG read = 0;
            stream->Read(out.data(), static_cast<ULONG>(out.size()), &read);
            out.resize(read);
        }
    }
    for (IUnknown* p : {static_cast<IUnknown*>(props), static_cast<IUnknown*>(frame), static_cast<IUnknown*>(encoder),
                        static_cast<IUnknown*>(stream), static_cast<IUnknown*>(factory)})
        if (p)
            p->Release();
    return out;
}

// The same picture with comment segments of `padding` bytes in all put in
// front of everything after the start-of-image marker.
inline std::string Padded(const std::string& jpeg, size_t padding)
{
    std::string out = jpeg.substr(0, 2);
    while (padding > 0)
    {
        const size_t body = std::min<size_t>(padding, 65533);
        out += "\xFF\xFE";
        out.push_back(static_cast<char>((body + 2) >> 8));
        out.push_back(static_cast<char>((body + 2) & 0xFF));
        out.append(body, 'c');
        padding -= body;
    }
    return out + jpeg.substr(2);
}

} // namespace zt
