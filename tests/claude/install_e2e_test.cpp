// control.install and control.uninstall write into the user's Claude Code
// skills folder under the one profile of the prefix: an end-to-end test.
#include "claude/client_text.h"
#include "claude/control.h"
#include "claude/protect.h"
#include "claude/test_util.h"

#include <aclapi.h>
#include <sddl.h>
#include <gtest/gtest.h>

namespace
{

using app::json;
namespace fs = std::filesystem;

class Install : public ::testing::Test
{
protected:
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
        fs::remove_all(app::Paths().skillDir, ec);
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(app::Paths().skillDir, ec);
    }
};

TEST_F(Install, WritesBothFilesAndRemovesThemAgain)
{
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
    EXPECT_EQ(skill, "# skill\nRun " + app::SkillCommandLine(p.script) + " help\n");

    ASSERT_TRUE(zt::Ask("control.install", json::object()).ok);
    EXPECT_EQ(zt::Slurp(p.script), script) << "installing twice gives the same bytes";
    EXPECT_EQ(zt::Slurp(p.skill), skill);

    // A folder that holds something else stays.
    zt::Spit(p.binDir / L"other.txt", "mine");
    const auto u = zt::Ask("control.uninstall", json::object());
    ASSERT_TRUE(u.ok);
    EXPECT_EQ(u.result["installed"], (json{{"cli", false}, {"skill", false}}));
    EXPECT_TRUE(fs::exists(p.binDir));
    EXPECT_FALSE(fs::exists(p.skillDir)) << "the empty skill folder goes";
    EXPECT_TRUE(fs::exists(p.skillDir.parent_path())) << "\"skills\" is never touched";
    fs::remove(p.binDir / L"other.txt");
    ASSERT_TRUE(zt::Ask("control.uninstall", json::object()).ok) << "nothing to remove is fine";
    EXPECT_FALSE(fs::exists(p.binDir));
}

TEST_F(Install, ScriptThatCannotBeWrittenStopsTheInstall)
{
    zt::Spit(app::g_exeDir / L"ui" / L"zelt-browser-skill.md", "{{CLI}}");
    // A file where the bin folder should be.
    zt::Spit(app::g_root / L"bin", "not a folder");
    EXPECT_EQ(zt::Ask("control.install", json::object()).error, "실패: 명령줄 파일을 쓰지 못했습니다");
    EXPECT_FALSE(fs::exists(app::Paths().skill));
    fs::remove(app::g_root / L"bin");
    // And a skill file that cannot be written leaves the script installed.
    zt::Spit(app::Paths().skillDir.parent_path() / L"zelt-browser", "not a folder");
    EXPECT_EQ(zt::Ask("control.install", json::object()).error, "실패: 스킬 파일을 쓰지 못했습니다");
    EXPECT_TRUE(fs::exists(app::Paths().script));
    fs::remove(app::Paths().skillDir);
}

// The access lists are applied and read back as built; Wine records them but
// does not enforce them.
TEST_F(Install, OwnerOnlyProtectionIsAppliedAsBuilt)
{
    const fs::path dir = zt::FreshDir("protect");
    const fs::path file = dir / L"f.txt";
    zt::Spit(file, "x");
    EXPECT_TRUE(app::RestrictToCurrentUser(dir, true));
    EXPECT_TRUE(app::RestrictToCurrentUser(file, false));
    EXPECT_FALSE(app::RestrictToCurrentUser(dir / L"missing", false));

    PSECURITY_DESCRIPTOR sd = nullptr;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    ASSERT_EQ(GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                    &owner, nullptr, &dacl, nullptr, &sd),
              static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_NE(dacl, nullptr);
    wchar_t* text = nullptr;
    ASSERT_TRUE(ConvertSidToStringSidW(owner, &text));
    EXPECT_EQ(std::wstring(text), app::UserSid());
    LocalFree(text);
    LocalFree(sd);

    // What is applied: one protected allow entry for the user (inherited by
    // children of a folder). Wine keeps the owner but rebuilds the list from
    // file modes, so the list is checked as built.
    for (bool inherit : {false, true})
    {
        app::Sd built;
        ASSERT_TRUE(app::ConvertSddl(app::OwnerOnlySddl(app::UserSid(), inherit), built));
        BOOL present = FALSE, defaulted = FALSE;
        PACL list = nullptr;
        ASSERT_TRUE(GetSecurityDescriptorDacl(built.get(), &present, &list, &defaulted));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->AceCount, 1);
        SECURITY_DESCRIPTOR_CONTROL control = 0;
        DWORD revision = 0;
        GetSecurityDescriptorControl(built.get(), &control, &revision);
        EXPECT_TRUE(control & SE_DACL_PROTECTED);
        ACE_HEADER* ace = nullptr;
        ASSERT_TRUE(GetAce(list, 0, reinterpret_cast<void**>(&ace)));
        EXPECT_EQ(ace->AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ((ace->AceFlags & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE)) != 0, inherit);
        EXPECT_EQ(reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->Mask, static_cast<DWORD>(FILE_ALL_ACCESS));
    }
}

}  // namespace
