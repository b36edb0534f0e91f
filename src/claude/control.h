// Paths and status of the control channel, shared by its commands and tests.
// UI thread, except HexRandom (any thread).
#pragma once

#include "core/app.h"

#include <filesystem>
#include <string>

namespace app
{

std::filesystem::path ControlDir();  // <data root>\control
std::filesystem::path TokenPath();   // <data root>\control\token

// Where control.install puts the command-line client and the skill.
struct InstallPaths
{
    std::filesystem::path binDir;       // <data root>\bin
    std::filesystem::path oldLauncher;  // zelt-browser.cmd there: only ever deleted
    std::filesystem::path script;       // zelt-browser.ps1 there
    std::filesystem::path skillDir;     // <profile>\.claude\skills\zelt-browser
    std::filesystem::path skill;        // SKILL.md there
};
InstallPaths Paths();

// The object that control.status, enable, install and uninstall answer.
json Status();

// n random bytes as 2n lower-case hex digits; throws when the generator fails.
std::string HexRandom(size_t n);

// Runs the module's start-up again (the stale token-file check and the
// registrations), for tests that change the data root.
void RunControlInitForTesting();

}  // namespace app
