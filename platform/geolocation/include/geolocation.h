// The Windows Runtime interfaces of the system's location service that the
// native side calls, in their raw COM form. Written from the published
// Windows metadata of the Windows.Devices.Geolocation namespace: each
// interface identifier is the one the metadata gives, and the methods stand in
// the metadata's order, so that the vtables match the system's own objects.
// IAsyncInfo and IInspectable come from the toolchain's headers.
#pragma once

#include <asyncinfo.h>
#include <inspectable.h>
#include <windows.h>

#include <cstdint>

namespace geolocation
{

// Windows.Foundation.TimeSpan: a duration in 100-nanosecond units.
struct TimeSpan
{
    std::int64_t Duration;
};

// Windows.Foundation.DateTime: 100-nanosecond units since 1601-01-01 UTC.
struct DateTime
{
    std::int64_t UniversalTime;
};

// Windows.Foundation.EventRegistrationToken.
struct EventRegistrationToken
{
    std::int64_t value;
};

// Windows.Devices.Geolocation.PositionAccuracy.
enum PositionAccuracy : std::int32_t
{
    PositionAccuracy_Default = 0,
    PositionAccuracy_High = 1,
};

// Windows.Devices.Geolocation.PositionStatus.
enum PositionStatus : std::int32_t
{
    PositionStatus_Ready = 0,
    PositionStatus_Initializing = 1,
    PositionStatus_NoData = 2,
    PositionStatus_Disabled = 3,
    PositionStatus_NotInitialized = 4,
    PositionStatus_NotAvailable = 5,
};

// Members that the native side never calls keep their slot with an untyped
// argument: only the position in the vtable matters for them.

// Windows.Devices.Geolocation.IGeocoordinate
struct IGeocoordinate : IInspectable
{
    virtual HRESULT STDMETHODCALLTYPE get_Latitude(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Longitude(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Altitude(IInspectable** value) = 0; // IReference<double>
    virtual HRESULT STDMETHODCALLTYPE get_Accuracy(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_AltitudeAccuracy(IInspectable** value) = 0; // IReference<double>
    virtual HRESULT STDMETHODCALLTYPE get_Heading(IInspectable** value) = 0;          // IReference<double>
    virtual HRESULT STDMETHODCALLTYPE get_Speed(IInspectable** value) = 0;            // IReference<double>
    virtual HRESULT STDMETHODCALLTYPE get_Timestamp(DateTime* value) = 0;
};

// Windows.Devices.Geolocation.IGeoposition
struct IGeoposition : IInspectable
{
    virtual HRESULT STDMETHODCALLTYPE get_Coordinate(IGeocoordinate** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CivicAddress(IInspectable** value) = 0; // ICivicAddress
};

// Windows.Foundation.IAsyncOperation<Windows.Devices.Geolocation.Geoposition>.
// Its identifier is the one the Windows Runtime derives for this
// instantiation of the generic interface.
struct IAsyncOperationGeoposition : IInspectable
{
    // AsyncOperationCompletedHandler<Geoposition>
    virtual HRESULT STDMETHODCALLTYPE put_Completed(IUnknown* handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Completed(IUnknown** handler) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetResults(IGeoposition** results) = 0;
};

// Windows.Devices.Geolocation.IGeolocator
struct IGeolocator : IInspectable
{
    virtual HRESULT STDMETHODCALLTYPE get_DesiredAccuracy(PositionAccuracy* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_DesiredAccuracy(PositionAccuracy value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MovementThreshold(double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MovementThreshold(double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ReportInterval(UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ReportInterval(UINT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_LocationStatus(PositionStatus* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGeopositionAsync(IAsyncOperationGeoposition** value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGeopositionAsyncWithAgeAndTimeout(TimeSpan maximumAge, TimeSpan timeout,
                                                                           IAsyncOperationGeoposition** value) = 0;
    // TypedEventHandler<Geolocator, PositionChangedEventArgs>
    virtual HRESULT STDMETHODCALLTYPE add_PositionChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_PositionChanged(EventRegistrationToken token) = 0;
    // TypedEventHandler<Geolocator, StatusChangedEventArgs>
    virtual HRESULT STDMETHODCALLTYPE add_StatusChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
    virtual HRESULT STDMETHODCALLTYPE remove_StatusChanged(EventRegistrationToken token) = 0;
};

// The runtime class whose default interface is IGeolocator.
inline constexpr wchar_t kGeolocatorClass[] = L"Windows.Devices.Geolocation.Geolocator";

} // namespace geolocation

__CRT_UUID_DECL(geolocation::IGeocoordinate, 0xee21a3aa, 0x976a, 0x4c70, 0x80, 0x3d, 0x08, 0x3e, 0xa5, 0x5b, 0xcb, 0xc4)
__CRT_UUID_DECL(geolocation::IGeoposition, 0xc18d0454, 0x7d41, 0x4ff7, 0xa9, 0x57, 0x9d, 0xff, 0xb4, 0xef, 0x7f, 0x5b)
__CRT_UUID_DECL(geolocation::IAsyncOperationGeoposition, 0xee73ecf0, 0x099d, 0x57e5, 0x84, 0x07, 0x5b, 0x32, 0xe5, 0xaf,
                0x1c, 0xc4)
__CRT_UUID_DECL(geolocation::IGeolocator, 0xa9c3bf62, 0x4524, 0x4989, 0x8a, 0xa9, 0xde, 0x01, 0x9d, 0x2e, 0x55, 0x1f)
