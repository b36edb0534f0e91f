/*
 * Compares the text the PowerShell client is built from, and the text it exchanges over the pipe,
 * with literal tables of input and expected output. The parts fit together as one path: a token
 * path is quoted into the client script, the script sends a header line followed by one Base64
 * line per argument, and the header and argument parsers take those lines apart. The security
 * descriptor strings and the random hex have to agree with the owner check and the patterns inside
 * that same script. A change to the script's format therefore usually needs a matching change in
 * another table here.
 */
#include "claude/client_text.h"
#include "claude/control.h"
#include "claude/pipe.h"
#include "claude/protect.h"
#include "claude/test_util.h"

#include <gtest/gtest.h>

namespace
{

// PowerShell ends a single-quoted string at the ASCII quote and also at U+2018, U+2019, U+201A and
// U+201B, so each of these is doubled with itself. The dollar sign and backtick stay as they are,
// because nothing expands inside single quotes.
TEST(PsSingle, DoublesEveryQuoteThatPowerShellTakesForOne)
{
    struct Case
    {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"plain $x `y", "plain $x `y"},
        {"it's", "it''s"},
        {"''", "''''"},
        {"\xE2\x80\x98q\xE2\x80\x99", "\xE2\x80\x98\xE2\x80\x98q\xE2\x80\x99\xE2\x80\x99"},
        {"\xE2\x80\x9A\xE2\x80\x9B", "\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B"},
        {"\xE2\x80\x9C\"", "\xE2\x80\x9C\""},  // double quotes are no concern here
        {"C:\\사용자\\o'k", "C:\\사용자\\o''k"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::PsSingle(c.in), c.out) << c.in;
}

// The client script, line by line as it must be installed.
TEST(ClientScript, IsWrittenByteForByte)
{
    // Order matters in this script: the pipe's owner is compared with the current user before the
    // request, which carries the token, is written. Arguments travel as Base64 so that a space or
    // line break inside one cannot disturb the line format. Exit code 2 means no usable
    // connection, 1 a reply starting with "ERROR:", and 0 any other reply. Neighbouring literals
    // with no comma between them form one script line.
    const std::vector<std::string> lines = {
        "# ZELT Browser 명령줄(Claude Code 연결) — ZELT Browser 가 설치함. 직접 고치지 마세요.",
        "$ErrorActionPreference = 'Stop'",
        "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)",
        "$off = 'ZELT Browser 가 꺼져 있거나 Claude Code 연결이 꺼져 있습니다'",
        "$tokenPath = 'C:\\data\\o''neil\\\xE2\x80\x99\xE2\x80\x99x\\control\\token'",
        "if (-not (Test-Path -LiteralPath $tokenPath)) { [Console]::Out.WriteLine($off); exit 2 }",
        "$lines = @([System.IO.File]::ReadAllLines($tokenPath))",
        "if ($lines.Count -lt 2) { [Console]::Out.WriteLine($off); exit 2 }",
        "$token = $lines[0].Trim(); $pipeName = $lines[1].Trim()",
        "if ($token -notmatch '^[0-9a-f]{64}$' -or $pipeName -notmatch '^zelt-browser-[0-9a-f]{32}$') { "
        "[Console]::Out.WriteLine($off); exit 2 }",
        "$all = @($args)",
        "if ($all.Count -lt 1) { $cmd = 'help'; $rest = @() } else { $cmd = [string]$all[0]; $rest = @($all | "
        "Select-Object -Skip 1) }",
        "$utf8 = New-Object System.Text.UTF8Encoding($false)",
        "$sb = New-Object System.Text.StringBuilder",
        "[void]$sb.Append(\"ZELT1 $token $cmd $($rest.Count)`n\")",
        "foreach ($a in $rest) { [void]$sb.Append([Convert]::ToBase64String($utf8.GetBytes([string]$a)) + \"`n\") }",
        "$client = New-Object System.IO.Pipes.NamedPipeClientStream('.', $pipeName, "
        "[System.IO.Pipes.PipeDirection]::InOut)",
        "try { $client.Connect(3000) } catch { [Console]::Out.WriteLine($off); exit 2 }",
        "$owner = ''",
        "try { $sec = $client.GetAccessControl() } catch { try { $sec = "
        "[System.IO.Pipes.PipesAclExtensions]::GetAccessControl($client) } catch { $sec = $null } }",
        "if ($sec) { try { $owner = $sec.GetOwner([System.Security.Principal.SecurityIdentifier]).Value } catch { "
        "$owner = '' } }",
        "if ($owner -ne [System.Security.Principal.WindowsIdentity]::GetCurrent().User.Value) { $client.Dispose(); "
        "[Console]::Out.WriteLine('ERROR: ZELT Browser 통로를 확인하지 못했습니다'); exit 2 }",
        "try {",
        "  $req = [System.Text.Encoding]::ASCII.GetBytes($sb.ToString())",
        "  $client.Write($req, 0, $req.Length); $client.Flush()",
        "  $ms = New-Object System.IO.MemoryStream",
        "  $client.CopyTo($ms)",
        "  $text = $utf8.GetString($ms.ToArray())",
        "} finally { $client.Dispose() }",
        "$stdout = [Console]::OpenStandardOutput()",
        "$bytes = $utf8.GetBytes($text); $stdout.Write($bytes, 0, $bytes.Length); $stdout.Flush()",
        "if ($text.StartsWith('ERROR:')) { exit 1 } else { exit 0 }",
    };
    // Catches a lost comma, which would silently join two script lines into one element.
    ASSERT_EQ(lines.size(), 32u);
    // Windows PowerShell reads a script without a byte order mark in the system's ANSI code page,
    // which would garble the Korean messages and any non-ASCII path.
    std::string expected = "\xEF\xBB\xBF";
    for (const auto& l : lines)
        expected += l + "\r\n";
    // The path holds both an ASCII quote and U+2019, so the $tokenPath line above must show each
    // of them twice.
    const std::string got =
        app::ClientScript(app::W("C:\\data\\o'neil\\\xE2\x80\x99x\\control\\token"));
    EXPECT_EQ(got, expected);
}

// The quoting here follows POSIX shell rules, not PowerShell's. A quote inside the path becomes
// '\'' : close the string, add an escaped quote, open it again. Backslashes turn into forward
// slashes, while $HOME and backticks stay literal inside the single quotes.
TEST(SkillText, QuotesTheScriptPathAsOneInertShellWord)
{
    const std::string prefix = "powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -File ";
    struct Case
    {
        const char* path;
        const char* quoted;
    } cases[] = {
        {"C:\\data\\bin\\zelt-browser.ps1", "'C:/data/bin/zelt-browser.ps1'"},
        {"C:\\a $HOME\\s.ps1", "'C:/a $HOME/s.ps1'"},
        {"C:\\a`b\\s.ps1", "'C:/a`b/s.ps1'"},
        {"C:\\o'neil $x\\s.ps1", "'C:/o'\\''neil $x/s.ps1'"},
        {"C:\\\"q\"\\s.ps1", "'C:/\"q\"/s.ps1'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::SkillCommandLine(app::W(c.path)), prefix + c.quoted) << c.path;

    const std::filesystem::path script = L"C:\\d\\s.ps1";
    const std::string cli = prefix + "'C:/d/s.ps1'";
    // Each {{CLI}} is replaced, even two side by side, and text without one passes through
    // unchanged. A leading byte order mark is dropped so that the result begins with the
    // template's first real character.
    struct Template
    {
        std::string in;
        std::string out;
    } templates[] = {
        {"no mark\n", "no mark\n"},
        {"\xEF\xBB\xBFrun: {{CLI}}\n", "run: " + cli + "\n"},
        {"{{CLI}} help\n{{CLI}} open x", cli + " help\n" + cli + " open x"},
        {"{{CLI}}{{CLI}}", cli + cli},
        {"\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // only one mark is removed
    };
    for (const auto& t : templates)
        EXPECT_EQ(app::SkillText(t.in, script), t.out) << t.in;
    // An inserted command line is never searched again.
    EXPECT_EQ(app::SkillText("{{CLI}}", L"C:\\{{CLI}}\\s.ps1"), prefix + "'C:/{{CLI}}/s.ps1'");
}

// The header is four fields parted by single spaces, with a case-sensitive first word and a count
// from 0 to 32. The digits are limited as well as the value: 007 passes as 7, but 0032 is refused
// although it equals 32. A leading plus is accepted only with a digit after it.
TEST(PipeHeader, AcceptsOnlyTheExactForm)
{
    struct Case
    {
        std::string line;
        std::string answer;  // "" when the form passes
        int count;
    } cases[] = {
        {"ZELT1 t help 0", "", 0},
        {"ZELT1 t help +5", "", 5},
        {"ZELT1 t help 007", "", 7},
        {"ZELT1 t help 32", "", 32},
        {"ZELT1 t help 33", "ERROR: 요청 형식", 0},
        {"ZELT1 t help 0032", "ERROR: 요청 형식", 0},
        {"ZELT1 t help -1", "ERROR: 요청 형식", 0},
        {"ZELT1 t help +", "ERROR: 요청 형식", 0},
        {"ZELT1 t help ", "ERROR: 요청 형식", 0},
        {"ZELT1 t help 1 ", "ERROR: 요청 형식", 0},
        {"ZELT1  t help 1", "ERROR: 요청 형식", 0},
        {"ZELT2 t help 1", "ERROR: 요청 형식", 0},
        {"zelt1 t help 1", "ERROR: 요청 형식", 0},
        {"ZELT1 t help", "ERROR: 요청 형식", 0},
        {"", "ERROR: 요청 형식", 0},
        {"ZELT1 t help 1a", "ERROR: 요청 형식", 0},
    };
    for (const auto& c : cases)
    {
        // A new Header for each row keeps a count parsed earlier from satisfying a later check.
        app::Header h;
        EXPECT_EQ(app::ParseHeader(c.line, h), c.answer) << c.line;
        // The count is compared only for accepted lines; the zeros in the refused rows are just
        // fillers.
        if (c.answer.empty())
        {
            EXPECT_EQ(h.count, c.count) << c.line;
        }
    }
    // A command word starts with a lower-case letter, goes on with lower-case letters, digits,
    // hyphens or underscores, and has at most 24 characters.
    struct Word
    {
        std::string cmd;
        bool ok;
    } words[] = {{"help", true},         {"a", true},          {"tab-open_2", true},
                 {std::string(24, 'a'), true}, {std::string(25, 'a'), false}, {"Help", false},
                 {"1help", false},       {"-x", false},        {"", false},
                 {"a.b", false}};
    for (const auto& w : words)
        EXPECT_EQ(app::IsCommandWord(w.cmd), w.ok) << w.cmd;
}

// This is the inverse of the client's ToBase64String over UTF-8 bytes. An empty argument is sent
// as an empty line, so "" must succeed. "7ZU=" is valid Base64 but yields ED 95, two bytes of a
// three-byte character, and is refused.
TEST(PipeArgument, DecodesStandardBase64OfValidUtf8)
{
    struct Case
    {
        std::string line;
        bool ok;
        std::string value;
    } cases[] = {
        {"", true, ""},
        {"aGVsbG8=", true, "hello"},
        {"7ZWc6riA", true, "한글"},
        {"8J+YgA==", true, "\xF0\x9F\x98\x80"},
        {"/w==", false, ""},        // 0xFF
        {"7ZU=", false, ""},        // a cut sequence
        {"@@@@", false, ""},
    };
    for (const auto& c : cases)
    {
        // The starting value proves that the empty-line row really writes an empty string instead
        // of leaving the output alone.
        std::string out = "unset";
        EXPECT_EQ(app::DecodeArg(c.line, out), c.ok) << c.line;
        if (c.ok)
        {
            EXPECT_EQ(out, c.value) << c.line;
        }
    }
}

TEST(Descriptors, AreOwnerOnly)
{
    const std::wstring sid = app::UserSid();
    ASSERT_FALSE(sid.empty());
    EXPECT_EQ(sid, app::UserSid()) << "computed once";
    // D:P makes a protected list that takes no entries from the parent. Only the folder form
    // carries OICI, which passes the entry on to files and subfolders.
    EXPECT_EQ(app::OwnerOnlySddl(L"S-1-5-21-1", false), L"O:S-1-5-21-1D:P(A;;FA;;;S-1-5-21-1)");
    EXPECT_EQ(app::OwnerOnlySddl(L"S-1-5-21-1", true), L"O:S-1-5-21-1D:P(A;OICI;FA;;;S-1-5-21-1)");
    // Entries are evaluated in order, so the denial for network logons (NU) has to stand before
    // the entry that allows the user.
    EXPECT_EQ(app::PipeSddl(L"S-1-5-21-1"), L"O:S-1-5-21-1D:P(D;;GA;;;NU)(A;;0x12019f;;;S-1-5-21-1)");
    // The comparisons above use a made-up SID; this loop checks that the strings built from the
    // real one also convert.
    for (const auto& sddl : {app::OwnerOnlySddl(sid, false), app::OwnerOnlySddl(sid, true), app::PipeSddl(sid)})
    {
        app::Sd sd;
        EXPECT_TRUE(app::ConvertSddl(sddl, sd)) << app::U(sddl);
    }
}

// The argument counts bytes and each byte gives two digits. Thus 32 yields the 64 digits the
// client script demands of a token, and 16 yields the 32 digits at the end of a pipe name.
TEST(HexRandom, GivesFreshLowerCaseHex)
{
    const std::string a = app::HexRandom(32), b = app::HexRandom(32);
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(app::HexRandom(16).size(), 32u);
}

}  // namespace
