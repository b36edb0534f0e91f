#include "core/app.h"
#include "core/runtimejson.h"
#include "core/secret.h"

#include <algorithm>

namespace app
{

namespace
{

constexpr size_t kMaxMessageBytes = 16'777'216;

EventRoute g_route;  // UI thread

// Whether a value nests deeper than `limit` levels (the value itself is level
// 1). Walks without recursion: the value may be as deep as the text allows.
bool NestsDeeper(const json& value, std::size_t limit)
{
    // Most arguments are flat: no walk, no allocation.
    if (!value.is_structured() || std::none_of(value.begin(), value.end(), [](const json& c) { return c.is_structured(); }))
        return limit < 1;
    std::vector<std::pair<const json*, std::size_t>> stack{{&value, 1}};
    while (!stack.empty())
    {
        const auto [v, depth] = stack.back();
        stack.pop_back();
        if (depth > limit)
            return true;
        if (v->is_structured())
            for (const auto& child : *v)
                if (child.is_structured())
                    stack.emplace_back(&child, depth + 1);
    }
    return false;
}

// The UI's JSON.stringify writes a lone UTF-16 half (page text cut inside a
// pair) as a `\ud800` escape, which strict JSON refuses: such a message is
// read with each lone half as U+FFFD, as the runtime's texts are. The mended
// copy is as long as the text, so its one buffer is all there is to wipe.
json ParseWithLoneHalves(std::string_view text)
{
    std::string mended = WithoutLoneHalves(text);
    json msg = ParseSecret(mended);
    Wipe(mended);
    return msg;
}

void PostEvent(int window, const std::string& text)
{
    if (g_route.post)
        g_route.post(window, text);
}

}  // namespace

std::string Dump(const json& value)
{
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void SetEventRoute(EventRoute route)
{
    g_route = std::move(route);
}

// ---- answers -----------------------------------------------------------------

namespace
{

void Answer(const std::shared_ptr<CallState>& state, json reply)
{
    // A reply may carry a secret (the kit): the value and every text made of
    // it are zeroed, a second answer's too.
    const JsonWipe wipe(reply);
    if (!state)
        return;
    ++state->given;
    if (state->answered.exchange(true))
        return;
    // Serialise here, on the calling thread; only the finished text travels.
    auto text = std::make_shared<const SecretString>(DumpSecret(reply));
    RunOnUi(
        [state, text]
        {
            if (!state->reply)
                return;
            std::string plain(text->view());
            state->reply(plain);
            Wipe(plain);
        });
}

}  // namespace

void Call::ok(json result) const
{
    if (result.is_null())
        result = json::object();
    json reply = json::object();
    reply["id"] = state ? state->id : 0;
    reply["ok"] = true;
    reply["result"] = std::move(result);
    Answer(state, std::move(reply));
}

void Call::fail(const std::string& text) const
{
    json reply = json::object();
    reply["error"] = text;
    reply["id"] = state ? state->id : 0;
    reply["ok"] = false;
    Answer(state, std::move(reply));
}

// ---- dispatch ------------------------------------------------------------------

void Dispatch(int window, const std::string& text, ReplyFn reply)
{
    if (text.size() > kMaxMessageBytes)
        return;
    json msg = ParseSecret(text);
    if (msg.is_discarded())
        msg = ParseWithLoneHalves(text);
    const JsonWipe wipeMessage(msg);
    if (msg.is_discarded() || !msg.is_object())
        return;
    auto id = msg.find("id");
    if (id == msg.end() || !id->is_number_integer())
        return;

    auto state = std::make_shared<CallState>();
    state->id = id->is_number_unsigned() ? static_cast<std::int64_t>(id->get<std::uint64_t>())
                                         : id->get<std::int64_t>();
    state->reply = std::move(reply);

    Call call;
    // After the handler: what it kept of its arguments it copied.
    const JsonWipe wipeArgs(call.args);
    call.window = window;
    call.state = std::move(state);
    if (auto cmd = msg.find("cmd"); cmd != msg.end() && cmd->is_string())
        call.name = std::move(cmd->get_ref<std::string&>());
    if (auto args = msg.find("args"); args != msg.end() && !args->is_null())
    {
        if (!args->is_object() || NestsDeeper(*args, kMaxArgsDepth))
        {
            call.fail("args 형식 오류");
            return;
        }
        call.args = std::move(*args);
    }

    Log("cmd " + call.name);
    auto& table = Handlers();
    auto handler = table.find(call.name);
    if (handler == table.end())
    {
        call.fail("알 수 없는 명령");
        return;
    }
    try
    {
        handler->second(call);
    }
    catch (const BridgeError& e)
    {
        call.fail(e.what());
    }
    catch (const json::exception& e)
    {
        call.fail(std::string("형식 오류: ") + e.what());
    }
    catch (const std::exception& e)
    {
        Log("cmd " + call.name + " failed: " + e.what());
        call.fail(std::string("실패: ") + e.what());
    }
    catch (...)
    {
        // Nothing may unwind into the UI view's message handler.
        Log("cmd " + call.name + " failed: unknown exception");
        call.fail("실패: ");
    }
}

// ---- events ----------------------------------------------------------------------

namespace
{

std::string EventText(const std::string& event, const json& data)
{
    json msg = json::object();
    msg["data"] = data;
    msg["event"] = event;
    return Dump(msg);
}

}  // namespace

void EmitTo(int window, const std::string& event, const json& data)
{
    RunOnUi([window, text = EventText(event, data)] { PostEvent(window, text); });
}

void EmitAll(const std::string& event, const json& data, int except)
{
    RunOnUi([except, text = EventText(event, data)] {
        if (!g_route.windows)
            return;
        for (int id : g_route.windows())
            if (id != except)
                PostEvent(id, text);
    });
}

// ---- argument readers --------------------------------------------------------------

bool Has(const json& obj, const char* key)
{
    if (!obj.is_object())
        return false;
    auto it = obj.find(key);
    return it != obj.end() && !it->is_null();
}

namespace
{

[[noreturn]] void Throw(const char* key, const char* suffix)
{
    throw BridgeError(std::string(key) + suffix);
}

}  // namespace

std::string Str(const json& args, const char* key, std::uint64_t maxBytes)
{
    if (!Has(args, key))
        Throw(key, " 없음");
    const json& v = args.at(key);
    if (!v.is_string())
        Throw(key, " 형식 오류");
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() > maxBytes)
        Throw(key, " 길이 오류");
    return s;
}

std::string OptStr(const json& args, const char* key, std::uint64_t maxBytes, const std::string& fallback)
{
    return Has(args, key) ? Str(args, key, maxBytes) : fallback;
}

double Num(const json& args, const char* key, double min, double max)
{
    if (!Has(args, key) || !args.at(key).is_number())
        Throw(key, " 형식 오류");
    const double v = args.at(key).get<double>();
    if (!(v >= min && v <= max))
        Throw(key, " 범위 오류");
    return v;
}

double OptNum(const json& args, const char* key, double min, double max, double fallback)
{
    return Has(args, key) ? Num(args, key, min, max) : fallback;
}

bool Bool(const json& args, const char* key, bool fallback)
{
    if (!Has(args, key))
        return fallback;
    const json& v = args.at(key);
    if (!v.is_boolean())
        Throw(key, " 형식 오류");
    return v.get<bool>();
}

}  // namespace app
