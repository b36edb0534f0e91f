/*
 * Pins down the argument readers that take one member out of a JSON object: when a member counts
 * as present, which error text a refusal carries, and when a fallback stands in for the value. The
 * error cases run through a helper that turns a thrown BridgeError into its text, so refusals and
 * successful reads can be compared in the same table. The remaining tests call the readers
 * directly and compare what they return.
 */
#include "core/app.h"

#include <gtest/gtest.h>

namespace
{

using app::json;

// A BridgeError becomes its text. An exception of another type passes through and fails the
// calling test, and the closing text stands for a read that returned normally.
std::string ErrorOf(const std::function<void()>& read)
{
    try
    {
        read();
    }
    catch (const app::BridgeError& e)
    {
        return e.what();
    }
    return "(no error)";
}

TEST(Readers, HasIsTrueOnlyForNonNullMembersOfObjects)
{
    const json obj = {{"a", 1}, {"n", nullptr}};
    EXPECT_TRUE(app::Has(obj, "a"));
    EXPECT_FALSE(app::Has(obj, "n"));
    EXPECT_FALSE(app::Has(obj, "missing"));
    EXPECT_FALSE(app::Has(obj, "A"));
    // The array contains "a" and the string is "a", so a lookup that skipped the test for an
    // object would show up here.
    for (const json& other : {json::array({"a"}), json("a"), json(nullptr)})
        EXPECT_FALSE(app::Has(other, "a")) << other.dump();
}

TEST(Readers, ErrorTextsAreKeyAndSuffix)
{
    // "s" is three characters of three UTF-8 bytes each, 9 bytes in all. A limit of 8 refuses it
    // and a limit of 9 takes it, so lengths count bytes and the bound is inclusive.
    const json args = {{"n", nullptr}, {"s", "가나다"}, {"num", 5},   {"str5", "5"},
                       {"f", 5.5},     {"b", true},     {"one", 1},   {"t", "true"}};
    struct Case
    {
        const char* what;
        std::function<void()> read;
        const char* error;
    };
    // Str reports a missing or null member as absent, while Num reports both as a wrong type.
    const Case cases[] = {
        {"null string", [&] { app::Str(args, "n", 10); }, "n 없음"},
        {"missing string", [&] { app::Str(args, "x", 10); }, "x 없음"},
        {"number as string", [&] { app::Str(args, "num", 10); }, "num 형식 오류"},
        {"9 bytes over 8", [&] { app::Str(args, "s", 8); }, "s 길이 오류"},
        {"9 bytes in 9", [&] { app::Str(args, "s", 9); }, "(no error)"},
        {"optstr present too long", [&] { app::OptStr(args, "s", 2, "f"); }, "s 길이 오류"},
        {"num missing", [&] { app::Num(args, "x", 0, 5); }, "x 형식 오류"},
        {"num null", [&] { app::Num(args, "n", 0, 5); }, "n 형식 오류"},
        {"num string", [&] { app::Num(args, "str5", 0, 5); }, "str5 형식 오류"},
        {"num bool", [&] { app::Num(args, "b", 0, 5); }, "b 형식 오류"},
        {"num at bound", [&] { app::Num(args, "num", 0, 5); }, "(no error)"},
        {"num over", [&] { app::Num(args, "f", 0, 5); }, "f 범위 오류"},
        {"num under", [&] { app::Num(args, "num", 6, 9); }, "num 범위 오류"},
        {"optnum present out of range", [&] { app::OptNum(args, "f", 0, 5, 1); }, "f 범위 오류"},
        {"bool from 1", [&] { app::Bool(args, "one", false); }, "one 형식 오류"},
        {"bool from text", [&] { app::Bool(args, "t", false); }, "t 형식 오류"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf(c.read), c.error) << c.what;
}

TEST(Readers, FallbacksApplyOnlyWhenAbsent)
{
    const json args = {{"n", nullptr}, {"s", ""}, {"v", 7}, {"b", false}};
    EXPECT_EQ(app::OptStr(args, "n", 10, "fb"), "fb");
    EXPECT_EQ(app::OptStr(args, "x", 10, "fb"), "fb");
    // An empty string is a present value, so the fallback stays out.
    EXPECT_EQ(app::OptStr(args, "s", 10, "fb"), "");
    EXPECT_EQ(app::Str(args, "s", 0), "");
    // The fallback is returned without the range test.
    EXPECT_EQ(app::OptNum(args, "x", 0, 1, 99), 99);
    EXPECT_EQ(app::OptNum(args, "v", 0, 10, 99), 7);
    EXPECT_TRUE(app::Bool(args, "x", true));
    EXPECT_TRUE(app::Bool(args, "n", true));
    EXPECT_FALSE(app::Bool(args, "b", true));
}

TEST(Readers, AnyJsonNumberCounts)
{
    // The parser stores these as an unsigned, a signed and a floating-point number, and Num has to
    // take all three kinds.
    const json args = json::parse(R"({"u":18446744073709551615,"i":-4,"d":2.5})");
    EXPECT_EQ(app::Num(args, "u", 0, 1e20), 18446744073709551615.0);
    EXPECT_EQ(app::Num(args, "i", -4, 0), -4);
    // Equal bounds admit exactly that value, since both ends are inclusive.
    EXPECT_EQ(app::Num(args, "d", 2.5, 2.5), 2.5);
}

}  // namespace
