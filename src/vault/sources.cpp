// "import.scan": the profiles of other browsers of this Windows user that hold
// bookmarks or history. Only names and the existence of files are looked at
// (and the profile display names in a Chromium-family "Local State"); no
// database is opened. Files are read with full sharing, because the other
// browser may be running. The scan runs on a worker thread.
#include "vault/vault.h"

#include "files/filetools.h"
#include "pagescript/tabx.h"

#include "core/handle.h"
#include "core/thread.h"

#include <shlobj.h>

#include <algorithm>

namespace app
{

namespace
{

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxLocalStateBytes = 20971520;
constexpr std::size_t kMaxNameBytes = 80;
constexpr DWORD kPiece = 65536;

struct Root
{
    const char* browser;
    const char* display;
    fs::path folder;
};

bool IsDir(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool IsFile(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// Letters, digits, space, ".", "-" and "_" only.
bool PlainName(const std::string& name)
{
    return std::all_of(name.begin(), name.end(),
                       [](char c)
                       {
                           const unsigned char b = static_cast<unsigned char>(c);
                           return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                                  c == ' ' || c == '.' || c == '-' || c == '_';
                       });
}

bool ChromiumProfileName(const std::string& name)
{
    const bool shaped = name == "Default" || (name.compare(0, 8, "Profile ") == 0 && name.size() <= kMaxNameBytes);
    return shaped && PlainName(name);
}

bool FirefoxProfileName(const std::string& name)
{
    return !name.empty() && name.size() <= kMaxNameBytes && PlainName(name);
}

// Profile folder name (lower-cased) -> display name, from "Local State".
std::map<std::string, std::string> ProfileNames(const fs::path& userData)
{
    std::map<std::string, std::string> names;
    try
    {
        const fs::path path = userData / L"Local State";
        std::error_code ec;
        if (!IsFile(path))
            return names;
        const std::uintmax_t size = fs::file_size(path, ec);
        if (ec || size > kMaxLocalStateBytes)
            return names;
        const std::string text = ReadShared(path, kMaxLocalStateBytes);
        if (!tabx::JsonDepthOk(text, 64))
            return names;
        const json state = json::parse(text, nullptr, false, false);
        if (!state.is_object())
            return names;
        const auto profile = state.find("profile");
        if (profile == state.end() || !profile->is_object())
            return names;
        const auto cache = profile->find("info_cache");
        if (cache == profile->end() || !cache->is_object())
            return names;
        for (const auto& [key, value] : cache->items())
        {
            if (!value.is_object())
                continue;
            const auto name = value.find("name");
            if (name != value.end() && name->is_string())
                names[tabx::Lower(key)] = tabx::TruncChars(name->get<std::string>(), 80);
        }
    }
    catch (const std::exception&)
    {
        // What was read so far labels the profiles; the rest keep their folder names.
    }
    return names;
}

void ScanChromium(const Root& root, std::vector<Source>& out)
{
    if (!IsDir(root.folder))
        return;
    const std::map<std::string, std::string> names = ProfileNames(root.folder);
    for (const fs::path& folder : SubDirs(root.folder))
    {
        const std::string name = U(folder.filename().wstring());
        if (!ChromiumProfileName(name))
            continue;
        std::vector<std::string> kinds;
        if (IsFile(folder / L"Bookmarks"))
            kinds.push_back("bookmarks");
        if (IsFile(folder / L"History"))
            kinds.push_back("history");
        if (kinds.empty())
            continue;
        const auto known = names.find(tabx::Lower(name));
        const std::string& shown = known != names.end() && !known->second.empty() ? known->second : name;
        out.push_back(Source{std::string(root.browser) + ":" + name, root.browser, name,
                             std::string(root.display) + " \xC2\xB7 " + shown, folder, false, std::move(kinds)});
    }
}

void ScanFirefox(const fs::path& profiles, std::vector<Source>& out)
{
    if (!IsDir(profiles))
        return;
    for (const fs::path& folder : SubDirs(profiles))
    {
        const std::string name = U(folder.filename().wstring());
        if (!FirefoxProfileName(name) || !IsFile(folder / L"places.sqlite"))
            continue;
        const std::size_t dot = name.find('.');
        const std::string shown = dot != std::string::npos && dot + 1 < name.size() ? name.substr(dot + 1) : name;
        out.push_back(Source{
            "firefox:" + name, "firefox", name, "Firefox \xC2\xB7 " + shown, folder, true, {"bookmarks", "history"}});
    }
}

} // namespace

std::vector<fs::path> SubDirs(const fs::path& folder)
{
    std::vector<fs::path> dirs;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return dirs;
    for (const fs::directory_iterator end; it != end; it.increment(ec))
    {
        if (ec)
            break;
        std::error_code typeEc;
        if (it->is_directory(typeEc) && !typeEc)
            dirs.push_back(it->path());
    }
    if (ec)
    {
        // Entries found before the error stay listed.
    }
    std::sort(dirs.begin(), dirs.end(),
              [](const fs::path& a, const fs::path& b)
              {
                  const std::wstring x = a.filename().wstring();
                  const std::wstring y = b.filename().wstring();
                  return CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                              static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
              });
    return dirs;
}

std::string ReadShared(const fs::path& path, std::uint64_t maxBytes)
{
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        throw std::runtime_error("파일을 열지 못했습니다");
    std::string bytes;
    std::string piece(kPiece, '\0');
    for (;;)
    {
        DWORD got = 0;
        if (!ReadFile(file.get(), piece.data(), kPiece, &got, nullptr))
            throw std::runtime_error("파일을 읽지 못했습니다");
        if (got == 0)
            return bytes;
        bytes.append(piece.data(), got);
        if (bytes.size() > maxBytes)
            throw std::runtime_error("파일이 너무 큽니다");
    }
}

std::vector<Source> ScanImportSources()
{
    std::vector<Source> sources;
    const fs::path local = KnownFolder(FOLDERID_LocalAppData);
    if (!local.empty())
    {
        const Root roots[] = {
            {"chrome", "Chrome", local / L"Google" / L"Chrome" / L"User Data"},
            {"edge", "Edge", local / L"Microsoft" / L"Edge" / L"User Data"},
            {"whale", "Whale", local / L"Naver" / L"Naver Whale" / L"User Data"},
            {"brave", "Brave", local / L"BraveSoftware" / L"Brave-Browser" / L"User Data"},
        };
        for (const Root& root : roots)
            ScanChromium(root, sources);
    }
    const fs::path roaming = KnownFolder(FOLDERID_RoamingAppData);
    if (!roaming.empty())
        ScanFirefox(roaming / L"Mozilla" / L"Firefox" / L"Profiles", sources);
    return sources;
}

void ImportScan(Call& call)
{
    StartDetached(
        [call]
        {
            try
            {
                json list = json::array();
                for (const Source& s : ScanImportSources())
                    list.push_back({{"id", s.id},
                                    {"browser", s.browser},
                                    {"profile", s.profile},
                                    {"label", s.label},
                                    {"kinds", s.kinds}});
                call.ok({{"sources", std::move(list)}});
            }
            catch (const std::exception& e)
            {
                call.fail(std::string("가져오기 실패: ") + e.what());
            }
        });
}

} // namespace app
