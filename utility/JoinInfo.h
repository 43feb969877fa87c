// The machine's domain and Azure AD join state, as QWMHelper::GetJoinInfo
// answers it.
#pragma once

#include <string>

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
