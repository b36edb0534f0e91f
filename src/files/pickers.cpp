// Importing skill folders and text files that the user picks in the system's
// file-open dialog. The dialog runs modally on the UI thread (its loop keeps
// the UI thread's messages flowing); the files are read on one worker thread
// per request, which answers through the call. Nothing is stored.
#include "files/filetools.h"

#include "core/handle.h"
#include "core/thread.h"
#include "core/window.h"

#include <shlobj.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace app
{

namespace
{

namespace fs = std::filesystem;

// Counts over the whole request, because PickSkills walks all the picked folders with a single
// SkillWalk.
constexpr std::size_t kMaxSkills = 60;
// The picked folder has depth 0, so a SKILL.md in picked\a\b\c\d is still found and one a folder
// deeper is not. Since links are followed, this limit also ends a walk through a link that points
// back up.
constexpr int kMaxDepth = 4;
// Byte limits refuse a file whole through ReadText; no text is cut to fit.
constexpr std::uint64_t kMaxSkillBytes = 100000;
constexpr std::uint64_t kMaxExtraBytes = 20000;
constexpr std::size_t kMaxExtras = 5;
constexpr std::size_t kMaxFolderUnits = 60;
constexpr std::size_t kMaxTextFiles = 10;
constexpr std::uint64_t kMaxTextBytes = 200000;

// The single failure text here: closing the dialog, failing to create it and failing to start the
// reader thread all give this answer.
constexpr char kCancelled[] = "취소";

// Guards g_show, which ShowPicker copies out and SetPickerShow replaces.
std::mutex g_showGate;
PickerShow g_show;

// Ordinal comparison does not depend on the user's locale, so "skill.MD" matches "SKILL.md" on any
// system. The -1 says that b ends at its null.
bool SameIgnoringCase(const std::wstring& a, const wchar_t* b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b, -1, TRUE) == CSTR_EQUAL;
}

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool IsFolder(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// The last path component in UTF-8, at most `units` UTF-16 units, never
// ending inside a surrogate pair.
std::string NameOf(const fs::path& p, std::size_t units = std::wstring::npos)
{
    std::wstring name = p.filename().wstring();
    if (name.size() > units)
    {
        // With a limit of 60, a pair lying on units 60 and 61 loses its second half here; the
        // check below then drops the first half too, leaving 59 units.
        name.resize(units);
        if (!name.empty() && name.back() >= 0xD800 && name.back() <= 0xDBFF)
            name.pop_back();
    }
    return U(name);
}

// The entries of a folder by kind, in listing order; links are followed and
// entries that cannot be read are left out.
void List(const fs::path& folder, std::vector<fs::path>* folders, std::vector<fs::path>& files)
{
    std::error_code ec;
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    // A failure to open the folder or to advance ends the listing without an exception, and the
    // entries gathered so far stay.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    {
        std::error_code sec;
        const fs::file_status st = it->status(sec);
        if (sec)
            continue;
        if (fs::is_directory(st))
        {
            if (folders)
                folders->push_back(it->path());
        }
        else if (fs::is_regular_file(st))
            files.push_back(it->path());
    }
}

// Gathers skills into one array over any number of Walk calls. Walk lists a folder, passes its
// SKILL.md to Add, then descends; Add reads that file together with the other .md files beside it.
class SkillWalk
{
public:
    void Walk(const fs::path& folder, int depth)
    {
        if (depth > kMaxDepth || skills_.size() >= kMaxSkills)
            return;
        std::vector<fs::path> folders, files;
        List(folder, &folders, files);
        // The folder's own skill goes in before its subfolders are visited, so when kMaxSkills is
        // reached a parent has had its place before the skills beneath it.
        for (const fs::path& f : files)
            if (SameIgnoringCase(f.filename().wstring(), L"SKILL.md"))
                Add(f);
        for (const fs::path& d : folders)
        {
            const std::wstring name = d.filename().wstring();
            // Skipped with everything below them. The test is on subfolders, so a picked folder
            // that itself has one of these names is still walked.
            if (name == L"node_modules" || name == L"scripts" || name == L".git")
                continue;
            Walk(d, depth + 1);
        }
    }

    void Add(const fs::path& skillFile)
    {
        if (skills_.size() >= kMaxSkills)
            return;
        // An unreadable or oversized SKILL.md drops the skill along with its extras; an empty one
        // still counts, as an empty text.
        const std::optional<std::string> text = ReadText(skillFile.wstring(), kMaxSkillBytes);
        if (!text)
            return;
        const fs::path folder = skillFile.parent_path();
        std::vector<fs::path> files;
        List(folder, nullptr, files);
        std::erase_if(files, [](const fs::path& f) { return !SameIgnoringCase(f.extension().wstring(), L".md"); });
        // Code-unit order of the full paths: capitals before small letters.
        std::sort(files.begin(), files.end(),
                  [](const fs::path& a, const fs::path& b) { return a.wstring() < b.wstring(); });
        json extras = json::array();
        for (const fs::path& f : files)
        {
            // Counts the extras accepted, not the files tried: if the first of seven candidates is
            // too large and the rest are readable, the second to the sixth are taken.
            if (extras.size() >= kMaxExtras)
                break;
            if (SameIgnoringCase(f.filename().wstring(), L"SKILL.md"))
                continue;
            if (const std::optional<std::string> extra = ReadText(f.wstring(), kMaxExtraBytes))
                extras.push_back(json{{"name", NameOf(f)}, {"text", *extra}});
        }
        skills_.push_back(json{{"folder", NameOf(folder, kMaxFolderUnits)}, {"text", *text}, {"extras", extras}});
    }

    // Not const, so that the caller can move the finished array out; the walk is spent after that.
    json& skills() { return skills_; }

private:
    json skills_ = json::array();
};

Ptr<IFileOpenDialog> NewDialog()
{
    Ptr<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(dialog.put()))))
        dialog.reset();
    return dialog;
}

// SetOptions replaces the whole set, so the dialog's present flags are read first and kept.
void AddOptions(IFileOpenDialog* dialog, FILEOPENDIALOGOPTIONS add)
{
    FILEOPENDIALOGOPTIONS options = 0;
    if (SUCCEEDED(dialog->GetOptions(&options)))
        dialog->SetOptions(options | add);
}

// The shell uses this folder when it has no recently used one for the dialog. If the item cannot
// be made, the dialog keeps its own starting place.
void SetDefaultFolder(IFileOpenDialog* dialog, const fs::path& folder)
{
    Ptr<IShellItem> item;
    if (SUCCEEDED(SHCreateItemFromParsingName(folder.wstring().c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(item.put()))) &&
        item)
        dialog->SetDefaultFolder(item.get());
}

// Hands the chosen paths to a reader thread; a thread that cannot be started
// answers the request instead of leaving it open.
template <typename Read>
void ReadOnWorker(const Call& call, std::vector<std::wstring> paths, Read read)
{
    try
    {
        // The thread gets its own copy of call, which leaves the one here able to answer if
        // starting the thread throws.
        StartDetached([call, paths = std::move(paths), read]() { read(call, paths); });
    }
    catch (const std::exception&)
    {
        call.fail(kCancelled);
    }
}

void PickSkills(const Call& call)
{
    const Ptr<IFileOpenDialog> dialog = NewDialog();
    if (!dialog)
        return call.fail(kCancelled);
    // FOS_FORCEFILESYSTEM limits the choice to items with a file system path, which ShowPicker
    // needs to fill the list.
    AddOptions(dialog.get(), FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_ALLOWMULTISELECT | FOS_PATHMUSTEXIST);
    dialog->SetTitle(L"스킬 폴더 고르기 (예: .tolvu\\u\\…\\skills\\user, .claude\\skills)");
    const fs::path profile = KnownFolder(FOLDERID_Profile);
    if (!profile.empty())
    {
        if (IsFolder(profile / L".tolvu"))
            SetDefaultFolder(dialog.get(), profile / L".tolvu");
        else if (IsFolder(profile / L".claude" / L"skills"))
            SetDefaultFolder(dialog.get(), profile / L".claude" / L"skills");
    }
    std::vector<std::wstring> chosen;
    // Show reports a closed dialog as a failed HRESULT too, so cancelling and real errors both end
    // here.
    if (FAILED(ShowPicker(dialog.get(), WindowHwnd(call.window), chosen)))
        return call.fail(kCancelled);
    ReadOnWorker(call, std::move(chosen), [](const Call& c, const std::vector<std::wstring>& paths) {
        SkillWalk walk;
        try
        {
            for (const std::wstring& p : paths)
                walk.Walk(p, 0);
        }
        catch (const std::exception&)
        {
            // What was found so far is still the answer.
        }
        // Finding no skill is still a success, answered with an empty array.
        c.ok(json{{"skills", std::move(walk.skills())}});
    });
}

void PickText(const Call& call)
{
    const Ptr<IFileOpenDialog> dialog = NewDialog();
    if (!dialog)
        return call.fail(kCancelled);
    AddOptions(dialog.get(), FOS_FORCEFILESYSTEM | FOS_ALLOWMULTISELECT | FOS_FILEMUSTEXIST);
    const COMDLG_FILTERSPEC types[] = {{L"글 파일 (*.md;*.json;*.txt)", L"*.md;*.json;*.txt"}};
    dialog->SetFileTypes(1, types);
    dialog->SetTitle(L"가져올 파일 고르기");
    const fs::path profile = KnownFolder(FOLDERID_Profile);
    if (!profile.empty() && IsFolder(profile / L".tolvu"))
        SetDefaultFolder(dialog.get(), profile / L".tolvu");
    std::vector<std::wstring> chosen;
    if (FAILED(ShowPicker(dialog.get(), WindowHwnd(call.window), chosen)))
        return call.fail(kCancelled);
    // Cut before reading, so files refused later do not make room for others: of 12 chosen the
    // first 10 are tried, and if two of those are too large, 8 are returned.
    if (chosen.size() > kMaxTextFiles)
        chosen.resize(kMaxTextFiles);
    ReadOnWorker(call, std::move(chosen), [](const Call& c, const std::vector<std::wstring>& paths) {
        json files = json::array();
        for (const std::wstring& p : paths)
        {
            const fs::path path(p);
            const std::wstring ext = path.extension().wstring();
            // The dialog's filter only narrows what is shown; a name typed by hand can have
            // another extension, so it is tested again here.
            if (!SameIgnoringCase(ext, L".md") && !SameIgnoringCase(ext, L".json") && !SameIgnoringCase(ext, L".txt"))
                continue;
            if (const std::optional<std::string> text = ReadText(p, kMaxTextBytes))
                files.push_back(json{{"name", NameOf(path)}, {"folder", NameOf(path.parent_path())}, {"text", *text}});
        }
        c.ok(json{{"files", std::move(files)}});
    });
}

}  // namespace

// Returns nothing when the file cannot be opened or read or exceeds maxBytes, and an empty string
// for an empty file. A byte order mark decides the decoding: UTF-8 loses its mark, UTF-16 is
// converted to UTF-8.
std::optional<std::string> ReadText(const std::wstring& path, std::uint64_t maxBytes)
{
    // The size comes from the opened file, not from the name's attributes:
    // for a symbolic link those describe the link itself, not its target.
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file)
        return std::nullopt;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
        static_cast<std::uint64_t>(size.QuadPart) > maxBytes)
        return std::nullopt;
    // A file that grows meanwhile is read no further than one byte past the
    // limit, which is enough to refuse it.
    std::string bytes;
    bytes.reserve(static_cast<size_t>(size.QuadPart));
    char buffer[65536];
    for (;;)
    {
        // With maxBytes 100000 and 65536 bytes read, room is 34465; filling it gives 100001 bytes,
        // which is refused below. Room stays at least 1, because a request for zero bytes would
        // look like the end of the file.
        const std::uint64_t room = maxBytes + 1 - bytes.size();
        const DWORD ask = static_cast<DWORD>(std::min<std::uint64_t>(sizeof buffer, room));
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, ask, &got, nullptr))
            return std::nullopt;
        if (got == 0)
            break;
        bytes.append(buffer, got);
        if (bytes.size() > maxBytes)
            return std::nullopt;
    }
    // Plain char may be signed, and then a byte such as 0xEF would compare as negative and spoil
    // the shifts below.
    const auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() > 2 && b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF)
        return bytes.substr(3);
    if (bytes.size() >= 2 && ((b(0) == 0xFE && b(1) == 0xFF) || (b(0) == 0xFF && b(1) == 0xFE)))
    {
        const bool bigEndian = b(0) == 0xFE;
        std::wstring units;
        // Starts after the mark and takes two bytes at a time: FE FF 00 41 and FF FE 41 00 both
        // give the unit 0x0041. An odd last byte is dropped.
        for (size_t i = 2; i + 1 < bytes.size(); i += 2)
            units.push_back(static_cast<wchar_t>(bigEndian ? (b(i) << 8) | b(i + 1) : b(i) | (b(i + 1) << 8)));
        return U(units);
    }
    return bytes;
}

// Puts a replacement in the place of the system dialog for later ShowPicker calls; an empty one
// brings the dialog back.
void SetPickerShow(PickerShow show)
{
    std::lock_guard<std::mutex> lock(g_showGate);
    g_show = std::move(show);
}

HRESULT ShowPicker(IFileOpenDialog* dialog, HWND owner, std::vector<std::wstring>& chosen)
{
    PickerShow show;
    {
        std::lock_guard<std::mutex> lock(g_showGate);
        // Copied so that the lock is free while the picker runs; held through a modal dialog, it
        // would block SetPickerShow until the user finished.
        show = g_show;
    }
    if (show)
        return show(dialog, owner, chosen);
    HRESULT hr = dialog->Show(owner);
    if (FAILED(hr))
        return hr;
    Ptr<IShellItemArray> items;
    // Success without an array becomes E_FAIL, so the callers' FAILED test covers that case as
    // well.
    if (FAILED(hr = dialog->GetResults(items.put())) || !items)
        return FAILED(hr) ? hr : E_FAIL;
    DWORD count = 0;
    items->GetCount(&count);
    for (DWORD i = 0; i < count; ++i)
    {
        Ptr<IShellItem> item;
        wchar_t* path = nullptr;
        if (SUCCEEDED(items->GetItemAt(i, item.put())) && item &&
            SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)) && path)
            chosen.push_back(path);
        // The shell allocates the path and the caller must free it. Null is accepted, so items
        // that gave no path need no branch of their own.
        CoTaskMemFree(path);
    }
    return S_OK;
}

void SkillsPick(Call& call)
{
    // Captures call by value, since the dialog may open after this handler has returned and its
    // reference has ended.
    Defer([call] { PickSkills(call); });
}

void FilePickText(Call& call)
{
    Defer([call] { PickText(call); });
}

}  // namespace app
