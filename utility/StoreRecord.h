// One store of the Nimbrel application's store client: the image of one site
// key under "Software\Orvanta\Sparvel\Sites", read by QWMHelper.
#pragma once

#include <string>

// A plain value: copies copy every member, moves move every string (leaving
// the source's empty) and copy the flags. Nothing in it refers to the registry.
//
// A default-constructed record is all empty and false; a record read from a
// site key without values carries the per-value defaults instead ("NA", "0",
// "Pending"), so the two can be told apart.
struct StoreRecord
{
    std::wstring storeUrl;
    bool isCloudAccount = false;   // "cloudAccount" is "True" in any letter case
    bool isCustomPortal = false;   // "type" is "CustomPortal" in any letter case
    bool isEnabledByAdmin = false; // "enabledByAdmin" is "True" in any letter case
    std::wstring serviceRecordId;
    std::wstring configUrl;
    std::wstring userName;
    std::wstring analyticsStoreUrl;
    std::wstring inactivityTimeoutInMinutes;
    std::wstring publishedAppsCount;
    std::wstring mireholtPolicyUrl;
    std::wstring vekPolicyUrl;
    std::wstring vekPolicyUrlSecure;
    std::wstring connectionLeaseEnabled;
    std::wstring leaseSyncTriggerCount;
    std::wstring leaseSyncFailuresCount;
    std::wstring storeGuid;
    std::wstring userGuid;
    std::wstring userOid;
    std::wstring leasableAppsCount;
    std::wstring leasableDesktopsCount;
    std::wstring leaseSyncLastSuccessTime;
    bool isPrimary = false; // "IsPrimary" is "True" in any letter case
    std::wstring storeType;
    std::wstring gatewayUrl;
    std::wstring isStoreLoggedOut; // the text as stored; no flag is made of it
    std::wstring onlineStatus;
    std::wstring customerId;
    std::wstring leaseSyncExceptionCode;
    std::wstring leaseSyncExceptionMessage;
    std::wstring lastLoginTime;
    std::wstring type; // the text behind isCustomPortal, as stored
};
