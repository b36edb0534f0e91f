// Zeroing of the secrets the vault handles in temporaries: decrypted and
// serialised vault texts, passwords in parsed and built JSON, posted logins,
// fill scripts and CSV fields. Every such wipe of the vault goes through
// here, so that tests can watch what was wiped.
#pragma once

#include "core/app.h"

#include <functional>
#include <string>
#include <string_view>

namespace app
{

// Zeroes the text, then empties it.
void WipeText(std::string& text);
// Zeroes a buffer the vault does not own as a string (a DPAPI output).
void WipeBytes(void* data, std::size_t size);
// Zeroes the "password" string of a JSON object, when it has one.
void WipePasswordIn(json& obj);

// Tests only: sees every non-empty text just before it is zeroed. Null stops.
void SetVaultWipeWatch(std::function<void(std::string_view)> watch);

} // namespace app
