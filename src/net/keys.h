// The key store: provider keys and sign-in token records, the UI's kit, and
// the install id, all under the data root. Keys and the kit are protected
// with DPAPI for the current user. Every file access is serialised by one
// recursive lock, so these may be called from any thread.
#pragma once

#include "core/app.h"
#include "core/secret.h"

#include <string>

namespace app
{

// Throws BridgeError "provider 형식 오류" or "provider 이름을 쓸 수 없습니다".
void CheckProvider(const std::string& provider);
// The stored record (an object with a string "key" and "origin"), or null;
// its strings are zeroed when it goes.
SecretJson KeyLoad(const std::string& provider);
// False when encryption or writing fails; the previous file then stays.
bool KeySave(const std::string& provider, const json& record);
// A missing file or a failed delete is ignored.
void KeyDelete(const std::string& provider);
// Zeroes and empties every string of a record, nested ones included: what
// the builder of a record to save holds of its secrets.
void WipeRecord(json& record);
// 32 hexadecimal digits, made on first use; throws BridgeError when no
// random bytes can be drawn.
std::string InstallId();

} // namespace app
