// Windows calls of the Nimbrel application helper's session, explorer-token
// and administrator checks, a process-wide seam (Seam.h). Those checks are
// static and own no wrapper, so a test presents tokens, sessions and failures
// that the machine cannot show by putting its own table in place. What these
// calls open, allocate or begin is released through the same table.
#pragma once

#include <windows.h>

#include <tlhelp32.h>

#include "Seam.h"

namespace OrvantaUtility {

// Members are named after the calls they stand for, so that the owners that
// release through a call object (Scoped::ApiHandle and the like) find theirs.
struct QWMHelperSecurityCalls
{
    decltype(&::ProcessIdToSessionId) ProcessIdToSessionId;
    decltype(&::CreateToolhelp32Snapshot) CreateToolhelp32Snapshot;
    decltype(&::Process32FirstW) Process32FirstW;
    decltype(&::Process32NextW) Process32NextW;
    decltype(&::OpenProcess) OpenProcess;
    decltype(&::OpenProcessToken) OpenProcessToken;
    decltype(&::OpenThreadToken) OpenThreadToken;
    decltype(&::CloseHandle) CloseHandle;
    decltype(&::AllocateAndInitializeSid) AllocateAndInitializeSid;
    decltype(&::FreeSid) FreeSid;
    decltype(&::CreateWellKnownSid) CreateWellKnownSid;
    decltype(&::CheckTokenMembership) CheckTokenMembership;
    decltype(&::GetTokenInformation) GetTokenInformation;
    decltype(&::DuplicateToken) DuplicateToken;
    decltype(&::ImpersonateLoggedOnUser) ImpersonateLoggedOnUser;
    decltype(&::RevertToSelf) RevertToSelf;
    decltype(&::SetThreadToken) SetThreadToken;
    decltype(&::GetModuleHandleW) GetModuleHandleW;
    decltype(&::GetProcAddress) GetProcAddress;
};

const QWMHelperSecurityCalls& PlatformQWMHelperSecurityCalls();
Seam::Hook<QWMHelperSecurityCalls>& QWMHelperSecurityCallsHook();

} // namespace OrvantaUtility
