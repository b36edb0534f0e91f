// "vault.importCsv": the user picks a CSV export of saved logins in the
// system's file-open dialog (the UI never sees the path); every usable row
// becomes or updates one vault login. The file's text, each field and every
// row are zeroed before they are released. Everything runs on the UI thread,
// in a task deferred from the handler so that the dialog's modal loop does
// not run inside the bridge dispatch.
#include "vault/vault.h"

#include "pagescript/tabx.h"
#include "vault/format.h"
#include "vault/wipe.h"

#include "core/com.h"
#include "core/secret.h"
#include "core/window.h"

#include <shobjidl.h>

namespace app
{

namespace
{

namespace fs = std::filesystem;

constexpr std::uint64_t kMaxCsvBytes = 10485760;
constexpr char kNoDialog[] = "파일 선택 창을 열지 못했습니다";
constexpr char kUnreadable[] = "CSV 를 읽지 못했습니다";

// CLSID_FileOpenDialog.
constexpr CLSID kClsidFileOpenDialog = {0xDC1C5A9C, 0xE88A, 0x4DDE, {0xA5, 0xA1, 0x60, 0xF8, 0x2A, 0x20, 0xAE, 0xF7}};

const char* const kSiteNames[] = {"url", "website", "login_uri", "origin", "uri"};
const char* const kUserNames[] = {"username", "login", "user", "login_username", "email"};
const char* const kPasswordNames[] = {"password", "login_password"};

std::mutex g_showGate;
CsvDialogShow g_show;

// Zeroes every field of every row.
void WipeRows(CsvRows& rows)
{
    for (auto& row : rows)
        for (Secret& field : row)
            field.clear();
}

// A header cell as a column name: trimmed and ASCII-lowered. The first line
// may be a login instead of a header, so the names are wiping strings too.
SecretString ColumnName(const Secret& cell)
{
    SecretString name(tabx::TrimView(cell.str()));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

template <std::size_t N> int FindColumn(const std::vector<SecretString>& header, const char* const (&names)[N])
{
    for (const char* name : names)
        for (std::size_t i = 0; i < header.size(); ++i)
            if (header[i] == name)
                return static_cast<int>(i);
    return -1;
}

const std::string& FieldAt(const std::vector<Secret>& row, int column)
{
    static const std::string empty;
    return static_cast<std::size_t>(column) < row.size() ? row[static_cast<std::size_t>(column)].str() : empty;
}

HRESULT ShowDialog(IFileOpenDialog* dialog, HWND owner, std::wstring& path)
{
    CsvDialogShow show;
    {
        std::lock_guard<std::mutex> lock(g_showGate);
        show = g_show;
    }
    if (show)
        return show(dialog, owner, path);
    const HRESULT hr = dialog->Show(owner);
    if (FAILED(hr))
        return hr;
    Ptr<IShellItem> item;
    wchar_t* chosen = nullptr;
    if (SUCCEEDED(dialog->GetResult(item.put())) && item &&
        SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &chosen)) && chosen)
        path = chosen;
    CoTaskMemFree(chosen);
    return S_OK;
}

// The deferred task: dialog, then the import; answers the call once.
void PickAndImport(const Call& call)
{
    try
    {
        const HWND owner = WindowHwnd(call.window);
        Ptr<IFileOpenDialog> dialog;
        if (FAILED(CoCreateInstance(kClsidFileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                    reinterpret_cast<void**>(dialog.put()))) ||
            !dialog)
            throw BridgeError(kNoDialog);
        const COMDLG_FILTERSPEC types[] = {{L"CSV (*.csv)", L"*.csv"}};
        dialog->SetFileTypes(1, types);
        dialog->SetTitle(L"비밀번호 CSV 가져오기");
        FILEOPENDIALOGOPTIONS options = 0;
        dialog->GetOptions(&options);
        dialog->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST);
        std::wstring path;
        const HRESULT shown = ShowDialog(dialog.get(), owner, path);
        if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED))
            path.clear();
        else if (FAILED(shown))
            throw BridgeError(kNoDialog);
        dialog.reset();
        if (path.empty())
            return call.ok({{"imported", 0}, {"skipped", 0}, {"canceled", true}});
        call.ok(ImportVaultCsv(path));
    }
    catch (const BridgeError& e)
    {
        call.fail(e.what());
    }
    catch (const std::exception& e)
    {
        call.fail(std::string("실패: ") + e.what());
    }
}

} // namespace

CsvRows ParseCsv(std::string_view text)
{
    CsvRows rows;
    std::vector<Secret> row;
    Secret field;
    bool inQuotes = false;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i)
    {
        const char c = text[i];
        if (inQuotes)
        {
            if (c != '"')
                field.push_back(c);
            else if (i + 1 < n && text[i + 1] == '"')
            {
                field.push_back('"');
                ++i;
            }
            else
                inQuotes = false;
            continue;
        }
        // A finished field moves into its row with its buffer, and the next
        // one starts afresh: a field kept for reuse would keep the largest
        // buffer of the file, and wiping it at every separator would cost
        // that buffer's size each time.
        switch (c)
        {
        case '\n':
            row.push_back(std::move(field));
            field = Secret();
            rows.push_back(std::move(row));
            row.clear();
            break;
        case '\r':
            break;
        case '"':
            inQuotes = true;
            break;
        case ',':
            row.push_back(std::move(field));
            field = Secret();
            break;
        default:
            field.push_back(c);
        }
    }
    if (!field.empty() || !row.empty())
    {
        row.push_back(std::move(field));
        rows.push_back(std::move(row));
    }
    return rows;
}

CsvLogins::~CsvLogins()
{
    WipeRows(rows);
}

CsvLogins ReadCsvLogins(std::string_view text)
{
    // Skipped rather than erased: erasing would shift the text and leave its
    // last bytes past the shorter end.
    if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.remove_prefix(3);
    CsvLogins logins;
    logins.rows = ParseCsv(text);
    if (logins.rows.empty())
        throw BridgeError("빈 CSV");

    std::vector<SecretString> header;
    header.reserve(logins.rows.front().size());
    for (const Secret& cell : logins.rows.front())
        header.push_back(ColumnName(cell));
    logins.site = FindColumn(header, kSiteNames);
    logins.user = FindColumn(header, kUserNames);
    logins.pass = FindColumn(header, kPasswordNames);
    if (logins.site < 0 || logins.user < 0 || logins.pass < 0)
        throw BridgeError("알 수 없는 CSV 머리줄");
    return logins;
}

CsvCounts MergeCsvLogins(const CsvLogins& logins, std::vector<Item>& items)
{
    CsvCounts counts;
    for (std::size_t r = 1; r < logins.rows.size(); ++r)
    {
        const std::vector<Secret>& row = logins.rows[r];
        if (row.size() == 1 && row[0].empty())
            continue;
        const tabx::Url url = tabx::ParseUrl(tabx::Trim(FieldAt(row, logins.site)));
        const std::string& username = FieldAt(row, logins.user);
        const std::string& password = FieldAt(row, logins.pass);
        // The vault file keeps only valid UTF-8 as it is: a user name or
        // password in another encoding would be saved changed.
        // A full vault still takes new passwords for logins it holds.
        const bool fits = LoginFits(username, password) && IsUtf8(username) && IsUtf8(password) && tabx::IsHttp(url) &&
                          Upsert(items, tabx::OriginOf(url), username, password);
        if (fits)
            ++counts.imported;
        else
            ++counts.skipped;
    }
    return counts;
}

json ImportVaultCsv(const fs::path& path)
{
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec)
        throw BridgeError(kUnreadable);
    if (size > kMaxCsvBytes)
        throw BridgeError("CSV 가 너무 큽니다(10 MB)");
    std::string text;
    if (!ReadAll(path, text))
        throw BridgeError(kUnreadable);
    // The text goes zeroed as soon as it is split, also when it is refused.
    const CsvLogins logins = [&text]
    {
        struct Zeroed
        {
            std::string& text;
            ~Zeroed() { WipeText(text); }
        } zeroed{text};
        return ReadCsvLogins(text);
    }();

    // The counts are those of the list that is saved.
    CsvCounts counts;
    ChangeVault([&](std::vector<Item>& items) { counts = MergeCsvLogins(logins, items); });
    return {{"imported", counts.imported}, {"skipped", counts.skipped}};
}

void SetCsvDialogShow(CsvDialogShow show)
{
    std::lock_guard<std::mutex> lock(g_showGate);
    g_show = std::move(show);
}

void VaultImportCsv(Call& call)
{
    const Call copy = call;
    if (!tabx::After(1, [copy] { PickAndImport(copy); }))
        throw BridgeError(kNoDialog);
}

} // namespace app
