// The settings store: one file per value under the data root's "store" folder.
// Other subsystems read its flags through the same layout.
#pragma once

#include <filesystem>
#include <string>

namespace app
{

// ECMAScript pattern a store name must match as a whole.
extern const char kStoreName[];

// The value file of `name`; throws BridgeError "name 형식 오류" when the name
// does not match kStoreName.
std::filesystem::path StorePath(const std::string& name);

}  // namespace app
