#include "AdministratorChecks.h"

#include <cwchar>
#include <optional>

namespace OrvantaUtility {
namespace {

using Calls = QWMHelperSecurityCalls;
using CallSid = Scoped::ApiAllocatedSid<const Calls>;
using CallImpersonation = Scoped::BasicImpersonation<Calls>;
using RtlGetVersionFunction = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);

constexpr DWORD kTokenAccess = TOKEN_QUERY | TOKEN_DUPLICATE;

// BUILTIN\Administrators (S-1-5-32-544); nothing when it cannot be built.
CallSid AdministratorsSid(const Calls& calls)
{
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    if (!calls.AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                        0, 0, 0, 0, &sid)) {
        return {};
    }
    return CallSid({sid, &calls});
}

bool ElevationType(const Calls& calls, HANDLE token, TOKEN_ELEVATION_TYPE& type)
{
    DWORD length = 0;
    return calls.GetTokenInformation(token, TokenElevationType, &type, sizeof type, &length) != FALSE;
}

// The caller's effective token in BUILTIN\Administrators, or nothing when the
// SID cannot be built or the membership call fails.
std::optional<bool> EffectiveMembership(const Calls& calls)
{
    const CallSid sid = AdministratorsSid(calls);
    BOOL member = FALSE;
    if (!sid || !calls.CheckTokenMembership(nullptr, sid.get().value, &member)) {
        return std::nullopt;
    }
    return member != FALSE;
}

} // namespace

SecurityCallHandle FindSessionExplorerToken(const QWMHelperSecurityCalls& calls)
{
    DWORD session = 0;
    if (!calls.ProcessIdToSessionId(GetCurrentProcessId(), &session)) {
        return {};
    }
    const SecurityCallHandle snapshot({calls.CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0), &calls});
    if (!snapshot) {
        return {};
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = calls.Process32FirstW(snapshot.get().value, &entry); more;
         more = calls.Process32NextW(snapshot.get().value, &entry)) {
        entry.szExeFile[MAX_PATH - 1] = L'\0';
        DWORD processSession = 0;
        if (_wcsicmp(entry.szExeFile, L"explorer.exe") != 0 ||
            !calls.ProcessIdToSessionId(entry.th32ProcessID, &processSession) || processSession != session) {
            continue;
        }
        const SecurityCallHandle process(
            {calls.OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID), &calls});
        HANDLE token = nullptr;
        if (!process || !calls.OpenProcessToken(process.get().value, kTokenAccess, &token)) {
            return {};
        }
        return SecurityCallHandle({token, &calls});
    }
    return {};
}

bool EffectiveTokenIsAdministrator(const QWMHelperSecurityCalls& calls)
{
    return EffectiveMembership(calls).value_or(false);
}

// A split token counts in either half: UAC keeps the administrator's rights
// aside, not away. Only a check whose every call answered can find a standard
// user.
AdministratorAnswer CurrentUserAdministratorAnswer(const QWMHelperSecurityCalls& calls)
{
    const std::optional<bool> member = EffectiveMembership(calls);
    if (member.value_or(false)) {
        return AdministratorAnswer::Administrator;
    }
    HANDLE raw = nullptr;
    if (!calls.OpenThreadToken(GetCurrentThread(), kTokenAccess, TRUE, &raw)) {
        if (GetLastError() != ERROR_NO_TOKEN) {
            return AdministratorAnswer::Unknown;
        }
        raw = nullptr;
        if (!calls.OpenProcessToken(GetCurrentProcess(), kTokenAccess, &raw)) {
            return AdministratorAnswer::Unknown;
        }
    }
    const SecurityCallHandle token({raw, &calls});
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    if (!ElevationType(calls, token.get().value, type)) {
        return AdministratorAnswer::Unknown;
    }
    if (type == TokenElevationTypeFull || type == TokenElevationTypeLimited) {
        return AdministratorAnswer::Administrator;
    }
    return type == TokenElevationTypeDefault && member.has_value() ? AdministratorAnswer::StandardUser
                                                                   : AdministratorAnswer::Unknown;
}

bool CurrentUserIsAdministrator(const QWMHelperSecurityCalls& calls)
{
    return CurrentUserAdministratorAnswer(calls) == AdministratorAnswer::Administrator;
}

bool InteractiveUserIsAdministrator(const QWMHelperSecurityCalls& calls)
{
    const HMODULE ntdll = calls.GetModuleHandleW(L"ntdll.dll");
    const RtlGetVersionFunction rtlGetVersion =
        ntdll == nullptr ? nullptr
                         : reinterpret_cast<RtlGetVersionFunction>(
                               reinterpret_cast<void*>(calls.GetProcAddress(ntdll, "RtlGetVersion")));

    SecurityCallHandle token = FindSessionExplorerToken(calls);
    const bool ownToken = !token;
    if (ownToken) {
        HANDLE raw = nullptr;
        if (!calls.OpenProcessToken(GetCurrentProcess(), kTokenAccess, &raw)) {
            return false;
        }
        token = SecurityCallHandle({raw, &calls});
    }

    BYTE sidBuffer[SECURITY_MAX_SID_SIZE] = {};
    DWORD sidSize = sizeof sidBuffer;
    if (!calls.CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, sidBuffer, &sidSize)) {
        return false;
    }
    const PSID administrators = sidBuffer;
    // The caller speaks for the interactive user only when its own token is
    // the one in hand: a service running as LocalSystem is an administrator
    // whoever sits at the desktop.
    if (ownToken) {
        BOOL member = FALSE;
        if (!calls.CheckTokenMembership(nullptr, administrators, &member)) {
            return false;
        }
        if (member) {
            return true;
        }
    }

    // Before Windows 6 there are no split tokens to look behind.
    RTL_OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (rtlGetVersion == nullptr || rtlGetVersion(&version) < 0 || version.dwMajorVersion < 6) {
        return false;
    }
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    if (!ElevationType(calls, token.get().value, type)) {
        return false;
    }

    SecurityCallHandle linked;
    HANDLE toCheck = token.get().value;
    if (type == TokenElevationTypeLimited) {
        TOKEN_LINKED_TOKEN link{};
        DWORD length = 0;
        if (!calls.GetTokenInformation(token.get().value, TokenLinkedToken, &link, sizeof link, &length)) {
            return false;
        }
        linked = SecurityCallHandle({link.LinkedToken, &calls});
        BOOL linkedMember = FALSE;
        if (calls.CheckTokenMembership(linked.get().value, administrators, &linkedMember)) {
            return linkedMember != FALSE;
        }
        toCheck = linked.get().value;
    }

    HANDLE rawDuplicate = nullptr;
    if (!calls.DuplicateToken(toCheck, SecurityImpersonation, &rawDuplicate)) {
        return false;
    }
    const SecurityCallHandle duplicate({rawDuplicate, &calls});
    BOOL duplicateMember = FALSE;
    BOOL checked = FALSE;
    {
        // Ended before any token is closed.
        const CallImpersonation impersonation(duplicate.get().value, calls);
        checked = calls.CheckTokenMembership(duplicate.get().value, administrators, &duplicateMember);
    }
    return checked && duplicateMember;
}

} // namespace OrvantaUtility
