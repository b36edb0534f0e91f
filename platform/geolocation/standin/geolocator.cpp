// Stand-in of the system's location class for the test prefix: an in-process
// Windows Runtime server of "Windows.Devices.Geolocation.Geolocator" with the
// objects that one position request meets (the locator, the asynchronous
// operation, the position and its coordinate).
//
// What it answers is chosen by the environment variable
// ZELT_GEOLOCATOR_STANDIN of the process, read when a locator is activated:
// space-separated words, each of them optional:
//   lat=<number> lon=<number> accuracy=<number>   the position ("nan", "inf" too)
//   settle=<ms>          the operation reports Started for this long first
//   pending              the operation never settles (until cancelled)
//   canceled             the operation reports Canceled
//   error=<hresult>      the operation ends in Error with this code
//   deny=activation|request       E_ACCESSDENIED at that step
//   fail=activation|no-object|no-interface|request|no-operation|status|
//        results|no-results|coordinate|no-coordinate
//                        that step fails (or answers S_OK with nothing)
//   hold                 activation waits until StandinRelease
// Tests read what happened through the Standin* exports.
#include "geolocation.h"

#include <activation.h>
#include <winstring.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>

using namespace geolocation;

namespace
{

// GetResults returns this in every state but Completed, so also after a cancel or an error.
constexpr HRESULT kIllegalMethodCall = static_cast<HRESULT>(0x8000000E); // E_ILLEGAL_METHOD_CALL

std::atomic<long> g_live{0};
std::atomic<long> g_requests{0};
std::atomic<long> g_cancels{0};
std::atomic<long> g_held{0};
// Guards the three g_last values below. Age and timeout are written under one lock, so
// StandinLastRequest cannot pair the age of one request with the timeout of another.
std::mutex g_lastLock;
// Raw TimeSpan durations in steps of 100 ns: a timeout of ten seconds is kept as 100000000.
std::int64_t g_lastAge = -1;
std::int64_t g_lastTimeout = -1;
std::int32_t g_lastAccuracy = -1;

HANDLE ReleaseEvent()
{
    // Made on first use, and only once even when threads race here. The event is manual-reset and
    // starts unsignalled, so one SetEvent lets all waiters through and the gate stays open until
    // ResetEvent.
    static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

// A copy is handed from the locator to its operations, positions and coordinates. A change of the
// variable therefore reaches only locators activated after it.
struct Settings
{
    double lat = 37.5665;
    double lon = 126.978;
    double accuracy = 25.0;
    ULONGLONG settleMs = 0;
    bool pending = false;
    bool canceled = false;
    // Only failure codes count, as Status tests this with FAILED; error=0 still ends in Completed.
    HRESULT error = S_OK;
    std::wstring deny;
    std::wstring fail;
    bool hold = false;
};

// An out parameter's value, the way every getter here answers.
template <typename T, typename V> HRESULT Put(T* out, V value)
{
    // V is deduced apart from T, so a getter can pass nullptr for an interface pointer or 1 for a
    // UINT32; the assignment converts.
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

Settings ReadSettings()
{
    Settings s;
    wchar_t text[1024] = {};
    // An unset and an empty variable both give 0 here and keep the defaults, which describe a
    // request that succeeds at once.
    if (!GetEnvironmentVariableW(L"ZELT_GEOLOCATOR_STANDIN", text, 1024))
        return s;
    std::wistringstream words(text);
    std::wstring w;
    while (words >> w)
    {
        const size_t eq = w.find(L'=');
        const std::wstring key = w.substr(0, eq);
        // The npos test matters: npos + 1 wraps to 0, and substr(0) would return the whole word,
        // giving "pending" the value "pending".
        const std::wstring value = eq == std::wstring::npos ? L"" : w.substr(eq + 1);
        // Unknown keys are ignored and a repeated key overwrites the earlier value. Numbers that
        // do not parse become 0. The error code is read with base 0, so 0x80004005 and 2147500037
        // mean the same.
        if (key == L"lat")
            s.lat = wcstod(value.c_str(), nullptr);
        else if (key == L"lon")
            s.lon = wcstod(value.c_str(), nullptr);
        else if (key == L"accuracy")
            s.accuracy = wcstod(value.c_str(), nullptr);
        else if (key == L"settle")
            s.settleMs = wcstoull(value.c_str(), nullptr, 10);
        else if (key == L"pending")
            s.pending = true;
        else if (key == L"canceled")
            s.canceled = true;
        else if (key == L"error")
            s.error = static_cast<HRESULT>(wcstoul(value.c_str(), nullptr, 0));
        else if (key == L"deny")
            s.deny = value;
        else if (key == L"fail")
            s.fail = value;
        else if (key == L"hold")
            s.hold = true;
    }
    return s;
}

// Reference counting, IUnknown and IInspectable for an object offering the
// interfaces Ifaces (each derived from IInspectable). Counted in g_live while
// it exists, when `counted`.
template <bool counted, typename... Ifaces> class Object : public Ifaces...
{
  public:
    Object()
    {
        if (counted)
            ++g_live;
    }
    // Virtual because Release deletes through this base, while the derived classes hold Settings
    // with strings that must be destroyed too.
    virtual ~Object()
    {
        if (counted)
            --g_live;
    }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // The fold compares iid with each interface and stops at the first match. The cast there
    // selects the right base: on an Operation, IAsyncInfo has another address than
    // IAsyncOperationGeoposition, so returning plain `this` would give callers the wrong vtable.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // IUnknown must give the same pointer on every query, as COM compares identity by it. With
        // two interface bases a direct cast to IUnknown would be ambiguous, hence First.
        // IAgileObject adds no methods, so the same pointer can answer for it.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(IInspectable)) ||
            IsEqualIID(iid, IID_IAgileObject))
            *out = static_cast<First*>(this);
        else
            (void)((IsEqualIID(iid, __uuidof(Ifaces)) ? (*out = static_cast<Ifaces*>(this), true) : false) || ...);
        if (!*out)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because refs_ no longer exists after the delete. The atomic
        // decrement lets exactly one caller see 0.
        const long left = --refs_;
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** iids) override
    {
        if (!count || !iids)
            return E_POINTER;
        *count = 0;
        *iids = nullptr;
        return S_OK;
    }
    // A null HSTRING is the Windows Runtime's empty string, so the caller gets a valid but empty
    // name.
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override { return Put(name, nullptr); }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override { return Put(level, BaseTrust); }

  private:
    // Picks the first type of a pack: for Operation that is IAsyncOperationGeoposition.
    template <typename T, typename...> struct Head
    {
        using Type = T;
    };
    using First = typename Head<Ifaces...>::Type;
    // Starts at 1, the creator's reference. The methods that make objects pass the new pointer
    // straight to the out parameter, so that reference becomes the caller's and no AddRef is
    // needed.
    std::atomic<long> refs_{1};
};

class Coordinate final : public Object<true, IGeocoordinate>
{
  public:
    explicit Coordinate(const Settings& s) : s_(s) {}
    HRESULT STDMETHODCALLTYPE get_Latitude(double* value) override { return Put(value, s_.lat); }
    HRESULT STDMETHODCALLTYPE get_Longitude(double* value) override { return Put(value, s_.lon); }
    HRESULT STDMETHODCALLTYPE get_Accuracy(double* value) override { return Put(value, s_.accuracy); }
    // The service reports none of the optional values.
    HRESULT STDMETHODCALLTYPE get_Altitude(IInspectable** value) override { return Put(value, nullptr); }
    HRESULT STDMETHODCALLTYPE get_AltitudeAccuracy(IInspectable** value) override { return Put(value, nullptr); }
    HRESULT STDMETHODCALLTYPE get_Heading(IInspectable** value) override { return Put(value, nullptr); }
    HRESULT STDMETHODCALLTYPE get_Speed(IInspectable** value) override { return Put(value, nullptr); }
    HRESULT STDMETHODCALLTYPE get_Timestamp(DateTime* value) override
    {
        FILETIME now;
        GetSystemTimeAsFileTime(&now);
        // FILETIME and DateTime both count 100 ns steps from 1601, so the halves are only joined:
        // high 1 and low 5 give 4294967301. The widening cast has to come before the shift by 32.
        // The time is that of this call, so two reads can differ.
        return Put(value, DateTime{(static_cast<std::int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime});
    }

  private:
    Settings s_;
};

class Position final : public Object<true, IGeoposition>
{
  public:
    explicit Position(const Settings& s) : s_(s) {}
    // Each call makes a new Coordinate that the caller must release. The out pointer is cleared
    // first, so it is null on failure and for "no-coordinate", which still returns S_OK.
    HRESULT STDMETHODCALLTYPE get_Coordinate(IGeocoordinate** value) override
    {
        if (!value)
            return E_POINTER;
        *value = nullptr;
        if (s_.fail == L"coordinate")
            return E_FAIL;
        if (s_.fail != L"no-coordinate")
            *value = new Coordinate(s_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_CivicAddress(IInspectable** value) override { return Put(value, nullptr); }

  private:
    Settings s_;
};

// No thread or timer stands behind an operation: its state is worked out from the clock and the
// settings whenever a method asks. As put_Completed is refused, a client has to poll get_Status.
class Operation final : public Object<true, IAsyncOperationGeoposition, IAsyncInfo>
{
  public:
    explicit Operation(const Settings& s) : s_(s), started_(GetTickCount64()) {}

    HRESULT STDMETHODCALLTYPE put_Completed(IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Completed(IUnknown** handler) override { return Put(handler, nullptr); }
    HRESULT STDMETHODCALLTYPE GetResults(IGeoposition** results) override
    {
        if (!results)
            return E_POINTER;
        *results = nullptr;
        // The state is tested before the "fail" words, so with settle=200 fail=results a call
        // after 100 ms gets kIllegalMethodCall and one after 300 ms gets E_FAIL.
        if (Status() != AsyncStatus::Completed)
            return kIllegalMethodCall;
        if (s_.fail == L"results")
            return E_FAIL;
        if (s_.fail != L"no-results")
            *results = new Position(s_);
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_Id(UINT32* id) override { return Put(id, 1); }
    HRESULT STDMETHODCALLTYPE get_Status(AsyncStatus* status) override
    {
        if (!status)
            return E_POINTER;
        // Affects this getter only; GetResults and get_ErrorCode call Status() directly and still
        // see the real state.
        if (s_.fail == L"status")
            return E_FAIL;
        *status = Status();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* code) override
    {
        return Put(code, Status() == AsyncStatus::Error ? s_.error : S_OK);
    }
    HRESULT STDMETHODCALLTYPE Cancel() override
    {
        // Counts calls, not effects: a cancel that comes after the operation has settled is
        // counted as well.
        ++g_cancels;
        // Only a Started operation can be cancelled. A late cancel leaves Completed or Error in
        // place, and results stay readable.
        if (Status() == AsyncStatus::Started)
            cancelled_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

  private:
    // The order sets which word wins: a cancel beats all, then "pending" and the settle time hide
    // an error. With settle=100 error=0x80004005 the state is Started at 40 ms and Error from 100
    // ms on, while "canceled" shows at once whatever the settle time.
    AsyncStatus Status() const
    {
        if (cancelled_ || s_.canceled)
            return AsyncStatus::Canceled;
        if (s_.pending || GetTickCount64() - started_ < s_.settleMs)
            return AsyncStatus::Started;
        if (FAILED(s_.error))
            return AsyncStatus::Error;
        return AsyncStatus::Completed;
    }

    Settings s_;
    ULONGLONG started_;
    // Atomic, so that one thread may cancel while another polls.
    std::atomic<bool> cancelled_{false};
};

class Locator final : public Object<true, IGeolocator>
{
  public:
    explicit Locator(const Settings& s) : s_(s) {}

    HRESULT STDMETHODCALLTYPE get_DesiredAccuracy(PositionAccuracy* value) override
    {
        return Put(value, accuracy_.load());
    }
    HRESULT STDMETHODCALLTYPE put_DesiredAccuracy(PositionAccuracy value) override
    {
        // Stored twice: per locator for the getter, and globally so that tests can read it after
        // the locator is gone.
        accuracy_ = value;
        std::lock_guard<std::mutex> lock(g_lastLock);
        g_lastAccuracy = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_MovementThreshold(double*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_MovementThreshold(double) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_ReportInterval(UINT32*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE put_ReportInterval(UINT32) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_LocationStatus(PositionStatus* value) override
    {
        return Put(value, PositionStatus_Ready);
    }
    HRESULT STDMETHODCALLTYPE GetGeopositionAsync(IAsyncOperationGeoposition** value) override
    {
        // A plain request is thus recorded with age 0 and timeout 9223372036854775807, and is
        // counted once, by the method it calls.
        return GetGeopositionAsyncWithAgeAndTimeout(TimeSpan{0}, TimeSpan{0x7FFFFFFFFFFFFFFF}, value);
    }
    HRESULT STDMETHODCALLTYPE GetGeopositionAsyncWithAgeAndTimeout(TimeSpan maximumAge, TimeSpan timeout,
                                                                   IAsyncOperationGeoposition** value) override
    {
        if (!value)
            return E_POINTER;
        *value = nullptr;
        {
            std::lock_guard<std::mutex> lock(g_lastLock);
            g_lastAge = maximumAge.Duration;
            g_lastTimeout = timeout.Duration;
        }
        // Counted and recorded before the "deny" and "fail" tests, so refused requests show up
        // too. A call with a null out pointer returns earlier and leaves no trace.
        ++g_requests;
        if (s_.deny == L"request")
            return E_ACCESSDENIED;
        if (s_.fail == L"request")
            return E_FAIL;
        if (s_.fail != L"no-operation")
            *value = new Operation(s_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_PositionChanged(IUnknown*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_PositionChanged(EventRegistrationToken) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE add_StatusChanged(IUnknown*, EventRegistrationToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE remove_StatusChanged(EventRegistrationToken) override { return E_NOTIMPL; }

  private:
    Settings s_;
    std::atomic<PositionAccuracy> accuracy_{PositionAccuracy_Default};
};

// A locator offering only IInspectable, for the "no such interface" case.
class Bare final : public Object<true, IInspectable>
{
};

// Left out of g_live, so a factory that a client keeps does not hide whether the objects of a
// request were all released.
class Factory final : public Object<false, IActivationFactory>
{
  public:
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override
    {
        if (!instance)
            return E_POINTER;
        *instance = nullptr;
        // Read before the wait below, so changing the variable during a hold does not alter the
        // activation being held.
        const Settings s = ReadSettings();
        // Comes before the "deny" and "fail" tests, so "hold deny=activation" waits first and is
        // refused after the release.
        if (s.hold)
        {
            ++g_held;
            WaitForSingleObject(ReleaseEvent(), INFINITE);
            --g_held;
        }
        if (s.deny == L"activation")
            return E_ACCESSDENIED;
        if (s.fail == L"activation")
            return E_FAIL;
        if (s.fail == L"no-object")
            return S_OK;
        if (s.fail == L"no-interface")
            *instance = new Bare();
        else
            *instance = static_cast<IGeolocator*>(new Locator(s));
        return S_OK;
    }
};

} // namespace

extern "C"
{

    __declspec(dllexport) HRESULT WINAPI DllGetActivationFactory(HSTRING classId, IActivationFactory** factory)
    {
        if (!factory)
            return E_POINTER;
        *factory = nullptr;
        UINT32 length = 0;
        const wchar_t* name = WindowsGetStringRawBuffer(classId, &length);
        // The length is passed on because an HSTRING may contain zero characters; the whole name
        // has to match.
        if (!name || std::wstring(name, length) != kGeolocatorClass)
            return CLASS_E_CLASSNOTAVAILABLE;
        *factory = new Factory();
        return S_OK;
    }

    __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow()
    {
        return S_FALSE; // the test's counters live here
    }

    // Objects of a request still alive (locators, operations, positions,
    // coordinates).
    __declspec(dllexport) long WINAPI StandinLiveObjects()
    {
        return g_live.load();
    }

    // Position requests made, and Cancel calls on operations.
    __declspec(dllexport) long WINAPI StandinRequests()
    {
        return g_requests.load();
    }
    __declspec(dllexport) long WINAPI StandinCancels()
    {
        return g_cancels.load();
    }

    // Activations waiting for StandinRelease ("hold"); StandinRelease lets every
    // one of them, and every later one, go on.
    __declspec(dllexport) long WINAPI StandinHeld()
    {
        // The count rises just before the wait, so once a test reads 1 here, that activation has
        // already taken its settings.
        return g_held.load();
    }
    __declspec(dllexport) void WINAPI StandinRelease()
    {
        // Also works before any activation, since ReleaseEvent creates the event on demand; a
        // later "hold" then passes straight through.
        SetEvent(ReleaseEvent());
    }
    __declspec(dllexport) void WINAPI StandinRehold()
    {
        // Closes the gate for later activations. Wait until StandinHeld is back to 0 first: an
        // activation that was counted but has not reached its wait would be held again.
        ResetEvent(ReleaseEvent());
    }

    // The arguments of the latest position request and the latest desired
    // accuracy set (-1 for none yet).
    __declspec(dllexport) void WINAPI
        StandinLastRequest(std::int64_t* maximumAge, std::int64_t* timeout, std::int32_t* desiredAccuracy)
    {
        // All three pointers are written without a test, so none may be null. The accuracy comes
        // from put_DesiredAccuracy and may belong to another locator than the request.
        std::lock_guard<std::mutex> lock(g_lastLock);
        *maximumAge = g_lastAge;
        *timeout = g_lastTimeout;
        *desiredAccuracy = g_lastAccuracy;
    }

} // extern "C"
