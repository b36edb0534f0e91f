// The runtime's JSON reader (app::ParseRuntimeJson) against the library's
// own parser of the repaired text (json::parse of app::WithoutLoneHalves):
// the same texts refused, and the same values read from the rest, down to
// the kind of every number. Property: the two readings are one. The
// system's serialiser (app::DumpSecret) is held to the library's too: on the
// value read, and on the input itself as one string of any bytes.
#include "engine.h"

#include "core/runtimejson.h"
#include "core/secret.h"
#include "jsondepth.h"

#include <cstring>
#include <vector>

namespace
{

using app::json;

// Whether two values are the same, kinds of number included (json's own
// comparison takes an unsigned 1 and a signed 1 as equal). Walked without
// recursion: fuzzed values nest very deep.
bool Same(const json& a, const json& b)
{
    std::vector<std::pair<const json*, const json*>> stack{{&a, &b}};
    while (!stack.empty())
    {
        const auto [x, y] = stack.back();
        stack.pop_back();
        if (x->type() != y->type() || x->size() != y->size())
            return false;
        if (x->is_object())
        {
            for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j)
            {
                if (i.key() != j.key())
                    return false;
                stack.emplace_back(&i.value(), &j.value());
            }
        }
        else if (x->is_array())
        {
            for (std::size_t i = 0; i < x->size(); ++i)
                stack.emplace_back(&(*x)[i], &(*y)[i]);
        }
        else if (x->is_number_float())
        {
            // Bit for bit: both went through the same conversion.
            const double p = x->get<double>(), q = y->get<double>();
            if (std::memcmp(&p, &q, sizeof p) != 0)
                return false;
        }
        else if (*x != *y)
            return false;
    }
    return true;
}

// The system's serialiser writes what the library writes, in both forms.
void SameText(const json& value)
{
    for (const bool ascii : {false, true})
        if (app::DumpSecret(value, ascii).view() != value.dump(-1, ' ', ascii, json::error_handler_t::replace))
            fz::Fail(std::string("wrote another text than the library") + (ascii ? " (ASCII only)" : "") + ": " +
                     fz::Escape(value.dump(-1, ' ', true, json::error_handler_t::replace)));
}

std::uint64_t Run(const std::string& text)
{
    SameText(json(text));
    const json fast = app::ParseRuntimeJson(text);
    const json library = json::parse(app::WithoutLoneHalves(text), nullptr, false);
    fz::Check(fast.is_discarded() == library.is_discarded(), std::string(fast.is_discarded() ? "refused" : "read") +
                                                                 " a text the library " +
                                                                 (library.is_discarded() ? "refuses" : "reads"));
    if (fast.is_discarded())
        return 1;
    // The message only for a failure: writing a value out recurses once per
    // level, and fuzzed values nest very deep.
    if (!Same(fast, library))
        fz::Fail("read another value than the library: " + fz::Escape(fast.dump()) + " against " +
                 fz::Escape(library.dump()));
    // Both writers recurse once per level.
    if (fz::Depth(fast, 200) <= 200)
        SameText(fast);
    return fz::Mix(static_cast<std::uint64_t>(fast.type()), fast.is_structured() ? fast.size() : 0);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    fz::Target t;
    t.name = "runtimejson";
    t.maxLength = 65536;
    t.dictionary = {"\"",
                    "\\\"",
                    "\\\\",
                    "\\/",
                    "\\b",
                    "\\f",
                    "\\n",
                    "\\r",
                    "\\t",
                    "\\u",
                    "\\ud800",
                    "\\udbff",
                    "\\udc00",
                    "\\udfff",
                    "\\uD83D",
                    "\\uDE00",
                    "\\u0000",
                    "\\u00e9",
                    "\\ufffd",
                    "{",
                    "}",
                    "[",
                    "]",
                    ":",
                    ",",
                    " ",
                    "\t",
                    "\n",
                    "\r",
                    "true",
                    "false",
                    "null",
                    "0",
                    "-0",
                    "-",
                    "1.5",
                    "1e400",
                    "-1e-400",
                    "2E+3",
                    ".",
                    "e",
                    "01",
                    "18446744073709551615",
                    "18446744073709551616",
                    "-9223372036854775808",
                    "-9223372036854775809",
                    "999999999999999999",
                    "1000000000000000000",
                    std::string("\0", 1),
                    "\xEF\xBB\xBF",
                    "\xEF\xBB",
                    "\xC3\xA9",
                    "\xC0\xAF",
                    "\xE0\x9F\x80",
                    "\xED\xA0\x80",
                    "\xED\x9F\xBF",
                    "\xF0\x90\x80\x80",
                    "\xF4\x8F\xBF\xBF",
                    "\xF4\x90\x80\x80",
                    "\xF5",
                    "\x7F",
                    "\x1F",
                    "\xE2\x80\xA8"};
    t.nesting = {{"[", "]"}, {"{\"a\":", "}"}, {"[\"\\ud800\",", "]"}};
    t.run = Run;
    return fz::Main(argc, argv, t);
}
