// The stand-in header declares what the program compiles against: each
// interface has an id of its own that __uuidof finds, and versioned
// interfaces derive from their predecessors.
#include <WebView2.h>

#include <gtest/gtest.h>

#include "core/com.h"

#include <set>
#include <string>
#include <type_traits>

namespace
{

std::string Text(const GUID& g)
{
    wchar_t buf[40] = {};
    StringFromGUID2(g, buf, 40);
    return std::string(buf, buf + wcslen(buf));
}

TEST(WebView2Header, InterfaceIdsAreDistinctAndNotNull)
{
    const GUID ids[] = {
        __uuidof(ICoreWebView2Environment),
        __uuidof(ICoreWebView2Environment10),
        __uuidof(ICoreWebView2Environment15),
        __uuidof(ICoreWebView2Controller),
        __uuidof(ICoreWebView2Controller2),
        __uuidof(ICoreWebView2),
        __uuidof(ICoreWebView2_3),
        __uuidof(ICoreWebView2_28),
        __uuidof(ICoreWebView2Settings6),
        __uuidof(ICoreWebView2NavigationCompletedEventHandler),
        __uuidof(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler),
        __uuidof(ICoreWebView2Frame7),
        __uuidof(ICoreWebView2PermissionRequestedEventArgs3),
    };
    std::set<std::string> seen;
    for (const GUID& id : ids)
    {
        EXPECT_FALSE(IsEqualGUID(id, GUID_NULL));
        EXPECT_FALSE(IsEqualGUID(id, IID_IUnknown));
        EXPECT_TRUE(seen.insert(Text(id)).second) << Text(id);
    }
}

TEST(WebView2Header, VersionedInterfacesDeriveFromTheirPredecessors)
{
    static_assert(std::is_base_of_v<ICoreWebView2, ICoreWebView2_28>);
    static_assert(std::is_base_of_v<ICoreWebView2_27, ICoreWebView2_28>);
    static_assert(std::is_base_of_v<ICoreWebView2Environment, ICoreWebView2Environment15>);
    static_assert(std::is_base_of_v<ICoreWebView2Settings, ICoreWebView2Settings6>);
    static_assert(std::is_base_of_v<ICoreWebView2Controller, ICoreWebView2Controller3>);
    static_assert(std::is_base_of_v<ICoreWebView2Frame, ICoreWebView2Frame7>);
    static_assert(std::is_base_of_v<IUnknown, ICoreWebView2Deferral>);
    static_assert(
        std::is_same_v<CreateCoreWebView2EnvironmentWithOptionsFn,
                       HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                                                ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*)>);
    SUCCEED();
}

// The program's one handler adapter must fit every handler shape the header
// declares: (sender, args), (HRESULT, text) and (HRESULT).
TEST(WebView2Header, HandlerAdapterFitsTheDeclaredHandlers)
{
    int calls = 0;
    auto done = app::Handler<ICoreWebView2ExecuteScriptCompletedHandler>(
        [&](HRESULT hr, LPCWSTR json)
        {
            calls += SUCCEEDED(hr) && json && std::wstring(json) == L"null";
            return S_OK;
        });
    EXPECT_EQ(done.get()->Invoke(S_OK, L"null"), S_OK);
    auto nav = app::Handler<ICoreWebView2NavigationCompletedEventHandler>(
        [&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) { return ++calls, S_OK; });
    EXPECT_EQ(nav.get()->Invoke(nullptr, nullptr), S_OK);
    auto cleared = app::Handler<ICoreWebView2ClearBrowsingDataCompletedHandler>([&](HRESULT) { return ++calls, S_OK; });
    EXPECT_EQ(cleared.get()->Invoke(S_OK), S_OK);
    EXPECT_EQ(calls, 3);

    void* raw = nullptr;
    EXPECT_EQ(nav.get()->QueryInterface(__uuidof(ICoreWebView2NavigationCompletedEventHandler), &raw), S_OK);
    static_cast<IUnknown*>(raw)->Release();
    EXPECT_EQ(nav.get()->QueryInterface(__uuidof(ICoreWebView2NavigationStartingEventHandler), &raw), E_NOINTERFACE);
}

} // namespace
