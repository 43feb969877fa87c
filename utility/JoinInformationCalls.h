// The network-management calls that tell the machine's domain and Azure AD
// join state (QWMHelper::GetJoinInfo), a process-wide seam (Seam.h).
#pragma once

#include <windows.h>

#include <lm.h>

#include "Seam.h"

namespace OrvantaUtility {

// The leading field of the record that NetGetAadJoinInformation hands out;
// nothing after it is read here. 0 unknown, 1 joined as a device, 2 workplace
// join.
struct AadJoinRecord
{
    int joinType;
};
constexpr int kAadDeviceJoin = 1;

// The Azure AD join calls, which netapi32 has only from Windows 10 on (and
// Wine not at all): both null when the system lacks either.
struct AadJoinCalls
{
    HRESULT(WINAPI* NetGetAadJoinInformation)(LPCWSTR tenantId, AadJoinRecord** record);
    void(WINAPI* NetFreeAadJoinInformation)(AadJoinRecord* record);
};

// The calls behind GetJoinInfo, a process-wide seam (Seam.h), so that a test
// can stand in for a domain member or a system that has the Azure AD calls.
struct JoinInformationCalls
{
    NET_API_STATUS(WINAPI* NetGetJoinInformation)(LPCWSTR server, LPWSTR* name, PNETSETUP_JOIN_STATUS status);
    NET_API_STATUS(WINAPI* NetApiBufferFree)(LPVOID buffer);
    // Looked up anew on every call.
    AadJoinCalls (*FindAadJoinCalls)();
};
const JoinInformationCalls& PlatformJoinInformationCalls();
Seam::Hook<JoinInformationCalls>& JoinInformationCallsHook();

} // namespace OrvantaUtility
