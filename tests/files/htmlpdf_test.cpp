// "file.pdf": the argument rules, checked before any view is made.
#include "files/filebridge.h"

namespace
{

using app::json;

// n syllables of three UTF-8 bytes each.
std::string Korean(size_t n)
{
    std::string s;
    for (size_t i = 0; i < n; ++i)
        s += "한";
    return s;
}

class FilePdfArgs : public zt::FileBridge
{
};

TEST_F(FilePdfArgs, NameAndHtmlRules)
{
    struct Case
    {
        json args;
        const char* error;
    } cases[] = {
        {{{"html", "<p>x</p>"}}, "name 없음"},
        {{{"name", "a"}}, "html 없음"},
        {{{"name", ""}, {"html", "<p>x</p>"}}, "name 길이 오류"},
        {{{"name", std::string(201, 'n')}, {"html", "<p>x</p>"}}, "name 길이 오류"},
        {{{"name", "a"}, {"html", ""}}, "html 길이 오류"},
        {{{"name", "a"}, {"html", 7}}, "html 형식 오류"},
        // Over the 2 MiB a document loaded from a string may have, refused
        // before a view is made rather than failing later.
        {{{"name", "a"}, {"html", std::string(2097153, 'h')}}, "html 길이 오류"},
        {{{"name", "a"}, {"html", Korean(700000)}}, "html 길이 오류"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Error(Send("file.pdf", c.args)), c.error) << c.args.dump().substr(0, 80);
}

TEST_F(FilePdfArgs, NoWindowForTheHiddenView)
{
    EXPECT_EQ(Error(Send("file.pdf", {{"name", "a"}, {"html", std::string(2097152, 'h')}})), "준비 중")
        << "exactly 2 MiB is accepted";
}

}  // namespace
