#include "QWMHelperSecurityCalls.h"

namespace OrvantaUtility {

// The addresses of imported functions are not constant expressions, so the
// table is made on first use rather than at load.
const QWMHelperSecurityCalls& PlatformQWMHelperSecurityCalls()
{
    static const QWMHelperSecurityCalls calls = {
        &::ProcessIdToSessionId,
        &::CreateToolhelp32Snapshot,
        &::Process32FirstW,
        &::Process32NextW,
        &::OpenProcess,
        &::OpenProcessToken,
        &::OpenThreadToken,
        &::CloseHandle,
        &::AllocateAndInitializeSid,
        &::FreeSid,
        &::CreateWellKnownSid,
        &::CheckTokenMembership,
        &::GetTokenInformation,
        &::DuplicateToken,
        &::ImpersonateLoggedOnUser,
        &::RevertToSelf,
        &::SetThreadToken,
        &::GetModuleHandleW,
        &::GetProcAddress,
    };
    return calls;
}

Seam::Hook<QWMHelperSecurityCalls>& QWMHelperSecurityCallsHook()
{
    static Seam::Hook<QWMHelperSecurityCalls> hook(PlatformQWMHelperSecurityCalls());
    return hook;
}

} // namespace OrvantaUtility
