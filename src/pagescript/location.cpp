// The device's position, asked of the Windows Runtime location class from a
// worker thread of each request's own. combase.dll is bound at run time, so
// the program has no link-time dependency on the Windows Runtime; the
// asynchronous operation is polled (the worker blocks only itself) rather
// than given a completion handler. Every wait and time limit runs on the
// core clock, so tests move it instead of sleeping.
#include "pagescript/location.h"

#include "core/clock.h"
#include "core/com.h"
#include "core/thread.h"

#include <geolocation.h>
#include <winstring.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <iterator>
#include <limits>

namespace app
{
namespace
{

using namespace geolocation;

constexpr char kDenied[] = "위치 권한 없음";
constexpr char kNotFound[] = "위치를 찾지 못함";
constexpr char kTimedOut[] = "시간 초과";

constexpr long long kBudgetMs = 15000; // what the position request may take
constexpr long long kGiveUpMs = 15501; // after which the worker cancels it
constexpr auto kPollPeriod = std::chrono::milliseconds(50);
constexpr std::int64_t kUnitsPerMs = 10000;                // Windows Runtime time spans: 100 ns
constexpr std::int64_t kMaxAge = 300 * 1000 * kUnitsPerMs; // a position up to 300 s old will do

using ActivateFn = HRESULT(WINAPI*)(HSTRING, IInspectable**);
using StringReferenceFn = HRESULT(WINAPI*)(PCWSTR, UINT32, HSTRING_HEADER*, HSTRING*);

json LocationFail(const char* text)
{
    return {{"ok", false}, {"error", text}};
}

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Now() - start).count();
}

// One request, from activation to the coordinate. Every interface is held in
// a local, so that whichever way this returns they are released in the
// reverse order of obtaining them.
json Locate(Clock::time_point start)
{
    // The library stays loaded: later requests find it again at no cost.
    HMODULE combase = LoadLibraryExW(L"combase.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!combase)
        return LocationFail(kNotFound);
    const auto activate =
        reinterpret_cast<ActivateFn>(reinterpret_cast<void*>(GetProcAddress(combase, "RoActivateInstance")));
    const auto reference = reinterpret_cast<StringReferenceFn>(
        reinterpret_cast<void*>(GetProcAddress(combase, "WindowsCreateStringReference")));
    if (!activate || !reference)
        return LocationFail(kNotFound);

    HSTRING_HEADER header;
    HSTRING className = nullptr;
    if (FAILED(reference(kGeolocatorClass, static_cast<UINT32>(std::size(kGeolocatorClass) - 1), &header, &className)))
        return LocationFail(kNotFound);

    Ptr<IInspectable> instance;
    HRESULT hr = activate(className, instance.put());
    if (hr == E_ACCESSDENIED)
        return LocationFail(kDenied);
    if (FAILED(hr) || !instance)
        return LocationFail(kNotFound);
    Ptr<IGeolocator> locator = Try<IGeolocator>(instance);
    if (!locator)
        return LocationFail(kNotFound);
    (void)locator->put_DesiredAccuracy(PositionAccuracy_Default);

    const long long spent = MsSince(start);
    const TimeSpan timeout{spent < kBudgetMs ? (kBudgetMs - spent) * kUnitsPerMs : kUnitsPerMs};
    Ptr<IAsyncOperationGeoposition> operation;
    hr = locator->GetGeopositionAsyncWithAgeAndTimeout(TimeSpan{kMaxAge}, timeout, operation.put());
    if (hr == E_ACCESSDENIED)
        return LocationFail(kDenied);
    if (FAILED(hr) || !operation)
        return LocationFail(kNotFound);
    Ptr<IAsyncInfo> info = As<IAsyncInfo>(operation.get(), __uuidof(IAsyncInfo));
    if (!info)
        return LocationFail(kNotFound);

    for (;;)
    {
        AsyncStatus status = AsyncStatus::Started;
        if (FAILED(info->get_Status(&status)))
            return LocationFail(kNotFound);
        if (status == AsyncStatus::Started)
        {
            if (MsSince(start) < kGiveUpMs)
            {
                (void)WaitUntil(nullptr, Now() + kPollPeriod);
                continue;
            }
            (void)info->Cancel();
            return LocationFail(kTimedOut);
        }
        if (status == AsyncStatus::Canceled)
            return LocationFail(kTimedOut);
        if (status == AsyncStatus::Error)
        {
            HRESULT code = S_OK;
            (void)info->get_ErrorCode(&code);
            return LocationFail(code == E_ACCESSDENIED ? kDenied : kNotFound);
        }
        break; // completed
    }

    Ptr<IGeoposition> position;
    if (FAILED(operation->GetResults(position.put())) || !position)
        return LocationFail(kNotFound);
    Ptr<IGeocoordinate> coordinate;
    if (FAILED(position->get_Coordinate(coordinate.put())) || !coordinate)
        return LocationFail(kNotFound);
    // A read that fails leaves its value not a number.
    double lat = std::numeric_limits<double>::quiet_NaN();
    double lon = lat;
    double accuracy = lat;
    (void)coordinate->get_Latitude(&lat);
    (void)coordinate->get_Longitude(&lon);
    (void)coordinate->get_Accuracy(&accuracy);
    if (!std::isfinite(lat) || !std::isfinite(lon))
        return LocationFail(kNotFound);
    return {{"ok", true}, {"lat", lat}, {"lon", lon}, {"accuracy", std::isfinite(accuracy) ? accuracy : 0.0}};
}

} // namespace

void LocationGet(Call& call)
{
    // A thread that cannot start throws std::system_error here, which the
    // dispatcher answers as a failure.
    StartDetached(
        [call]
        {
            const Clock::time_point start = Now();
            // S_FALSE (already initialised) counts as initialised: it must be
            // balanced too.
            const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            json answer;
            try
            {
                answer = Locate(start);
            }
            catch (const std::exception&)
            {
                answer = LocationFail(kNotFound);
            }
            if (SUCCEEDED(com))
                CoUninitialize();
            call.ok(std::move(answer));
        });
}

} // namespace app
