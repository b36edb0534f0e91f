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
    const std::string long253 = std::string(249, 'a') + ".com";
    const std::string long254 = std::string(250, 'a') + ".com";
    const DomainSet got =
        ParseBlockList(List({"Ads.Example.", "..tracker.test", "ab", "a b.example", "x_y.example", " pad.example",
                             "...", long253, long254, 5, nullptr, "ads.example", "ex-ample.test", "ü.example", "a.."}));
    EXPECT_EQ(got, (DomainSet{"a", "ads.example", "ex-ample.test", long253, "tracker.test"}));
}

TEST(BlockList, AnythingButAnObjectWithADomainsListIsEmpty)
{
    for (const char* text : {"", "[]", R"({"domains":"ads.example"})", R"({"list":["ads.example"]})",
                             R"({"domains":["ads.example"],})", R"(/* c */ {"domains":["ads.example"]})"})
        EXPECT_TRUE(ParseBlockList(text).empty()) << text;
}

TEST(BlockList, AHostMatchesWhenItOrAParentDomainIsListed)
{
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
    EXPECT_EQ(app::tb::BlockFilters("ads.example"),
              (std::vector<std::wstring>{L"*://ads.example/*", L"*://*.ads.example/*", L"*://ads.example:*",
                                         L"*://*.ads.example:*", L"*://ads.example.*", L"*://*.ads.example.*",
                                         L"*://*@ads.example/*", L"*://*@ads.example:*", L"*://*@ads.example.*"}));
}

} // namespace
