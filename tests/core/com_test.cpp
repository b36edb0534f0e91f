/*
 * Tests the adapter that turns a callable into a COM callback, together with the holder and the
 * smart pointer around it, by following reference counts by hand. AddRef and Release return the
 * new count, so the expected numbers spell out who holds a reference at each step. A captured
 * Tracker counts destructions, which shows when the callable itself dies.
 */
#include "core/com.h"

#include <gtest/gtest.h>

// A handler interface of the same shape as WebView2's, declared here so that
// the adapter is tested on its own.
MIDL_INTERFACE("6f3c2b9e-1a4d-4c1e-9d55-0b7a52d1c001")
ITestCompletedHandler : public IUnknown
{
public:
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, LPCWSTR text) = 0;
};
// Ties the id to the type for __uuidof. Its parts must repeat the id given to MIDL_INTERFACE
// above.
__CRT_UUID_DECL(ITestCompletedHandler, 0x6f3c2b9e, 0x1a4d, 0x4c1e, 0x9d, 0x55, 0x0b, 0x7a, 0x52, 0xd1, 0xc0, 0x01)

namespace
{

// An id that belongs to neither IUnknown nor the test interface.
const GUID kOther = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// Declaring the copy constructor and destructor suppresses the implicit move, so moving a lambda
// that captures a Tracker copies it, and each copy adds one when it dies. Tests therefore compare
// against a count taken after building.
struct Tracker
{
    int* destroyed;
    Tracker(int* d) : destroyed(d) {}
    Tracker(const Tracker& o) : destroyed(o.destroyed) {}
    ~Tracker() { ++*destroyed; }
};

TEST(Cb, QueryInterfaceAnswersOnlyUnknownAndItsOwnId)
{
    int destroyed = 0;
    auto* cb = new app::CbFor<ITestCompletedHandler>(
        [t = Tracker(&destroyed)](HRESULT, LPCWSTR) { return S_OK; });
    const int before = destroyed;  // temporaries made while building

    // Starts as a non-null value, so the null seen afterwards must have been written by the
    // refused query.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(cb->QueryInterface(kOther, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(cb->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    ASSERT_EQ(cb->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<ITestCompletedHandler*>(cb));
    ASSERT_EQ(cb->QueryInterface(__uuidof(ITestCompletedHandler), &out), S_OK);
    // One reference from new and one from each of the two successful queries make three, so this
    // is the fourth. The refused queries added none.
    EXPECT_EQ(cb->AddRef(), 4u);
    EXPECT_EQ(cb->Release(), 3u);
    EXPECT_EQ(cb->Release(), 2u);
    EXPECT_EQ(cb->Release(), 1u);
    EXPECT_EQ(destroyed, before);
    EXPECT_EQ(cb->Release(), 0u);
    EXPECT_EQ(destroyed, before + 1) << "the callable dies with the last reference";
}

TEST(Cb, InvokeCallsTheCallableAndContainsExceptions)
{
    std::wstring seen;
    auto ok = app::Handler<ITestCompletedHandler>([&](HRESULT hr, LPCWSTR text) {
        seen = text;
        return hr;
    });
    // S_FALSE is a success code other than S_OK, so it shows that the callable's own result is
    // passed on.
    EXPECT_EQ(ok.get()->Invoke(S_FALSE, L"x"), S_FALSE);
    EXPECT_EQ(seen, L"x");

    auto bad = app::Handler<ITestCompletedHandler>([](HRESULT, LPCWSTR) -> HRESULT {
        throw std::runtime_error("inside a handler");
    });
    // The exception stops inside the adapter, and the COM caller sees an ordinary failure code.
    EXPECT_EQ(bad.get()->Invoke(S_OK, L""), E_FAIL);
}

TEST(Cb, HolderDropsOnlyTheCreatorsReference)
{
    int destroyed = 0;
    ITestCompletedHandler* kept = nullptr;
    {
        auto h = app::Handler<ITestCompletedHandler>([t = Tracker(&destroyed)](HRESULT, LPCWSTR) { return S_OK; });
        // What a runtime does when it keeps the handler.
        kept = h;
        kept->AddRef();
    }
    // Read after the block, so the copies destroyed while building are already counted and the
    // release below must add exactly one.
    const int afterHolder = destroyed;
    EXPECT_EQ(kept->Release(), 0u);
    EXPECT_EQ(destroyed, afterHolder + 1);

    // A call that failed kept nothing: the holder alone frees the object.
    int destroyed2 = 0;
    {
        auto h = app::Handler<ITestCompletedHandler>([t = Tracker(&destroyed2)](HRESULT, LPCWSTR) { return S_OK; });
        // Discards the copies destroyed while building, which leaves the end of the block to count
        // the held callable alone.
        destroyed2 = 0;
    }
    EXPECT_EQ(destroyed2, 1);
}

TEST(Ptr, AsOnNullIsEmptyAndMovesLeaveTheSourceEmpty)
{
    IUnknown* none = nullptr;
    EXPECT_FALSE(app::As<IUnknown>(none, IID_IUnknown));

    auto* cb = new app::CbFor<ITestCompletedHandler>([](HRESULT, LPCWSTR) { return S_OK; });
    app::Ptr<ITestCompletedHandler> p(cb);
    auto unk = app::As<IUnknown>(p.get(), IID_IUnknown);
    ASSERT_TRUE(unk);
    EXPECT_FALSE(app::As<IUnknown>(p.get(), kOther));
    app::Ptr<ITestCompletedHandler> q = std::move(p);
    EXPECT_FALSE(p);
    EXPECT_TRUE(q);
    // The pointer p took over the reference from new, unk added the second, and the move to q
    // added none, so this AddRef makes three. The Release below balances it before q and unk let
    // go of theirs.
    EXPECT_EQ(q->AddRef(), 3u);
    EXPECT_EQ(q->Release(), 2u);
}

}  // namespace
