// How the reader finds the system's SQLite library, in a program of its own:
// the library is bound once per process, so each case needs a fresh process.
// CMake runs this program three times (see CMakeLists.txt here): from a
// folder that holds a decoy "winsqlite3.dll" (beside the program and as the
// current folder), with the system library switched off, and with a library
// that lacks an entry point already loaded under the system library's name.
#include "pagescript/sqlite.h"
#include "support/ui.h"

#include "core/app.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace
{

namespace fs = std::filesystem;
using app::tabx::Sqlite;

constexpr char kOpenFailed[] = "SQLite 를 열지 못했습니다";

std::string OpenError(const fs::path& file)
{
    try
    {
        Sqlite db(file);
        return "";
    }
    catch (const std::runtime_error& e)
    {
        return e.what();
    }
}

fs::path ModuleFile(HMODULE module)
{
    wchar_t name[MAX_PATH];
    const DWORD n = GetModuleFileNameW(module, name, MAX_PATH);
    return fs::path(std::wstring(name, n));
}

fs::path SystemFolder()
{
    wchar_t name[MAX_PATH];
    const UINT n = GetSystemDirectoryW(name, MAX_PATH);
    return fs::path(std::wstring(name, n));
}

// An empty file is an empty database to SQLite.
fs::path EmptyDatabase()
{
    const fs::path file = zt::FreshDir("sqlite-system") / L"empty.db";
    EXPECT_TRUE(app::WriteAtomic(file, ""));
    return file;
}

TEST(SqliteBesideProgram, OnlyTheSystemFolderIsSearched)
{
    const fs::path here = ModuleFile(nullptr).parent_path();
    ASSERT_TRUE(fs::exists(here / L"winsqlite3.dll")) << "the decoy lies beside the program";
    wchar_t current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);
    ASSERT_TRUE(fs::equivalent(fs::path(current), here)) << "and in the current folder";

    const fs::path file = EmptyDatabase();
    ASSERT_EQ(OpenError(file), "") << "the decoy fails every open; the system library does not";
    {
        Sqlite db(file);
        int rows = 0;
        db.Query(
            "SELECT 7 * 6", {}, [&](const Sqlite::Row& row) { rows += row.Int(0) == 42; }, 5);
        EXPECT_EQ(rows, 1);
    }
    const HMODULE lib = GetModuleHandleW(L"winsqlite3.dll");
    ASSERT_NE(lib, nullptr);
    EXPECT_TRUE(fs::equivalent(ModuleFile(lib).parent_path(), SystemFolder())) << ModuleFile(lib);
}

TEST(SqliteWithoutSystemLibrary, EveryOpenFails)
{
    ASSERT_EQ(LoadLibraryExW(L"winsqlite3.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), nullptr)
        << "this run has the system library switched off";
    const fs::path file = EmptyDatabase();
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_EQ(OpenError(file), kOpenFailed) << "attempt " << attempt;
}

TEST(SqliteLibraryMissingAnEntryPoint, EveryOpenFailsAndTheLibraryIsNotUsed)
{
    // The incomplete library, loaded first under the system library's name,
    // is what the system folder's name resolves to in this process.
    const fs::path incomplete = ModuleFile(nullptr).parent_path() / L"winsqlite3.dll";
    const HMODULE lib = LoadLibraryW(incomplete.c_str());
    ASSERT_NE(lib, nullptr);
    ASSERT_EQ(GetProcAddress(lib, "sqlite3_busy_timeout"), nullptr);
    ASSERT_EQ(LoadLibraryExW(L"winsqlite3.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32), lib)
        << "the loaded module answers for the name";

    const fs::path file = EmptyDatabase();
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_EQ(OpenError(file), kOpenFailed) << "attempt " << attempt;
}

} // namespace
