/*
 * Builds the PowerShell client script and the command line that the skill file shows for it.
 * ClientScript joins fixed lines with two that depend on the install, and SkillText puts the
 * result of SkillCommandLine into a template. Paths pass through the quoting function of the
 * language that will read them: PsSingle for PowerShell, ShellSingleQuote for a POSIX-style shell.
 * No state is kept between calls.
 */
#include "claude/client_text.h"

#include "core/app.h"

namespace app
{

namespace
{

// The fixed lines of the client script; lines 4 and 5 are made at install
// time. It reads the token file, sends one request and prints the answer.
constexpr const char* kHead[] = {
    "# ZELT Browser 명령줄(Claude Code 연결) — ZELT Browser 가 설치함. 직접 고치지 마세요.",
    "$ErrorActionPreference = 'Stop'",
    "[Console]::OutputEncoding = New-Object System.Text.UTF8Encoding($false)",
};

// The script checks the form of token and pipe name, connects, and compares the pipe's owner with
// the current user before it writes the token; that order keeps the token from a pipe somebody
// else made. Arguments travel as Base64, one per line, so line breaks inside them cannot split the
// request. Exit code 2 means no usable channel, 1 an answer starting with "ERROR:", 0 anything
// else.
constexpr const char* kBody[] = {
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
    R"ps([void]$sb.Append("ZELT1 $token $cmd $($rest.Count)`n"))ps",
    R"ps(foreach ($a in $rest) { [void]$sb.Append([Convert]::ToBase64String($utf8.GetBytes([string]$a)) + "`n") })ps",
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

}  // namespace

std::string PsSingle(const std::string& utf8)
{
    std::wstring out;
    // Walks UTF-16 units because the curly quotes are single units there but three bytes each in
    // UTF-8. "it's" becomes "it''s".
    for (wchar_t c : W(utf8))
    {
        out += c;
        if (c == L'\'' || (c >= 0x2018 && c <= 0x201B))
            out += c;
    }
    return U(out);
}

std::string ClientScript(const std::filesystem::path& tokenPath)
{
    // Windows PowerShell reads a script without this mark in the system's ANSI code page, which
    // would garble the Korean messages.
    std::string text = "\xEF\xBB\xBF";
    auto line = [&text](const std::string& l) { text += l + "\r\n"; };
    for (const char* l : kHead)
        line(l);
    // These two assignments must come before kBody, whose first line already uses both variables.
    line("$off = '" + PsSingle("ZELT Browser 가 꺼져 있거나 Claude Code 연결이 꺼져 있습니다") + "'");
    line("$tokenPath = '" + PsSingle(U(tokenPath.native())) + "'");
    for (const char* l : kBody)
        line(l);
    return text;
}

std::string ShellSingleQuote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
    {
        // Closes the quoted part, adds an escaped quote and opens a new part: it's becomes
        // 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string SkillCommandLine(const std::filesystem::path& scriptPath)
{
    std::string path = U(scriptPath.native());
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return "powershell.exe -NoProfile -NonInteractive -ExecutionPolicy Bypass -File " + ShellSingleQuote(path);
}

std::string SkillText(std::string templ, const std::filesystem::path& scriptPath)
{
    if (templ.compare(0, 3, "\xEF\xBB\xBF") == 0)
        templ.erase(0, 3);
    const std::string cli = SkillCommandLine(scriptPath);
    const std::string mark = "{{CLI}}";
    // The search resumes behind the inserted text, so a path that itself contains the mark is not
    // expanded again and the loop ends.
    for (size_t at = templ.find(mark); at != std::string::npos; at = templ.find(mark, at + cli.size()))
        templ.replace(at, mark.size(), cli);
    return templ;
}

}  // namespace app
