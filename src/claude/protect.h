// Owner-only protection of the files, folders and pipe of the Claude Code
// connection: only the Windows user who runs the browser may open them.
// Every function may be called from any thread.
#pragma once

#include "core/handle.h"
#include <windows.h>

#include <filesystem>
#include <string>

namespace app
{

// The SID of the process token's user in string form, computed once; empty
// for the rest of the process when it cannot be obtained.
std::wstring UserSid();

// The SDDL text that makes `sid` the owner with all file rights and nobody
// else any: "O:<sid>D:P(A;[OICI];FA;;;<sid>)".
std::wstring OwnerOnlySddl(const std::wstring& sid, bool inherit);

// Gives an existing file or folder that owner and a protected access list.
// False, with the object unchanged, when it could not be applied.
bool RestrictToCurrentUser(const std::filesystem::path& path, bool inherit);

// A security descriptor from ConvertStringSecurityDescriptorToSecurityDescriptorW,
// freed with LocalFree.
using Sd = UniqueLocal;

// Converts SDDL into `out`; false when it does not convert.
bool ConvertSddl(const std::wstring& sddl, Sd& out);

}  // namespace app
