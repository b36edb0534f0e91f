// Page scripts of the ui folder ("extract.js", "agent.js"): function
// expressions that the native side calls with literal arguments.
#include "tabfeatures/pagetools.h"

namespace app::tb
{

std::string g_extractJs;
std::string g_agentJs;

bool LoadScript(const char* file, std::string& cache)
{
    if (!cache.empty())
        return true;
    std::string text;
    if (!ReadAll(g_exeDir / "ui" / file, text))
        return false;
    const char* blank = " \t\n\r";
    const std::size_t first = text.find_first_not_of(blank);
    if (first == std::string::npos)
        return false;
    text = text.substr(first, text.find_last_not_of(blank) - first + 1);
    while (!text.empty() && text.back() == ';')
        text.pop_back();
    cache = std::move(text);
    return true;
}

std::string CallExpression(const std::string& script, const std::string& argument)
{
    return "(" + script + "\n)(" + argument + ")";
}

} // namespace app::tb
