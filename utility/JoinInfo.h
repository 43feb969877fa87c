// The machine's domain and Azure AD join state, and the network-management
// calls that tell it.
#pragma once

#include <windows.h>

#include <lm.h>

#include <string>

#include "Seam.h"

// What QWMHelper::GetJoinInfo answers.
struct JoinInfo
{
    // The domain or workgroup the machine belongs to; "" when the system does
    // not say.
    std::wstring name;
    // "none", "unjoined", "workgroup" or "AD".
    std::wstring status;
    // Joined to Azure AD as a device, with the classic status "AD" or
    // "workgroup".
    bool isAadJoined = false;
};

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
