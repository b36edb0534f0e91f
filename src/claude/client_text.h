// The texts that control.install writes: the PowerShell client script and the
// skill file's command line. Pure functions of their inputs.
#pragma once

#include <filesystem>
#include <string>

namespace app
{

// UTF-8 text made safe inside a PowerShell single-quoted string: ' and the
// quotes U+2018 to U+201B, which PowerShell also takes for ', are doubled.
std::string PsSingle(const std::string& utf8);

// The whole client script file: byte-order mark, 32 lines, each ended CR LF.
std::string ClientScript(const std::filesystem::path& tokenPath);

// The text as one single-quoted shell word: nothing in it is expanded, an
// embedded ' is written '\''.
std::string ShellSingleQuote(const std::string& text);

// "powershell.exe ... -File " + the script path (forward slashes), quoted.
std::string SkillCommandLine(const std::filesystem::path& scriptPath);

// The template without a leading byte-order mark, every "{{CLI}}" replaced.
std::string SkillText(std::string templ, const std::filesystem::path& scriptPath);

}  // namespace app
