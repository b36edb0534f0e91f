// The vault file: its plaintext reader and writer and the protected file
// around them. The first input byte picks the mode (its two low bits):
//
//   0, 1  the rest is a plaintext, sealed with the vault's label and written
//         as the vault file;
//   2     the rest is the file's bytes as they are (never a blob of ours);
//   3     the rest is four texts split at 0x1F bytes (invalid UTF-8 and all),
//         made into one login and written.
//
// Properties: the reader gives exactly the logins that a parsed JSON tree of
// the plaintext gives, field by field (only objects of a top-level array,
// wrong types taking their defaults, a later member deciding), and nothing at
// all for a text that is not one array; the file loads as that when the text
// nests at most 16 levels and as the empty vault otherwise; the written text
// is byte for byte the compact sorted dump of the same logins; saving what
// was read and reading it again gives the same logins (the first 5000); and
// a file that did not load is kept aside, byte for byte, before the save that
// replaces it, while a file that loaded is never copied.
#include "engine.h"
#include "jsondepth.h"
#include "protection.h"
#include "scratch.h"

#include "vault/format.h"
#include "vault/sealed.h"
#include "vault/vault.h"

#include <windows.h>

#include <vector>

namespace
{

namespace fs = std::filesystem;
using app::Item;
using app::json;

constexpr std::size_t kMaxDepth = 16;

std::string Text(const json& object, const char* key)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t Time(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer())
        return 0;
    return it->is_number_unsigned() ? static_cast<std::int64_t>(it->get<std::uint64_t>()) : it->get<std::int64_t>();
}

// The logins of a plaintext as a whole parsed tree gives them; false when the
// text is not one JSON array.
bool TreeLogins(const std::string& text, std::vector<Item>& items, std::size_t& depth)
{
    const json value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_array())
        return false;
    for (const json& element : value)
    {
        if (!element.is_object())
            continue;
        Item item;
        item.id = Text(element, "id");
        item.origin = Text(element, "origin");
        item.username = Text(element, "username");
        item.password = Text(element, "password");
        item.updated = Time(element, "updated");
        item.used = Time(element, "used");
        const auto agent = element.find("agent");
        item.agent = agent != element.end() && agent->is_boolean() && agent->get<bool>();
        items.push_back(item);
    }
    depth = fz::Depth(value);
    return true;
}

json TreeOf(const std::vector<Item>& items)
{
    json out = json::array();
    for (std::size_t i = 0; i < items.size() && i < app::kMaxItems; ++i)
    {
        const Item& item = items[i];
        json o = {{"id", item.id},
                  {"origin", item.origin},
                  {"password", item.password.str()},
                  {"updated", item.updated},
                  {"username", item.username}};
        if (item.agent)
            o["agent"] = true;
        if (item.used != 0)
            o["used"] = item.used;
        out.push_back(std::move(o));
    }
    return out;
}

std::string Describe(const Item& i)
{
    return "{id " + fz::Escape(i.id, 40) + ", origin " + fz::Escape(i.origin, 40) + ", username " +
           fz::Escape(i.username, 40) + ", password " + fz::Escape(i.password.str(), 40) + ", updated " +
           std::to_string(i.updated) + ", used " + std::to_string(i.used) + ", agent " + (i.agent ? "1" : "0") + "}";
}

void CheckSame(const std::vector<Item>& got, const std::vector<Item>& want, const std::string& what)
{
    fz::Check(got.size() == want.size(),
              what + ": " + std::to_string(got.size()) + " logins, expected " + std::to_string(want.size()));
    for (std::size_t i = 0; i < got.size(); ++i)
    {
        const Item& a = got[i];
        const Item& b = want[i];
        fz::Check(a.id == b.id && a.origin == b.origin && a.username == b.username && a.password == b.password &&
                      a.updated == b.updated && a.used == b.used && a.agent == b.agent,
                  what + ": login " + std::to_string(i) + " is " + Describe(a) + ", expected " + Describe(b));
    }
}

std::vector<Item> FirstMax(std::vector<Item> items)
{
    if (items.size() > app::kMaxItems)
        items.resize(app::kMaxItems);
    return items;
}

// Copies of unreadable files beside the vault; each is removed once seen.
std::vector<std::string> TakeKeptCopies()
{
    std::vector<std::string> kept;
    const std::wstring pattern = app::VaultPath().wstring() + L".unreadable-*";
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return kept;
    do
    {
        const fs::path p = app::g_root / found.cFileName;
        kept.push_back(fz::ReadBytes(p));
        DeleteFileW(p.c_str());
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return kept;
}

std::vector<std::string> SplitUnits(const std::string& rest)
{
    std::vector<std::string> parts(1);
    for (char c : rest)
    {
        if (c == '\x1f' && parts.size() < 4)
            parts.emplace_back();
        else
            parts.back().push_back(c);
    }
    parts.resize(4);
    return parts;
}

// The text a string reads back as once written (invalid UTF-8 replaced).
std::string Written(const std::string& s)
{
    return json::parse(app::Dump(json(s))).get<std::string>();
}

// The mode, whether the file loads, the depth, and which fields the first
// logins have in which form.
std::uint64_t Outcome(unsigned mode, bool loads, std::size_t depth, const std::vector<Item>& items)
{
    std::uint64_t h = fz::Mix(fz::Mix(mode, loads), fz::Mix(depth, std::min<std::size_t>(items.size(), 4)));
    for (std::size_t i = 0; i < items.size() && i < 3; ++i)
    {
        const Item& item = items[i];
        h = fz::Mix(h, (item.id.empty() ? 1 : 0) | (item.origin.empty() ? 2 : 0) | (item.username.empty() ? 4 : 0) |
                           (item.password.empty() ? 8 : 0) | (item.agent ? 16 : 0) | (item.used != 0 ? 32 : 0) |
                           (item.updated < 0   ? 64
                            : item.updated > 0 ? 128
                                               : 0));
    }
    return h;
}

std::uint64_t Run(const std::string& input)
{
    const unsigned mode = input.empty() ? 0 : static_cast<unsigned char>(input[0]) & 3;
    const std::string rest = input.empty() ? std::string() : input.substr(1);
    const fs::path file = app::VaultPath();

    std::string fileBytes;
    std::size_t depth = 0;      // of a plaintext that parses
    std::vector<Item> expected; // what the file must load as
    bool loads = true;          // whether the file counts as read
    if (mode == 3)
    {
        const std::vector<std::string> parts = SplitUnits(rest);
        Item item;
        item.id = parts[0];
        item.origin = parts[1];
        item.username = parts[2];
        item.password = parts[3];
        item.updated = static_cast<std::int64_t>(fz::Mix(7, rest));
        item.used = static_cast<std::int64_t>(rest.size() % 3) - 1;
        item.agent = rest.size() % 2 == 1;
        const std::string text = app::VaultText({item});
        fz::Check(text == app::Dump(TreeOf({item})), "the written text " + fz::Escape(text) +
                                                         " is not the compact dump " +
                                                         fz::Escape(app::Dump(TreeOf({item}))));
        Item back = item;
        back.id = Written(item.id);
        back.origin = Written(item.origin);
        back.username = Written(item.username);
        back.password = Written(item.password.str());
        std::vector<Item> read;
        fz::Check(app::ReadVaultText(text, read), "the written text does not read back");
        CheckSame(read, {back}, "the written login read back");
        fileBytes = text; // sealed below when the input goes through the file
        expected = {back};
    }
    else if (mode == 2)
    {
        fileBytes = rest;
        loads = rest.empty(); // an empty file is the empty vault
    }
    else
    {
        std::vector<Item> read;
        const bool readOk = app::ReadVaultText(rest, read);
        std::vector<Item> tree;
        const bool treeOk = TreeLogins(rest, tree, depth);
        if (!treeOk)
            depth = 0;
        fz::Check(readOk == treeOk, std::string("the reader ") + (readOk ? "took" : "refused") +
                                        " a text that the JSON parser " + (treeOk ? "took" : "refused"));
        if (readOk)
            CheckSame(read, tree, "the reader against the parsed tree");
        else
            fz::Check(read.empty(), "a refused text gave logins");
        loads = treeOk && depth <= kMaxDepth;
        if (loads)
            expected = tree;
    }

    // The file as the vault loads it. Through the file an input makes five
    // protection calls and a dozen file operations, each far dearer under
    // Wine than everything above, so one input in eight goes through it, and
    // every plaintext that nests to about the depth limit.
    const bool nearLimit = mode <= 1 && depth + 1 >= kMaxDepth && depth <= kMaxDepth + 1;
    const std::uint64_t outcome = Outcome(mode, loads, depth, expected);
    if (!nearLimit && fz::Mix(5, input) % 8 != 0)
        return outcome;
    if (mode != 2)
    {
        fileBytes = zt::Seal(mode == 3 ? fileBytes : rest);
        fz::Check(!fileBytes.empty(), "cannot seal the plaintext");
    }
    fz::WriteBytes(file, fileBytes);
    // The JSON parser ends a text at a NUL byte, the depth guard reads on:
    // such a text loads as the part before it or, too deep after it, empty.
    std::vector<Item> loaded = app::LoadVault();
    if (mode <= 1 && loads && loaded.empty() && rest.find('\0') != std::string::npos)
    {
        loads = false;
        expected.clear();
    }
    CheckSame(loaded, expected, "the loaded file");

    // Saved again (with one login more): an unreadable file is kept aside
    // first, and the new file reads back as what was saved.
    std::vector<Item> saved = expected;
    Item extra;
    extra.id = "00000000000000ff";
    extra.origin = "https://fuzz.example";
    extra.username = "u";
    extra.password = "p";
    extra.updated = 1;
    saved.insert(saved.begin() + static_cast<std::ptrdiff_t>(saved.size() / 2), extra);
    try
    {
        app::SaveVault(saved);
    }
    catch (const app::BridgeError& e)
    {
        fz::Fail(std::string("the save failed: ") + e.what());
    }
    const std::vector<std::string> kept = TakeKeptCopies();
    if (loads)
        fz::Check(kept.empty(), "a file that loaded was kept aside");
    else
    {
        fz::Check(kept.size() == 1, std::to_string(kept.size()) + " copies of the unreadable file kept");
        fz::Check(kept[0] == fileBytes, "the kept copy differs from the unreadable file");
    }
    const std::vector<Item> first = FirstMax(saved);
    fz::Check(zt::Unseal(fz::ReadBytes(file)) == app::VaultText(first), "the file does not hold the written text");
    CheckSame(app::LoadVault(), first, "the saved file read back");
    DeleteFileW(file.c_str());
    return outcome;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    fz::Target t;
    t.name = "vaultfile";
    t.maxLength = 65536;
    t.setUp = []
    {
        fz::HoldProtectionProvider();
        app::g_root = fz::ScratchDir("fuzz-vault");
    };
    t.tearDown = [] { fz::RemoveScratchDir(app::g_root); };
    t.dictionary = {"[",
                    "]",
                    "{",
                    "}",
                    ",",
                    ":",
                    "\"id\":",
                    "\"origin\":",
                    "\"username\":",
                    "\"password\":",
                    "\"updated\":",
                    "\"used\":",
                    "\"agent\":",
                    "\"id\":\"a\"",
                    "\"password\":\"p\"",
                    "\"origin\":\"https://a.example\"",
                    "true",
                    "false",
                    "null",
                    "1.5",
                    "-0",
                    "1e3",
                    "18446744073709551615",
                    "-9223372036854775808",
                    "9223372036854775808",
                    "\"\\u0000\"",
                    "\"\\ud83d\\ude00\"",
                    "\"\\ud800\"",
                    "\"\\\"\"",
                    "\"\\\\\"",
                    "\xed\xa0\x80",
                    "\xc0\xaf",
                    "\xf4\x90\x80\x80",
                    "\xe2\x82",
                    "\xff",
                    "\x1f",
                    "{\"x\":[{\"id\":\"inner\"}]}",
                    "[{}]"};
    t.nesting = {{"[", "]"}, {"{\"x\":", "}"}, {"[{\"id\":\"n\",\"x\":", "}]"}};
    t.run = Run;
    // An input through the file seals it, loads it, saves and loads again
    // (the save need not decrypt a file it saw load) and unseals the result.
    t.floorWhat = "the protection calls of one input through the file (two protects, three unprotects), one input in "
                  "eight goes through it";
    t.floor = [](const std::string&) { fz::ProtectionCalls("[{\"id\":\"a\",\"password\":\"p\"}]", 2, 3); };
    return fz::Main(argc, argv, t);
}
