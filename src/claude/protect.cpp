/*
 * Turns the current user's SID into SDDL text, converts that to a security descriptor and applies
 * its owner and access list to a path. RestrictToCurrentUser drives the chain and stops with false
 * at the first step that fails, before the path is touched. The only state kept between calls is
 * the SID in UserSid, which call_once guards.
 */
#include "claude/protect.h"

#include "core/handle.h"

#include <aclapi.h>
#include <sddl.h>

#include <mutex>
#include <vector>

namespace app
{

std::wstring UserSid()
{
    static std::once_flag once;
    static std::wstring sid;
    std::call_once(once, [] {
        UniqueHandle token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
            return;
        DWORD size = 0;
        // Called without a buffer, this fails but reports the needed size; zero means that not
        // even the size was available.
        GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
        if (size == 0)
            return;
        std::vector<unsigned char> buffer(size);
        if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size))
            return;
        wchar_t* text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        {
            sid = text;
            LocalFree(text);
        }
    });
    return sid;
}

std::wstring OwnerOnlySddl(const std::wstring& sid, bool inherit)
{
    // P keeps the parent folder's entries out. OICI, given for folders, hands the entry on to
    // files and subfolders created inside.
    return L"O:" + sid + L"D:P(A;" + (inherit ? L"OICI" : L"") + L";FA;;;" + sid + L")";
}

bool ConvertSddl(const std::wstring& sddl, Sd& out)
{
    return ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, out.put(), nullptr) !=
           FALSE;
}

bool RestrictToCurrentUser(const std::filesystem::path& path, bool inherit)
{
    const std::wstring sid = UserSid();
    if (sid.empty())
        return false;
    Sd sd;
    if (!ConvertSddl(OwnerOnlySddl(sid, inherit), sd))
        return false;
    // owner and dacl will point into sd, so sd must stay alive until the last
    // SetNamedSecurityInfoW call.
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE, present = FALSE, daclDefaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorOwner(sd.get(), &owner, &ownerDefaulted) ||
        !GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &daclDefaulted))
        return false;
    // The API takes a non-const name, hence the copy.
    std::wstring name = path.native();
    if (SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                  PROTECTED_DACL_SECURITY_INFORMATION,
                              owner, nullptr, dacl, nullptr) == ERROR_SUCCESS)
        return true;
    // Taking ownership may be refused; the access list alone still shuts
    // everybody else out.
    return SetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                 dacl, nullptr) == ERROR_SUCCESS;
}

}  // namespace app
