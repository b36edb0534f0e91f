// File-name rules shared by everything that writes files under names that
// come from outside (generated files, tab downloads). Pure functions, any
// thread.
#pragma once

#include <string>

namespace app
{

// From the last full stop on (included); empty when none or at the very end.
// A name that begins with its only full stop is all extension.
std::wstring ExtOf(const std::wstring& name);
// Before the last full stop; the whole name when there is none.
std::wstring StemOf(const std::wstring& name);

// Whether Windows would open the device rather than a file for this name:
// the part before the first full stop, trailing spaces ignored, is con, prn,
// aux, nul, com0-com9 or lpt0-lpt9 in any case ("nul.tar.gz", "con .txt").
bool IsDeviceName(const std::wstring& name);

// The end of every name cleaning, after unsafe characters are gone and the
// name is trimmed: trailing full stops and spaces removed, a name longer than
// 200 units cut to 200 keeping an extension of 1 to 19 units, "download" for
// an empty name or one of full stops only, "_" before a device name.
std::wstring FinishFileName(std::wstring name);

} // namespace app
