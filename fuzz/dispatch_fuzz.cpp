// app::Dispatch with whole request texts. Properties: every well-formed
// request (a JSON object with an integer "id") gets exactly one reply and
// nothing else gets any; the reply carries the request's id, is the
// canonical wire form (compact, sorted keys, valid UTF-8) and says what the
// handler or the dispatcher decided. Nesting, huge numbers and invalid UTF-8
// must not crash it.
#include "engine.h"
#include "jsondepth.h"

#include "core/app.h"
#include "core/runtimejson.h"

#include <vector>

namespace
{

using app::json;

void RegisterHandlers()
{
    using app::Call;
    app::Register("fz.echo", [](Call& c) { c.ok(c.args); });
    // A copy of the call answers, as every handler that answers later does.
    app::Register("fz.copy",
                  [](Call& c)
                  {
                      const Call copy = c;
                      copy.ok(json{{"n", copy.args.size()}});
                  });
    app::Register("fz.bridge", [](Call&) { throw app::BridgeError("틀림"); });
    app::Register("fz.std", [](Call&) { throw std::runtime_error("boom"); });
    app::Register("fz.read", [](Call& c) { c.ok(json{{"x", c.args.at("x").get<int>()}}); });
    app::Register("fz.twice",
                  [](Call& c)
                  {
                      c.ok();
                      c.fail("again");
                      c.ok();
                  });
    app::Register("fz.silent", [](Call&) {});
    app::Register("fz.str", [](Call& c) { c.ok(json{{"s", app::Str(c.args, "s", 64)}}); });
}

// What the dispatcher must answer for one text, decided from the parse alone.
struct Expected
{
    bool reply = false;
    std::int64_t id = 0;
    bool ok = false;
    std::string error; // exact text when not ok, or its prefix when prefixOnly
    bool prefixOnly = false;
    const json* result = nullptr; // exact result when known
};

constexpr std::size_t kDepthCompare = 64; // deeper values are not compared (recursive ==)

std::uint64_t Run(const std::string& text)
{
    // A lone UTF-16 half escape, as the UI's JSON.stringify writes one, reads
    // as U+FFFD; the text is otherwise strict JSON.
    json msg = json::parse(text, nullptr, false, false);
    if (msg.is_discarded())
        msg = json::parse(app::WithoutLoneHalves(text), nullptr, false, false);
    Expected e;
    json args = json::object();
    json echoed;
    if (!msg.is_discarded() && msg.is_object() && msg.contains("id") && msg["id"].is_number_integer())
    {
        e.reply = true;
        const json& id = msg["id"];
        e.id = id.is_number_unsigned() ? static_cast<std::int64_t>(id.get<std::uint64_t>()) : id.get<std::int64_t>();
        const std::string cmd = msg.contains("cmd") && msg["cmd"].is_string() ? msg["cmd"].get<std::string>() : "";
        const bool argsBad = msg.contains("args") && !msg["args"].is_null() && !msg["args"].is_object();
        if (msg.contains("args") && msg["args"].is_object())
            args = std::move(msg["args"]);
        if (argsBad || fz::Depth(args, app::kMaxArgsDepth) > app::kMaxArgsDepth)
            e.error = "args 형식 오류";
        else if (cmd == "fz.echo")
        {
            e.ok = true;
            if (fz::Depth(args, kDepthCompare) <= kDepthCompare)
                e.result = &args;
        }
        else if (cmd == "fz.copy")
        {
            e.ok = true;
            echoed = json{{"n", args.size()}};
            e.result = &echoed;
        }
        else if (cmd == "fz.bridge")
            e.error = "틀림";
        else if (cmd == "fz.std")
            e.error = "실패: boom";
        else if (cmd == "fz.read")
        {
            // The library converts any number to int without complaint.
            const auto x = args.find("x");
            if (x != args.end() && x->is_number())
                e.ok = true;
            else
            {
                e.error = "형식 오류: ";
                e.prefixOnly = true;
            }
        }
        else if (cmd == "fz.twice")
        {
            e.ok = true;
            echoed = json::object();
            e.result = &echoed;
        }
        else if (cmd == "fz.silent")
            e.reply = false;
        else if (cmd == "fz.str")
        {
            const auto s = args.find("s");
            if (s == args.end() || s->is_null())
                e.error = "s 없음";
            else if (!s->is_string())
                e.error = "s 형식 오류";
            else if (s->get_ref<const std::string&>().size() > 64)
                e.error = "s 길이 오류";
            else
                e.ok = true;
        }
        else
            e.error = "알 수 없는 명령";
    }

    std::vector<std::string> replies;
    app::Dispatch(1, text, [&](const std::string& reply) { replies.push_back(reply); });

    fz::Check(replies.size() == (e.reply ? 1u : 0u),
              std::to_string(replies.size()) + " replies where " + (e.reply ? "one" : "none") + " was due");
    if (!e.reply)
        return 1;
    const std::string& r = replies[0];
    json reply = json::parse(r, nullptr, false, false);
    fz::Check(!reply.is_discarded() && reply.is_object(), "the reply is not a JSON object: " + fz::Escape(r));
    fz::Check(app::Dump(reply) == r, "the reply is not in the canonical wire form: " + fz::Escape(r));
    fz::Check(reply.contains("id") && reply["id"].is_number_integer() && reply["id"].get<std::int64_t>() == e.id,
              "the reply's id differs: " + fz::Escape(r));
    fz::Check(reply.contains("ok") && reply["ok"].is_boolean() && reply["ok"].get<bool>() == e.ok,
              std::string("the reply should say ok ") + (e.ok ? "true" : "false") + ": " + fz::Escape(r));
    if (e.ok)
    {
        fz::Check(reply.size() == 3 && reply.contains("result") && reply["result"].is_object(),
                  "a success reply has id, ok and an object result: " + fz::Escape(r));
        if (e.result)
        {
            // The wire form replaces invalid UTF-8, so compare wire forms.
            fz::Check(app::Dump(reply["result"]) == app::Dump(*e.result), "unexpected result: " + fz::Escape(r));
        }
        return fz::Mix(2, reply["result"].size());
    }
    fz::Check(reply.size() == 3 && reply.contains("error") && reply["error"].is_string(),
              "a failure reply has error, id and ok: " + fz::Escape(r));
    const std::string error = reply["error"].get<std::string>();
    fz::Check(e.prefixOnly ? error.rfind(e.error, 0) == 0 : error == e.error,
              "error \"" + error + "\" where \"" + e.error + "\" was due");
    return fz::Mix(3, e.error);
}

// Puts a deeply nested value, or one just at the limit, somewhere into a
// well-formed request's arguments: random bytes seldom keep the brackets
// balanced.
void Nest(std::string& text, std::uint64_t random)
{
    json msg = json::parse(text, nullptr, false, false);
    // Serialising recurses: a request that is already deep stays as it is.
    if (msg.is_discarded() || !msg.is_object() || fz::Depth(msg, kDepthCompare) > kDepthCompare)
        return;
    static const std::size_t kDepths[] = {app::kMaxArgsDepth - 1, app::kMaxArgsDepth, app::kMaxArgsDepth + 1, 5000,
                                          30000};
    const std::size_t depth = kDepths[random % std::size(kDepths)];
    const bool objects = (random >> 8) & 1;
    json& args = msg["args"];
    if (!args.is_object())
        args = json::object();
    args["deep" + std::to_string((random >> 9) % 3)] = "\x01nest";
    std::string head, tail;
    for (std::size_t i = 0; i < depth; ++i)
    {
        head += objects ? "{\"a\":" : "[";
        tail += objects ? "}" : "]";
    }
    std::string out = msg.dump();
    const std::size_t at = out.find("\"\\u0001nest\"");
    if (at != std::string::npos)
        out.replace(at, 12, head + "1" + tail);
    text = std::move(out);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    fz::Target t;
    t.name = "dispatch";
    t.maxLength = 262144;
    t.dictionary = {"{\"id\":",
                    "\"cmd\":",
                    "\"args\":",
                    "\"fz.echo\"",
                    "\"fz.copy\"",
                    "\"fz.read\"",
                    "\"fz.str\"",
                    "\"fz.twice\"",
                    "\"fz.silent\"",
                    "\"fz.std\"",
                    "\"fz.bridge\"",
                    "\"x\":",
                    "\"s\":",
                    "null",
                    "true",
                    "false",
                    "[",
                    "]",
                    "{",
                    "}",
                    ",",
                    ":",
                    "\"",
                    "\\u0000",
                    "\\ud800",
                    "\\udc00",
                    "\\\"",
                    "\xff",
                    "\xc3\xa9",
                    "\xed\xa0\x80",
                    "\xf4\x90\x80\x80",
                    "1e400",
                    "-1e400",
                    "0.5",
                    "-0",
                    "18446744073709551615",
                    "18446744073709551616",
                    "9223372036854775807",
                    "-9223372036854775808",
                    "/*",
                    "*/",
                    " ",
                    "\t\n",
                    "[[[[[[[[",
                    "{\"a\":{\"a\":{\"a\":",
                    "]]]]]]]]",
                    "}}}}"};
    t.nesting = {{"[", "]"}, {"{\"a\":", "}"}, {"[1,", ",{}]"}};
    t.mutate = Nest;
    t.setUp = []
    {
        app::InitUiThread(GetModuleHandleW(nullptr));
        RegisterHandlers();
    };
    t.run = Run;
    return fz::Main(argc, argv, t);
}
