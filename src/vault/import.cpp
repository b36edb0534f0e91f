// "import.run": bookmarks and recent history of one profile found by the
// scan, returned to the UI as two lists; nothing of them is kept here.
// Databases are never opened where the other browser keeps them: each is
// copied with its companion journal and write-ahead files (without them the
// newest visits are missing or the copy is inconsistent) into a fresh
// "zelt-import-" folder in the temporary folder, read there, and the folder
// is removed before the answer goes out. Runs on a worker thread.
#include "vault/vault.h"

#include "pagescript/sqlite.h"
#include "pagescript/tabx.h"

#include "core/handle.h"
#include "core/thread.h"

namespace app
{

namespace
{

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxBookmarksBytes = 67108864;
constexpr int kMaxTreeDepth = 256;
constexpr int kMaxRows = 20000;
constexpr std::size_t kMaxEntries = 5000;
constexpr std::size_t kMaxUrlUnits = 4096;
constexpr std::uint64_t kMaxTitleUnits = 300;
constexpr std::int64_t kEpochOffsetMs = 11644473600000LL;
constexpr std::int64_t kNinetyDaysUs = 7776000000000LL;
constexpr DWORD kPiece = 65536;

const char* const kCompanions[] = {"-journal", "-wal"};

bool IsFile(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool KeepUrl(const std::string& url)
{
    return tabx::U16Len(url) <= kMaxUrlUnits && tabx::IsHttpUrl(url);
}

// Removes the import's folder and everything in it on every way out.
class Cleanup
{
  public:
    explicit Cleanup(fs::path folder) : folder_(std::move(folder)) {}
    Cleanup(const Cleanup&) = delete;
    Cleanup& operator=(const Cleanup&) = delete;
    ~Cleanup()
    {
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

  private:
    fs::path folder_;
};

fs::path MakeImportFolder()
{
    wchar_t temp[261] = {};
    const DWORD n = GetTempPathW(261, temp);
    if (n == 0 || n > 260)
        throw std::runtime_error("임시 폴더 없음");
    const std::string hex = tabx::RandomHex(16);
    if (hex.empty())
        throw std::runtime_error("난수를 만들지 못했습니다");
    const fs::path folder = fs::path(temp) / W("zelt-import-" + hex);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
        throw std::runtime_error("임시 폴더를 만들지 못했습니다");
    return folder;
}

// Copies a database and whichever of its companion files exist.
void CopyDatabase(const fs::path& from, const fs::path& folder, const wchar_t* name)
{
    CopyShared(from / name, folder / name);
    for (const char* suffix : kCompanions)
    {
        const std::wstring companion = std::wstring(name) + W(suffix);
        if (IsFile(from / companion))
            CopyShared(from / companion, folder / companion);
    }
}

void ChromiumBookmarks(const fs::path& profile, json& out)
{
    const fs::path path = profile / L"Bookmarks";
    std::error_code ec;
    if (!IsFile(path))
        return;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > kMaxBookmarksBytes)
        return;
    const std::string text = ReadShared(path, kMaxBookmarksBytes);
    if (!tabx::JsonDepthOk(text, kMaxTreeDepth))
        throw std::runtime_error("북마크 파일 형식 오류");
    const json value = json::parse(text, nullptr, false, false);
    if (value.is_discarded())
        throw std::runtime_error("북마크 파일 형식 오류");
    if (!value.is_object())
        return;
    const auto roots = value.find("roots");
    if (roots == value.end() || !roots->is_object())
        return;
    for (const char* name : {"bookmark_bar", "other", "synced"})
    {
        const auto root = roots->find(name);
        if (root != roots->end())
            WalkBookmarks(*root, std::string(), 0, out);
    }
}

void AddHistory(json& out, std::string url, const std::string& title, std::int64_t t)
{
    if (out.size() >= kMaxEntries || !KeepUrl(url))
        return;
    out.push_back({{"url", std::move(url)}, {"title", tabx::TruncChars(title, kMaxTitleUnits)}, {"t", t}});
}

} // namespace

void CopyShared(const fs::path& from, const fs::path& to)
{
    UniqueHandle in(CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!in)
        throw std::runtime_error("파일을 열지 못했습니다");
    UniqueHandle out(CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (!out)
        throw std::runtime_error("임시 파일을 만들지 못했습니다");
    std::string piece(kPiece, '\0');
    for (;;)
    {
        DWORD got = 0;
        if (!ReadFile(in.get(), piece.data(), kPiece, &got, nullptr))
            throw std::runtime_error("파일을 복사하지 못했습니다");
        if (got == 0)
            return;
        DWORD put = 0;
        if (!WriteFile(out.get(), piece.data(), got, &put, nullptr) || put != got)
            throw std::runtime_error("파일을 복사하지 못했습니다");
    }
}

void WalkBookmarks(const json& node, const std::string& folderPath, int depth, json& out)
{
    if (out.size() >= kMaxEntries)
        return;
    if (depth > kMaxTreeDepth || !node.is_object())
        return;
    const auto text = [&](const char* key)
    {
        const auto it = node.find(key);
        return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string type = text("type");
    const std::string name = text("name");
    if (type == "url")
    {
        const std::string url = text("url");
        if (KeepUrl(url))
            out.push_back({{"title", tabx::TruncChars(name, kMaxTitleUnits)},
                           {"url", url},
                           {"folder", tabx::TruncChars(folderPath, kMaxTitleUnits)}});
        return;
    }
    const auto children = node.find("children");
    if (children == node.end() || !children->is_array())
        return;
    const std::string childPath = folderPath.empty() ? name : folderPath + " / " + name;
    for (const json& child : *children)
        WalkBookmarks(child, childPath, depth + 1, out);
}

json RunImport(const Source& source, bool bookmarks, bool history)
{
    json bookmarkList = json::array();
    json historyList = json::array();
    const fs::path folder = MakeImportFolder();
    const Cleanup cleanup(folder);
    const std::int64_t now = VaultNow();

    if (source.firefox)
    {
        CopyDatabase(source.folder, folder, L"places.sqlite");
        tabx::Sqlite db(folder / L"places.sqlite");
        // A tag is a folder under the tags root (the fixed guid of that root)
        // holding one untitled bookmark row per tagged page; those rows are
        // the tags of bookmarks filed elsewhere, not bookmarks of their own.
        if (bookmarks)
            db.Query(
                "WITH RECURSIVE tags(id) AS (SELECT id FROM moz_bookmarks WHERE guid = 'tags________' UNION "
                "SELECT c.id FROM moz_bookmarks c JOIN tags ON c.parent = tags.id) "
                "SELECT IFNULL(b.title,''), p.url, IFNULL(f.title,'') FROM moz_bookmarks b JOIN moz_places p ON "
                "p.id = b.fk LEFT JOIN moz_bookmarks f ON f.id = b.parent WHERE b.type = 1 AND "
                "NOT EXISTS (SELECT 1 FROM tags WHERE tags.id = b.parent) LIMIT 20000",
                {},
                [&](const tabx::Sqlite::Row& row)
                {
                    if (bookmarkList.size() >= kMaxEntries)
                        return;
                    std::string url = row.Text(1);
                    if (!KeepUrl(url))
                        return;
                    bookmarkList.push_back({{"title", tabx::TruncChars(row.Text(0), kMaxTitleUnits)},
                                            {"url", std::move(url)},
                                            {"folder", tabx::TruncChars(row.Text(2), kMaxTitleUnits)}});
                },
                kMaxRows);
        if (history)
            db.Query(
                "SELECT url, IFNULL(title,''), last_visit_date FROM moz_places WHERE last_visit_date > ?1 "
                "ORDER BY last_visit_date DESC LIMIT 20000",
                {now * 1000 - kNinetyDaysUs},
                [&](const tabx::Sqlite::Row& row)
                { AddHistory(historyList, row.Text(0), row.Text(1), row.Int(2) / 1000); },
                kMaxRows);
    }
    else
    {
        if (bookmarks)
            ChromiumBookmarks(source.folder, bookmarkList);
        if (history && IsFile(source.folder / L"History"))
        {
            CopyDatabase(source.folder, folder, L"History");
            tabx::Sqlite db(folder / L"History");
            db.Query(
                "SELECT url, title, last_visit_time FROM urls WHERE last_visit_time > ?1 ORDER BY "
                "last_visit_time DESC LIMIT 20000",
                {now * 1000 + kEpochOffsetMs * 1000 - kNinetyDaysUs},
                [&](const tabx::Sqlite::Row& row)
                { AddHistory(historyList, row.Text(0), row.Text(1), row.Int(2) / 1000 - kEpochOffsetMs); },
                kMaxRows);
        }
    }
    return {{"bookmarks", std::move(bookmarkList)}, {"history", std::move(historyList)}};
}

void ImportRun(Call& call)
{
    const std::string id = Str(call.args, "id", 128);
    bool bookmarks = false;
    bool history = false;
    if (Has(call.args, "kinds") && call.args["kinds"].is_array())
    {
        const json& kinds = call.args["kinds"];
        for (std::size_t i = 0; i < kinds.size() && i < 4; ++i)
        {
            bookmarks = bookmarks || kinds[i] == "bookmarks";
            history = history || kinds[i] == "history";
        }
    }
    if (!bookmarks && !history)
        throw BridgeError("kinds 는 bookmarks · history");
    StartDetached(
        [call, id, bookmarks, history]
        {
            try
            {
                for (const Source& source : ScanImportSources())
                    if (source.id == id)
                        return call.ok(RunImport(source, bookmarks, history));
                call.fail("없는 가져오기 대상");
            }
            catch (const BridgeError& e)
            {
                call.fail(e.what());
            }
            catch (const std::exception& e)
            {
                call.fail(std::string("가져오기 실패: ") + e.what());
            }
        });
}

} // namespace app
