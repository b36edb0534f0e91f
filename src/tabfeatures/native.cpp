// The native settings files: small JSON files in the store folder that only
// the native side reads and writes, named so that the settings store can
// never produce them. Nothing is cached; each load reads the file again.
#include "tabfeatures/features.h"

namespace app::tb
{

std::filesystem::path NativePath(const std::string& name)
{
    return g_root / "store" / ("n_" + name + ".json");
}

json LoadNative(const std::string& name)
{
    std::string text;
    if (!ReadAll(NativePath(name), text))
        return nullptr;
    json value = json::parse(text, nullptr, false, false);
    return value.is_discarded() ? json(nullptr) : value;
}

bool SaveNative(const std::string& name, const json& value)
{
    // Compact, sorted keys, raw UTF-8 with invalid sequences replaced: the
    // same form the bridge sends.
    return WriteAtomic(NativePath(name), Dump(value));
}

} // namespace app::tb
