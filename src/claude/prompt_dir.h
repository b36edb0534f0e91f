// The folder of the per-run system prompt files, "claude-sys" in the data
// root. Each browser process keeps its files in a subfolder of its own, so
// that a second process never deletes the files of the first one's runs.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

namespace app
{

// This process's subfolder. The first call of the process removes what
// processes that no longer run left behind, protects "claude-sys" for the
// current user and makes the subfolder afresh. Any thread.
std::filesystem::path PromptDir();

// The subfolder name of a process: its id and start time, so that a recycled
// process id does not pass for the process that made the folder.
std::wstring ProcessTag(DWORD pid);

// con, prn, aux, nul, com0-com9 and lpt0-lpt9 in any case: names that Windows
// opens as devices whatever folder they are put in.
bool IsReservedDeviceName(const std::string& name);

}  // namespace app
