/*
 * Drives the key-value store through its bridge requests "store.get" and "store.set" and compares
 * whole replies, including the exact error texts. Each fixture test starts with a fresh data root,
 * and a value lives there in a file of its own, which some tests read or write directly to see
 * past the requests. The tests also follow the change event that a successful set sends to the
 * other windows, and check that a failed one sends none.
 */
#include "core/app.h"
#include "core/store.h"
#include "support/bridge.h"
#include "support/pump.h"
#include "support/ui.h"

#include <gtest/gtest.h>

namespace
{

using app::json;

class Store : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        zt::EnsureUiThread();
        // The data root is replaced before the module starts, so a test cannot see values stored
        // by an earlier one.
        app::g_root = zt::FreshDir("store");
        zt::InitModule("store");
    }

    // The reply is dereferenced without a check, so these helpers are for requests that do get an
    // answer. The window number says who is asking, which matters for the change event.
    static json Get(const json& args, int window = 1) { return *zt::Request(window, "store.get", args); }
    static json Set(const json& args, int window = 1) { return *zt::Request(window, "store.set", args); }
    static json Ok(json result) { return json{{"ok", true}, {"result", std::move(result)}}; }
    static json Err(const char* text) { return json{{"ok", false}, {"error", text}}; }
    // Removes the request's id, so that replies can be compared with a fixed expected object.
    static json Strip(json reply)
    {
        reply.erase("id");
        return reply;
    }
};

TEST_F(Store, ValuesRoundTripAndMissingIsNull)
{
    // Asking for a name that was never stored succeeds with null; it is not an error.
    EXPECT_EQ(Strip(Get({{"name", "never-set"}})), Ok({{"value", nullptr}}));

    EXPECT_EQ(Strip(Set({{"name", "empty"}, {"value", ""}})), Ok(json::object()));
    EXPECT_EQ(Strip(Get({{"name", "empty"}})), Ok({{"value", ""}})) << "the empty value is not a missing one";

    const std::string text = R"({"theme":"dark","한글":[1,2]})";
    EXPECT_EQ(Strip(Set({{"name", "ui_state-2"}, {"value", text}})), Ok(json::object()));
    EXPECT_EQ(Strip(Get({{"name", "ui_state-2"}})), Ok({{"value", text}}));

    std::string onDisk;
    ASSERT_TRUE(app::ReadAll(app::g_root / L"store" / L"s_ui_state-2.dat", onDisk));
    EXPECT_EQ(onDisk, text) << "the file holds the value's bytes exactly";

    EXPECT_EQ(Strip(Set({{"name", "ui_state-2"}, {"value", "second"}})), Ok(json::object()));
    EXPECT_EQ(Strip(Get({{"name", "ui_state-2"}})), Ok({{"value", "second"}}));
}

TEST_F(Store, ForeignBytesAreReadBackWithReplacementCharacters)
{
    // Writes the file directly, since the point is content that did not come through "store.set".
    // The byte FF cannot occur in UTF-8 and comes back as U+FFFD. The literal is split because b
    // would otherwise be read as part of the hex escape.
    ASSERT_TRUE(app::WriteAtomic(app::g_root / L"store" / L"s_raw.dat", std::string("a\xFF"
                                                                                    "b")));
    EXPECT_EQ(Strip(Get({{"name", "raw"}})), Ok({{"value", "a\xEF\xBF\xBD"
                                                           "b"}}));
}

TEST_F(Store, NamesAreCheckedForPresenceTypeLengthThenPattern)
{
    const std::string longest(64, 'a');
    const std::string tooLong(65, 'a');
    struct Case
    {
        json args;
        const char* error;  // nullptr: accepted
    };
    // The error text shows which check stopped the name. 65 letters would fit the pattern, so
    // their length is what gets refused. The empty name passes the length check and fails the
    // pattern. An underscore or hyphen may not come first, though "ui_state-2" is a valid name.
    const Case cases[] = {
        {json::object(), "name 없음"},
        {{{"name", nullptr}}, "name 없음"},
        {{{"name", 5}}, "name 형식 오류"},
        {{{"name", tooLong}}, "name 길이 오류"},
        {{{"name", ""}}, "name 형식 오류"},
        {{{"name", "Upper"}}, "name 형식 오류"},
        {{{"name", "_lead"}}, "name 형식 오류"},
        {{{"name", "-lead"}}, "name 형식 오류"},
        {{{"name", "a.b"}}, "name 형식 오류"},
        {{{"name", "a/b"}}, "name 형식 오류"},
        {{{"name", "..\\x"}}, "name 형식 오류"},
        {{{"name", "a\nb"}}, "name 형식 오류"},
        {{{"name", "가"}}, "name 형식 오류"},
        {{{"name", longest}}, nullptr},
        {{{"name", "0"}}, nullptr},
    };
    for (const auto& c : cases)
    {
        // The accepted names have no stored value in the fresh root, so a successful reply carries
        // null.
        const json reply = Strip(Get(c.args));
        if (c.error)
            EXPECT_EQ(reply, Err(c.error)) << c.args.dump();
        else
            EXPECT_EQ(reply, Ok({{"value", nullptr}})) << c.args.dump();
    }
}

TEST_F(Store, SetChecksTheValueBeforeTheNamePattern)
{
    const std::string largest(262'144, 'v');
    struct Case
    {
        json args;
        const char* error;
    };
    // The order is the name's presence, type and length, then the same for the value, and the
    // name's pattern last. "Bad.Name" with an oversized value therefore reports the value, while a
    // name of 65 letters with a numeric value reports the name.
    const Case cases[] = {
        {{{"name", "k"}}, "value 없음"},
        {{{"name", "k"}, {"value", 1}}, "value 형식 오류"},
        {{{"name", "k"}, {"value", largest + "v"}}, "value 길이 오류"},
        {{{"name", "Bad.Name"}, {"value", largest + "v"}}, "value 길이 오류"},
        {{{"name", "Bad.Name"}, {"value", json::array()}}, "value 형식 오류"},
        {{{"name", "Bad.Name"}, {"value", "x"}}, "name 형식 오류"},
        {{{"name", std::string(65, 'a')}, {"value", 1}}, "name 길이 오류"},
        {{{"value", "x"}}, "name 없음"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Strip(Set(c.args)), Err(c.error)) << c.args.dump().substr(0, 80);

    // Exactly 262,144 bytes are still accepted and come back whole; one byte more was refused
    // above.
    EXPECT_EQ(Strip(Set({{"name", "big"}, {"value", largest}})), Ok(json::object()));
    EXPECT_EQ(Strip(Get({{"name", "big"}})), Ok({{"value", largest}}));
}

TEST_F(Store, ChangeReachesEveryOtherWindowWithTheNameOnly)
{
    zt::EventLog log({1, 2, 3});
    ASSERT_EQ(Strip(Set({{"name", "shared"}, {"value", "v"}}, 2)), Ok(json::object()));
    EXPECT_TRUE(zt::PumpUntil([&] { return log.To("store.changed").size() >= 2; }));
    // Window 2 made the change and is missing from the list, since the event goes to the others.
    EXPECT_EQ(log.To("store.changed"), (std::vector<int>{1, 3}));
    // The whole event is compared, so a value added to its data would fail here.
    for (const auto& [window, e] : log.events)
        EXPECT_EQ(e, (json{{"event", "store.changed"}, {"data", {{"name", "shared"}}}})) << window;
}

TEST_F(Store, FailedWriteKeepsTheOldValueAndSendsNoEvent)
{
    ASSERT_EQ(Strip(Set({{"name", "kept"}, {"value", "old"}})), Ok(json::object()));
    // A folder in the value file's place makes the replacement fail.
    std::filesystem::create_directories(app::g_root / L"store" / L"s_blocked.dat" / L"inner");
    // Created after "kept" was stored, so the log starts with the failing writes.
    zt::EventLog log({1, 2});
    EXPECT_EQ(Strip(Set({{"name", "blocked"}, {"value", "new"}})), Err("저장 실패"));
    EXPECT_EQ(Strip(Get({{"name", "kept"}})), Ok({{"value", "old"}}));

    // The store folder itself cannot be created when its place is a file.
    app::g_root = zt::FreshDir("store-file");
    ASSERT_TRUE(app::WriteAtomic(app::g_root / L"store", "not a folder"));
    // The changed root takes effect without starting the module again, so the store has to look it
    // up for each request.
    EXPECT_EQ(Strip(Set({{"name", "any"}, {"value", "new"}})), Err("저장 실패"));
    // Waits long enough for a wrongly sent event to arrive, and so covers both failed writes at
    // once.
    zt::PumpFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(log.events.empty());
}

TEST(StorePath, IsTheValueFileUnderTheDataRoot)
{
    // The test compares paths and needs no such folder. It leaves the root changed, which the
    // fixture's SetUp replaces for its own tests.
    app::g_root = L"C:\\root";
    EXPECT_EQ(app::StorePath("abc"), std::filesystem::path(L"C:\\root\\store\\s_abc.dat"));
    // The name's pattern is checked here too, so a caller that skips the requests still cannot get
    // a path for a bad name.
    EXPECT_THROW(app::StorePath("A"), app::BridgeError);
}

}  // namespace
