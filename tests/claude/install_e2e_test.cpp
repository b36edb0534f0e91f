// control.install and control.uninstall write into the user's Claude Code
// skills folder under the one profile of the prefix: an end-to-end test.
#include "claude/client_text.h"
#include "claude/control.h"
#include "claude/protect.h"
#include "claude/test_util.h"

#include <aclapi.h>
#include <sddl.h>
#include <gtest/gtest.h>

#include "support/imports.h"

#include <tuple>
#include <vector>

namespace
{

using app::json;
namespace fs = std::filesystem;

// The root and program folders are fresh for each test, but the skill folder belongs to the user
// profile and is shared, so it is deleted both before and after each test. Without that, a skill
// file left by one test could satisfy or break the next.
class Install : public ::testing::Test
{
protected:
    // Runs once for the suite; the tests then swap the global folders beneath a control layer that
    // is already initialised.
    static void SetUpTestSuite()
    {
        zt::EnsureUiThread();
        app::RunControlInitForTesting();
    }
    void SetUp() override
    {
        app::g_root = zt::FreshDir("install-root");
        app::g_exeDir = zt::FreshDir("install-exe");
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the fixture.
        fs::remove_all(app::Paths().skillDir, ec);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(app::Paths().skillDir, ec);
    }
};

// Walks one installation through its life: refused without a template, installed, installed again,
// then removed in two stages. Each step relies on the files left by the one before it, so the
// order cannot be changed.
TEST_F(Install, WritesBothFilesAndRemovesThemAgain)
{
    // The new program folder has no ui folder yet. The template is looked for before anything is
    // created, which is why the bin folder must still be absent afterwards.
    EXPECT_EQ(zt::Ask("control.install", json::object()).error, "번들에 스킬 원본(ui/zelt-browser-skill.md)이 없습니다");
    const auto p = app::Paths();
    EXPECT_FALSE(fs::exists(p.binDir)) << "nothing written";

    zt::Spit(app::g_exeDir / L"ui" / L"zelt-browser-skill.md", "\xEF\xBB\xBF# skill\nRun {{CLI}} help\n");
    zt::Spit(p.oldLauncher, "@echo old\r\n");
    const auto a = zt::Ask("control.install", json::object(), 3);
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.result["installed"], (json{{"cli", true}, {"skill", true}}));
    EXPECT_EQ(a.result["skillPath"], app::U(p.skill.native()));
    EXPECT_FALSE(fs::exists(p.oldLauncher)) << "the old launcher goes";
    const std::string script = zt::Slurp(p.script), skill = zt::Slurp(p.skill);
    EXPECT_EQ(script, app::ClientScript(app::TokenPath()));
    EXPECT_EQ(script.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_EQ(script.substr(script.size() - 2), "\r\n");
    // The template's byte order mark is gone and its {{CLI}} has become the full command line,
    // while the text around it is kept.
    EXPECT_EQ(skill, "# skill\nRun " + app::SkillCommandLine(p.script) + " help\n");

    // The second run starts again from the template, which still holds {{CLI}}, and not from the
    // skill file already filled in.
    ASSERT_TRUE(zt::Ask("control.install", json::object()).ok);
    EXPECT_EQ(zt::Slurp(p.script), script) << "installing twice gives the same bytes";
    EXPECT_EQ(zt::Slurp(p.skill), skill);

    // A folder that holds something else stays.
    zt::Spit(p.binDir / L"other.txt", "mine");
    const auto u = zt::Ask("control.uninstall", json::object());
    ASSERT_TRUE(u.ok);
    // The flags describe the installed files, not their folders: cli is false here although the
    // bin folder remains for the sake of other.txt.
    EXPECT_EQ(u.result["installed"], (json{{"cli", false}, {"skill", false}}));
    EXPECT_TRUE(fs::exists(p.binDir));
    EXPECT_FALSE(fs::exists(p.skillDir)) << "the empty skill folder goes";
    EXPECT_TRUE(fs::exists(p.skillDir.parent_path())) << "\"skills\" is never touched";
    // With the foreign file gone the bin folder is empty, so a second uninstall that finds no
    // script must still remove the folder.
    fs::remove(p.binDir / L"other.txt");
    ASSERT_TRUE(zt::Ask("control.uninstall", json::object()).ok) << "nothing to remove is fine";
    EXPECT_FALSE(fs::exists(p.binDir));
}

TEST_F(Install, TheTemplateShippedWithTheProgramInstalls)
{
    // Replaces the empty folder chosen by SetUp, so the real template is used rather than one
    // written by the test.
    app::g_exeDir = zt::BinDir();  // beside the program, with its ui folder
    const auto a = zt::Ask("control.install", json::object());
    ASSERT_TRUE(a.ok) << a.error;
    const std::string skill = zt::Slurp(app::Paths().skill);
    EXPECT_TRUE(skill.starts_with("---\nname: zelt-browser\ndescription: ")) << "a skill's front matter";
    EXPECT_EQ(skill.find("{{CLI}}"), std::string::npos) << "every place of the command line is filled";
    const std::string command = app::SkillCommandLine(app::Paths().script);
    EXPECT_NE(skill.find(command + " help"), std::string::npos);
    EXPECT_NE(skill.find(command + " <"), std::string::npos);
}

// The script is written before the skill, and each failure stops the install at that point. A
// failed script leaves no skill file, whereas a failed skill leaves the script in place.
TEST_F(Install, ScriptThatCannotBeWrittenStopsTheInstall)
{
    zt::Spit(app::g_exeDir / L"ui" / L"zelt-browser-skill.md", "{{CLI}}");
    // A file where the bin folder should be.
    zt::Spit(app::g_root / L"bin", "not a folder");
    EXPECT_EQ(zt::Ask("control.install", json::object()).error, "실패: 명령줄 파일을 쓰지 못했습니다");
    EXPECT_FALSE(fs::exists(app::Paths().skill));
    // The blocking file must go, or the second half would fail on the script again and never reach
    // the skill.
    fs::remove(app::g_root / L"bin");
    // And a skill file that cannot be written leaves the script installed.
    zt::Spit(app::Paths().skillDir.parent_path() / L"zelt-browser", "not a folder");
    EXPECT_EQ(zt::Ask("control.install", json::object()).error, "실패: 스킬 파일을 쓰지 못했습니다");
    EXPECT_TRUE(fs::exists(app::Paths().script));
    // The path of the skill folder names the plain file created above, so a simple remove is
    // enough.
    fs::remove(app::Paths().skillDir);
}

namespace applied
{

// What the protection hands to the system for each path.
struct Applied
{
    std::wstring path;
    SECURITY_INFORMATION what = 0;
    std::wstring owner;
    std::vector<std::tuple<BYTE, BYTE, DWORD, std::wstring>> aces;  // type, flags, mask, SID
};
// The hook is a plain function with the system's signature and no room for a context pointer, so
// its results are collected in a global.
std::vector<Applied> g_applied;
// Points to a hook on the test's stack and is usable only while that block is running.
zt::ImportHook* g_set = nullptr;

// Gives an empty string for a null SID or a failed conversion. The system allocates the text, so
// it is copied before LocalFree.
std::wstring SidText(PSID sid)
{
    wchar_t* text = nullptr;
    if (!sid || !ConvertSidToStringSidW(sid, &text))
        return {};
    std::wstring s = text;
    LocalFree(text);
    return s;
}

// Stands in for SetNamedSecurityInfoW and must match its signature and calling convention. It
// copies what it needs out of the caller's pointers, then forwards the call and returns the real
// result, so the code under test still sees true success or failure.
DWORD WINAPI Record(wchar_t* name, SE_OBJECT_TYPE type, SECURITY_INFORMATION what, PSID owner, PSID group, PACL dacl,
                    PACL sacl)
{
    Applied a{name, what, SidText(owner), {}};
    // A null list is recorded as having no entries, which the later check for exactly one entry
    // would reject.
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i)
    {
        ACE_HEADER* ace = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)))
            continue;
        // SidStart is the first part of the SID stored inside the entry itself, so its address
        // serves as the PSID. The type is recorded too, because this layout is only right for
        // simple entries such as allow and deny.
        auto* allow = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
        a.aces.emplace_back(ace->AceType, ace->AceFlags, allow->Mask, SidText(&allow->SidStart));
    }
    g_applied.push_back(std::move(a));
    return g_set->original<decltype(&Record)>()(name, type, what, owner, group, dacl, sacl);
}

}  // namespace applied

// What is applied is read where it is handed to the system: Wine keeps the
// owner but rebuilds the access list from file modes, and enforces neither.
TEST_F(Install, OwnerOnlyProtectionIsAppliedAsBuilt)
{
    using namespace applied;
    const fs::path dir = zt::FreshDir("protect");
    const fs::path file = dir / L"f.txt";
    zt::Spit(file, "x");
    g_applied.clear();
    {
        zt::ImportHook set("advapi32.dll", "SetNamedSecurityInfoW", reinterpret_cast<void*>(&Record));
        g_set = &set;
        // The folder goes first and the file second; the loop below tells them apart by that
        // position.
        EXPECT_TRUE(app::RestrictToCurrentUser(dir, true));
        EXPECT_TRUE(app::RestrictToCurrentUser(file, false));
        EXPECT_FALSE(app::RestrictToCurrentUser(dir / L"missing", false));
    }
    const std::wstring user = app::UserSid();
    ASSERT_FALSE(user.empty());
    // At least two rather than exactly two, since the call for the missing path may be recorded as
    // well.
    ASSERT_GE(g_applied.size(), 2u);
    const BYTE inherits = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    for (size_t i = 0; i < 2; ++i)
    {
        const Applied& a = g_applied[i];
        const bool folder = i == 0;
        EXPECT_EQ(fs::path(a.path), folder ? dir : file);
        // Comparing with both bits, not just testing for non-zero, fails if the list is set
        // without being protected.
        EXPECT_EQ(a.what & (DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION),
                  static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION))
            << "a protected list: nothing inherited from the parent";
        EXPECT_TRUE(a.what & OWNER_SECURITY_INFORMATION);
        EXPECT_EQ(a.owner, user);
        // Stops here on a mismatch, because the next line reads the first entry.
        ASSERT_EQ(a.aces.size(), 1u) << "the user alone";
        const auto& [type, flags, mask, sid] = a.aces[0];
        EXPECT_EQ(type, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(flags & inherits, folder ? inherits : 0) << "children of a folder inherit it";
        EXPECT_EQ(mask, static_cast<DWORD>(FILE_ALL_ACCESS));
        EXPECT_EQ(sid, user);
    }

    // The owner, which Wine does keep, reads back as the user.
    PSECURITY_DESCRIPTOR sd = nullptr;
    // The owner pointer refers to memory inside the returned descriptor, so it has to be turned
    // into text before the descriptor is freed.
    PSID owner = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                    nullptr, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(SidText(owner), user);
    LocalFree(sd);
}

}  // namespace
