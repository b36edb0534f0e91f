// The stand-in header declares what the program compiles against: each
// interface has an id of its own, which __uuidof finds through what the build
// reads from the declaration, and versioned interfaces derive from their
// predecessors.
#include <WebView2.h>

#include <gtest/gtest.h>

#include "core/com.h"

#include <set>
#include <string>
#include <type_traits>

namespace
{

// The text form has 38 characters, braces and hyphens included, and with its terminator fills 39
// of the 40 places. It consists of ASCII characters only, so narrowing each wide character to char
// loses nothing.
std::string Text(const GUID& g)
{
    wchar_t buf[40] = {};
    StringFromGUID2(g, buf, 40);
    return std::string(buf, buf + wcslen(buf));
}

TEST(WebView2Header, InterfaceIdsAreDistinctAndNotNull)
{
    // The sample takes ids from several families: environments, controllers, views, settings,
    // handlers, frames and event arguments. Distinctness is checked among these entries only, so a
    // new interface is covered once it is added here.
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
        // insert reports false in second when the text is already in the set, so a duplicated id
        // fails at its later appearance and is printed.
        EXPECT_TRUE(seen.insert(Text(id)).second) << Text(id);
    }
}

// __uuidof gives the id written in each declaration: the build's reading of
// the header keeps every field and byte in its place.
TEST(WebView2Header, IdsAreTheOnesTheDeclarationsCarry)
{
    // Comparing the text form exposes a field read in the wrong byte order: the first three fields
    // print as numbers and the last eight bytes one by one, so a swap changes the string. name
    // serves only to say which row failed.
    const struct
    {
        GUID id;
        const char* declared;
        const char* name;
    } cases[] = {
        {__uuidof(ICoreWebView2), "{F7D4C330-C4B5-58AC-859B-2EA60D7810A1}", "ICoreWebView2"},
        {__uuidof(ICoreWebView2_28), "{E2AD4BE4-0D98-55CE-A416-F4CB5CD4FCCF}", "ICoreWebView2_28"},
        {__uuidof(ICoreWebView2Environment), "{428BD682-BB01-5B07-9829-98975D572481}", "ICoreWebView2Environment"},
        {__uuidof(ICoreWebView2Settings6), "{77EE0D14-2043-5ED4-AB3C-3F5803AF1D98}", "ICoreWebView2Settings6"},
        {__uuidof(ICoreWebView2Frame7), "{2D3E93FC-46B1-5D9B-B641-81192635014F}", "ICoreWebView2Frame7"},
        {__uuidof(ICoreWebView2NavigationCompletedEventHandler), "{9F1A3ADA-FB3F-5626-AA5E-4A77FB8A0BD7}",
         "ICoreWebView2NavigationCompletedEventHandler"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(c.id), c.declared) << c.name;
}

TEST(WebView2Header, VersionedInterfacesDeriveFromTheirPredecessors)
{
    // These checks are made by the compiler, so a broken chain stops the build and nothing is left
    // to do at run time. is_base_of also accepts indirect bases: the first line shows that version
    // 28 reaches the root, the second that it passes through version 27.
    static_assert(std::is_base_of_v<ICoreWebView2, ICoreWebView2_28>);
    static_assert(std::is_base_of_v<ICoreWebView2_27, ICoreWebView2_28>);
    static_assert(std::is_base_of_v<ICoreWebView2Environment, ICoreWebView2Environment15>);
    static_assert(std::is_base_of_v<ICoreWebView2Settings, ICoreWebView2Settings6>);
    static_assert(std::is_base_of_v<ICoreWebView2Controller, ICoreWebView2Controller3>);
    static_assert(std::is_base_of_v<ICoreWebView2Frame, ICoreWebView2Frame7>);
    static_assert(std::is_base_of_v<IUnknown, ICoreWebView2Deferral>);
    // The entry point is compared as a whole pointer type, return type and parameter list
    // together. The tests cast the address from GetProcAddress to this type, so a differing
    // declaration would make them call it wrongly.
    static_assert(
        std::is_same_v<decltype(&CreateCoreWebView2EnvironmentWithOptions),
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
            // The comparison adds 1 only for a success code with the text "null". The pointer is
            // tested before the wstring is built, since building one from a null pointer is not
            // allowed.
            calls += SUCCEEDED(hr) && json && std::wstring(json) == L"null";
            return S_OK;
        });
    EXPECT_EQ(done.get()->Invoke(S_OK, L"null"), S_OK);
    // The comma expression counts the call and still returns S_OK. The three handlers add one
    // each, which gives the 3 expected below.
    auto nav = app::Handler<ICoreWebView2NavigationCompletedEventHandler>(
        [&](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs*) { return ++calls, S_OK; });
    EXPECT_EQ(nav.get()->Invoke(nullptr, nullptr), S_OK);
    auto cleared = app::Handler<ICoreWebView2ClearBrowsingDataCompletedHandler>([&](HRESULT) { return ++calls, S_OK; });
    EXPECT_EQ(cleared.get()->Invoke(S_OK), S_OK);
    EXPECT_EQ(calls, 3);

    // A successful QueryInterface hands out a reference, so it is released through raw. The second
    // query asks for another handler's id, which the adapter must refuse; a refusal gives out no
    // reference, so there is nothing to release.
    void* raw = nullptr;
    EXPECT_EQ(nav.get()->QueryInterface(__uuidof(ICoreWebView2NavigationCompletedEventHandler), &raw), S_OK);
    static_cast<IUnknown*>(raw)->Release();
    EXPECT_EQ(nav.get()->QueryInterface(__uuidof(ICoreWebView2NavigationStartingEventHandler), &raw), E_NOINTERFACE);
}

} // namespace
