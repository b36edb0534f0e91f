// The plaintext of the vault file: one compact JSON array with one object per
// login, keys in sorted order, non-ASCII written as it is and invalid UTF-8
// replaced by U+FFFD. Written and read directly, without a JSON tree: the
// tree of a full vault costs more than its encryption, and every text that
// held a password is one buffer that the caller zeroes.
#pragma once

#include "vault/vault.h"

#include <string>
#include <vector>

namespace app
{

// The first kMaxItems items as the file's plaintext; the caller wipes it.
std::string VaultText(const std::vector<Item>& items);
// The logins of a plaintext that is one JSON array (elements that are not
// objects are skipped, fields of the wrong type take their defaults); false
// for anything else. Password texts the parser held are zeroed.
bool ReadVaultText(const std::string& text, std::vector<Item>& items);

// Whether the text is valid UTF-8, which the file keeps as it is; in any
// other text the writer replaces the invalid bytes.
bool IsUtf8(const std::string& text);

} // namespace app
