/*
 * Checks the blocker's rules without a window or tab: reading the list, matching a host, building
 * the runtime's URI filters and normalising addresses. A DomainSet, the form the parser returns,
 * is turned into a DomainIndex, which BlockedBy searches for the host or a parent domain.
 * DocumentAddress brings differently written addresses to one form, so a navigation can be
 * compared with its request.
 */
#include "tabfeatures/features.h"

#include <gtest/gtest.h>

namespace
{

using app::tb::BlockedBy;
using app::tb::DomainSet;
using app::tb::ParseBlockList;

std::string List(const app::json& domains)
{
    return app::json{{"domains", domains}}.dump();
}

TEST(BlockList, EntriesOfTheRightFormAreKeptLowerCaseWithoutOuterDots)
{
    // The length limit is 253: 249 letters plus ".com" is kept, while 250 plus ".com" makes 254
    // and is dropped.
    const std::string long253 = std::string(249, 'a') + ".com";
    const std::string long254 = std::string(250, 'a') + ".com";
    // Form is judged before the outer dots go: "a.." is kept as "a", while "ab" is dropped.
    // "Ads.Example." and "ads.example" end up as one entry.
    const DomainSet got =
        ParseBlockList(List({"Ads.Example.", "..tracker.test", "ab", "a b.example", "x_y.example", " pad.example",
                             "...", long253, long254, 5, nullptr, "ads.example", "ex-ample.test", "ü.example", "a.."}));
    EXPECT_EQ(got, (DomainSet{"a", "ads.example", "ex-ample.test", long253, "tracker.test"}));
}

TEST(BlockList, AnythingButAnObjectWithADomainsListIsEmpty)
{
    // A trailing comma and a comment are not valid JSON; they must give an empty list, not an
    // exception or a partial one.
    for (const char* text : {"", "[]", R"({"domains":"ads.example"})", R"({"list":["ads.example"]})",
                             R"({"domains":["ads.example"],})", R"(/* c */ {"domains":["ads.example"]})"})
        EXPECT_TRUE(ParseBlockList(text).empty()) << text;
}

TEST(BlockList, AHostMatchesWhenItOrAParentDomainIsListed)
{
    // The single label "com" is listed to show that it blocks the names below it, as with
    // "shop.com".
    const DomainSet names{"ads.example", "tracker.test", "com"};
    const app::tb::DomainIndex domains(names);
    const struct
    {
        std::string host;
        const char* by;
    } cases[] = {
        {"ads.example", "ads.example"},
        {"deep.sub.ads.example", "ads.example"},
        {"ADS.Example", "ads.example"},
        {"ads.example.", "ads.example"},
        {"ads.example...", "ads.example"},
        {"x.tracker.test.", "tracker.test"},
        {"badads.example", ""},
        {"ads.example.org", ""},
        {"example", ""},
        {"shop.com", "com"},
        {"", ""},
        {".", ""},
        {"ads.", ""},
        {"a..ads.example", "ads.example"},
        {std::string(300, 'a') + ".ads.example", "ads.example"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BlockedBy(domains, c.host), c.by) << c.host;
}

TEST(BlockList, FiltersCoverThePlainFormPortsTrailingDotsAndUserInformation)
{
    // Subdomains need no patterns of their own with "@", because the star in "*.ads.example" also
    // covers text such as "u:p@sub".
    EXPECT_EQ(app::tb::BlockFilters("ads.example"),
              (std::vector<std::wstring>{L"*://ads.example/*", L"*://*.ads.example/*", L"*://ads.example:*",
                                         L"*://*.ads.example:*", L"*://ads.example.*", L"*://*.ads.example.*",
                                         L"*://*@ads.example/*", L"*://*@ads.example:*", L"*://*@ads.example.*"}));
}

TEST(BlockList, ANavigationsAddressAndItsRequestAreTheSameDocumentHoweverWritten)
{
    const struct
    {
        const char* written;
        const char* address;
    } cases[] = {
        {"http://ads.example:8080/x", "http://ads.example:8080/x"},
        {"http://ADS.Example:8080/x", "http://ads.example:8080/x"},
        {"HTTP://ads.example:8080/x#part", "http://ads.example:8080/x"},
        {"http://ads.example:8080", "http://ads.example:8080/"},
        {"http://ads.example:8080?q=1#f", "http://ads.example:8080/?q=1"},
        {"http://ads.example:80/x", "http://ads.example/x"},
        {"https://ads.example:443/", "https://ads.example/"},
        {"http://ads.example:8080/a/../b/./c", "http://ads.example:8080/b/c"},
        {"http://ads.example:8080/a/b/..", "http://ads.example:8080/a/"},
        {"http://ads.example:8080/../../x", "http://ads.example:8080/x"},
        {"http://ads.example:8080/a/.", "http://ads.example:8080/a/"},
        {"http://ads.example:8080/x?a/../b", "http://ads.example:8080/x?a/../b"},
        {"http://\xeb\xb0\xb0\xeb\x84\x88.example:8080/x", "http://xn--h50bo5s.example:8080/x"},
        {"about:blank", ""},
        {"data:text/html,x", ""},
        {"", ""},
    };
    // Default ports go (80 for http, 443 for https), dot segments are resolved so "/a/../b/./c"
    // becomes "/b/c", and the fragment is cut. A query keeps its "..". The about and data
    // addresses give an empty string.
    for (const auto& c : cases)
        EXPECT_EQ(app::tb::DocumentAddress(c.written), c.address) << c.written;
}

} // namespace
