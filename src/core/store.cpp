/*
 * Serves store.get and store.set with one file per name. StorePath checks the name before building
 * a path, so both calls refuse a bad one before touching the disk; a set replaces the file whole
 * and then announces the name.
 */
#include "core/store.h"

#include "core/app.h"

#include <regex>

namespace app
{

// No dot or separator can match, so a name cannot leave the store folder.
const char kStoreName[] = "^[a-z0-9][a-z0-9_-]{0,63}$";

namespace
{

constexpr std::uint64_t kMaxNameBytes = 64;
constexpr std::uint64_t kMaxValueBytes = 262'144;

bool ValidName(const std::string& name)
{
    static const std::regex pattern(kStoreName, std::regex::ECMAScript);
    return std::regex_match(name, pattern);
}

}  // namespace

std::filesystem::path StorePath(const std::string& name)
{
    if (!ValidName(name))
        throw BridgeError("name 형식 오류");
    return g_root / L"store" / (L"s_" + W(name) + L".dat");
}

namespace
{

void StoreGet(Call& call)
{
    const std::string name = Str(call.args, "name", kMaxNameBytes);
    const auto file = StorePath(name);
    std::string value;
    // A missing and an unreadable file both give null; an empty file gives "".
    if (ReadAll(file, value))
        call.ok(json{{"value", std::move(value)}});
    else
        call.ok(json{{"value", nullptr}});
}

void StoreSet(Call& call)
{
    // Both arguments are read before the name's pattern is checked, so a
    // wrong value is reported ahead of a badly formed name.
    const std::string name = Str(call.args, "name", kMaxNameBytes);
    const std::string value = Str(call.args, "value", kMaxValueBytes);
    const auto file = StorePath(name);
    if (!WriteAtomic(file, value))
        throw BridgeError("저장 실패");
    // Carries no value: a listener has to read it with store.get.
    EmitAll("store.changed", json{{"name", name}}, call.window);
    call.ok();
}

void Init()
{
    Register("store.get", StoreGet);
    Register("store.set", StoreSet);
}

const Module reg("store", Init);

}  // namespace

}  // namespace app
