// Finding the user's Claude Code tool, and the small helpers that the Claude
// Code commands and the control channel share. Any thread.
#pragma once

#include <windows.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <string>

namespace app
{

// The native build of the tool, the only one ever run:
// <profile>\.local\bin\claude.exe.
std::filesystem::path ExePath();
// The npm launcher <roaming>\npm\claude.cmd: reported, never started.
std::filesystem::path CmdPath();
// An existing disk file of at least 64 bytes that starts with "MZ".
bool IsRealExe(const std::filesystem::path& path);
// Why the native tool cannot be run: not installed, or only the npm launcher.
std::string NotRunnableMessage();

// Number of UTF-16 units that the UTF-8 text takes.
std::uint64_t Utf16Units(const std::string& utf8);
// A required string argument of minUnits to maxUnits UTF-16 units.
std::string StrC(const nlohmann::json& args, const char* key, std::uint64_t maxUnits, std::uint64_t minUnits);
// The first `units` UTF-16 units of the text (a split pair becomes U+FFFD).
std::string CutUnits(const std::string& utf8, size_t units);

// The system's message for a Windows error code, in UTF-8, untrimmed; empty
// when the system has none.
std::string SystemMessage(DWORD code);

}  // namespace app
