// "tab.agent": one named operation of the ui folder's "agent.js", run in the
// main frame's isolated world of a tab the AI may drive.
#include "tabfeatures/pagetools.h"

#include "tabs/tabs.h"

#include <set>

namespace app::tb
{

namespace
{

constexpr std::uint32_t kAgentMs = 10000;
constexpr std::size_t kMaxAnswerBytes = 1048576;
// The evaluation's answer around the script's value, which takes at most six
// units for each byte it may have (the escape of a control character): an
// answer longer than the extraction's limit cannot fit and is refused by its
// length, before any of it is converted or parsed.
constexpr std::size_t kMaxAnswerUnits = 7 * kMaxAnswerBytes;
constexpr const char* kWorld = "zelt-agent";

void Answer(const Call& call, const std::string& value, const std::string& error)
{
    if (error == "없는 탭")
        return call.fail("없는 탭");
    if (error == "시간 초과")
        return call.fail("맡기기 실행 시간 초과(10초)");
    if (error == kCdpTooLarge)
        return call.fail("결과가 너무 큽니다(1 MB)");
    if (!error.empty())
        return call.fail("맡기기 실행 실패");
    if (value.size() > kMaxAnswerBytes)
        return call.fail("결과가 너무 큽니다(1 MB)");
    json answer = ParsePage(value);
    if (!answer.is_object())
        return call.fail("맡기기 실행 실패");
    call.ok(std::move(answer));
}

} // namespace

void Agent(Call& call)
{
    static const std::set<std::string> ops = {"snapshot", "act", "mark", "unmark", "seats", "point"};
    Tab* tab = GetTab(call);
    if (tab->background)
        throw BridgeError("활성 탭에서만 맡기기");
    if (WinOf(tab->window).activeTab != tab->id && !tab->agentMode)
        throw BridgeError("활성 탭에서만 맡기기");
    if (!IsHttp(TabUrl(tab->id)))
        throw BridgeError("웹 페이지에서만 맡기기");
    const std::string op = S16(call.args, "op", 16, 1);
    if (!ops.count(op))
        throw BridgeError("op 는 snapshot · act · mark · unmark · seats · point 만");
    const std::string args = Has(call.args, "args") ? S16(call.args, "args", 20000, 0) : "{}";
    if (!LoadScript("agent.js", g_agentJs))
        throw BridgeError("맡기기 실행 실패");

    const bool gesture = op == "act" || op == "seats" || op == "point";
    const std::string expression = CallExpression(g_agentJs, JsLiteral(op) + ", " + JsLiteral(args));
    EvalIsolated(
        tab->id, expression, kWorld, gesture, kAgentMs,
        [call](const std::string& value, const std::string& error) { Answer(call, value, error); }, kMaxAnswerUnits);
}

} // namespace app::tb
