// The transcript cleaner: whatever a page script produced, turned into the
// bounded answer of "tab.ytTranscript". Properties: the answer is always an
// object with a boolean "ok" and an array of at most 4000 lines, each a whole
// second from -1 to 86400 and a non-empty text of at most 400 UTF-16 units;
// the short strings stay within their limits; "ok" is true only with lines.
#include "engine.h"

#include "pagescript/module.h"
#include "pagescript/tabx.h"

namespace
{

using app::json;

void CheckString(const json& out, const char* key, std::uint64_t units)
{
    if (!out.contains(key))
        return;
    fz::Check(out[key].is_string(), std::string(key) + " is not a string");
    fz::Check(app::tabx::U16Len(out[key].get<std::string>()) <= units, std::string(key) + " is too long");
}

std::uint64_t Run(const std::string& value)
{
    const json out = app::CleanTranscript(&value);
    fz::Check(out.is_object() && out.contains("ok") && out["ok"].is_boolean(), "no boolean ok");
    fz::Check(out.contains("lines") && out["lines"].is_array(), "no lines array");
    const json& lines = out["lines"];
    fz::Check(lines.size() <= 4000, std::to_string(lines.size()) + " lines");
    for (const json& line : lines)
    {
        fz::Check(line.is_array() && line.size() == 2 && line[0].is_number_integer() && line[1].is_string(),
                  "a line that is not [second, text]: " + fz::Escape(line.dump()));
        const auto second = line[0].get<std::int64_t>();
        fz::Check(second >= -1 && second <= 86400, "second " + std::to_string(second));
        const std::string& text = line[1].get_ref<const std::string&>();
        fz::Check(!text.empty() && app::tabx::U16Len(text) <= 400, "a line text of the wrong length");
    }
    fz::Check(!out["ok"].get<bool>() || !lines.empty(), "ok without lines");
    CheckString(out, "title", 200);
    CheckString(out, "channel", 120);
    CheckString(out, "lang", 40);
    CheckString(out, "error", 60);
    (void)app::Dump(out);
    return fz::Mix(out["ok"].get<bool>(), lines.size()) ^ fz::Mix(0, out.value("error", ""));
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    fz::Target t;
    t.name = "transcript";
    t.maxLength = 262144;
    t.dictionary = {"{\"ok\":true,",
                    "\"lines\":[",
                    "[1,\"a\"]",
                    "[1e400,\"x\"]",
                    "[-5,\"x\"]",
                    "[86401,\"y\"]",
                    "[0.5,\"\"]",
                    "\"title\":",
                    "\"channel\":",
                    "\"lang\":",
                    "\"error\":",
                    "\"\\ud83d\\ude00\"",
                    "\"\\ud800\"",
                    "null",
                    "true",
                    "false",
                    "]",
                    "}",
                    ",",
                    "\xf0\x9f\x98\x80",
                    "\xff",
                    "1e308",
                    "-1e308",
                    "NaN"};
    t.nesting = {{"[", "]"}, {"{\"a\":", "}"}};
    t.run = Run;
    return fz::Main(argc, argv, t);
}
