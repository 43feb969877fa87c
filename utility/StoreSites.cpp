#include "StoreSites.h"

#include <algorithm>
#include <cwchar>

#include "NimbrelRegistry.h"
#include "StoreHiveCalls.h"

namespace OrvantaUtility {
namespace {

using NimbrelRegistry::kPlainReadMask;
using NimbrelRegistry::OpenKey;

constexpr DWORD kNameUnits = MAX_PATH; // 260, as the enumeration and value buffers

// One value of a site key: its default, the text member it fills (none when
// only a flag is made of it) and the flag it sets when it equals flagWhen in
// any letter case.
struct SiteValue
{
    const wchar_t* name;
    const wchar_t* fallback;
    std::wstring StoreRecord::*text;
    bool StoreRecord::*flag;
    const wchar_t* flagWhen;
};

// In the order in which the store client's values are read.
const SiteValue kSiteValues[] = {
    {L"cloudAccount", L"", nullptr, &StoreRecord::isCloudAccount, L"True"},
    {L"storeUrl", L"", &StoreRecord::storeUrl, nullptr, nullptr},
    {L"enabledByAdmin", L"", nullptr, &StoreRecord::isEnabledByAdmin, L"True"},
    {L"serviceRecordId", L"", &StoreRecord::serviceRecordId, nullptr, nullptr},
    {L"configUrl", L"", &StoreRecord::configUrl, nullptr, nullptr},
    {L"userName", L"", &StoreRecord::userName, nullptr, nullptr},
    {L"analyticsStoreUrl", L"", &StoreRecord::analyticsStoreUrl, nullptr, nullptr},
    {L"type", L"", &StoreRecord::type, &StoreRecord::isCustomPortal, L"CustomPortal"},
    {L"inactivityTimeoutInMinutes", L"", &StoreRecord::inactivityTimeoutInMinutes, nullptr, nullptr},
    {L"publishedAppsCount", L"", &StoreRecord::publishedAppsCount, nullptr, nullptr},
    {L"MireholtPolicyUrl", L"", &StoreRecord::mireholtPolicyUrl, nullptr, nullptr},
    {L"vekPolicyUrl", L"", &StoreRecord::vekPolicyUrl, nullptr, nullptr},
    {L"vekPolicyUrlSecure", L"", &StoreRecord::vekPolicyUrlSecure, nullptr, nullptr},
    {L"connectionLeaseEnabled", L"NA", &StoreRecord::connectionLeaseEnabled, nullptr, nullptr},
    {L"leaseSyncTriggerCount", L"0", &StoreRecord::leaseSyncTriggerCount, nullptr, nullptr},
    {L"storeGuid", L"", &StoreRecord::storeGuid, nullptr, nullptr},
    {L"userGuid", L"", &StoreRecord::userGuid, nullptr, nullptr},
    {L"IsPrimary", L"", nullptr, &StoreRecord::isPrimary, L"True"},
    {L"StoreType", L"", &StoreRecord::storeType, nullptr, nullptr},
    {L"gatewayUrl", L"", &StoreRecord::gatewayUrl, nullptr, nullptr},
    {L"userOid", L"", &StoreRecord::userOid, nullptr, nullptr},
    {L"leasableAppsCount", L"", &StoreRecord::leasableAppsCount, nullptr, nullptr},
    {L"leasableDesktopsCount", L"", &StoreRecord::leasableDesktopsCount, nullptr, nullptr},
    {L"leaseSyncLastSuccessTime", L"0", &StoreRecord::leaseSyncLastSuccessTime, nullptr, nullptr},
    {L"leaseSyncFailuresCount", L"0", &StoreRecord::leaseSyncFailuresCount, nullptr, nullptr},
    {L"OnlineStatus", L"Pending", &StoreRecord::onlineStatus, nullptr, nullptr},
    {L"isStoreLoggedOut", L"", &StoreRecord::isStoreLoggedOut, nullptr, nullptr},
    {L"customerId", L"NA", &StoreRecord::customerId, nullptr, nullptr},
    {L"leaseSyncExceptionCode", L"0", &StoreRecord::leaseSyncExceptionCode, nullptr, nullptr},
    {L"leaseSyncExceptionMessage", L"NA", &StoreRecord::leaseSyncExceptionMessage, nullptr, nullptr},
    {L"lastLoginTime", L"0", &StoreRecord::lastLoginTime, nullptr, nullptr},
};

// Subkeys the key reports; 0 when it cannot say.
DWORD SubkeyCount(HKEY key)
{
    DWORD count = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS) {
        return 0;
    }
    return count;
}

StoreRecord ReadSite(IRegUtil& regUtil, HKEY root, const std::wstring& path)
{
    StoreRecord record;
    for (const SiteValue& value : kSiteValues) {
        std::wstring text;
        regUtil.ReadString(root, path, value.name, &text, value.fallback, kPlainReadMask, REG_SZ);
        if (value.flag != nullptr) {
            record.*value.flag = _wcsicmp(text.c_str(), value.flagWhen) == 0;
        }
        if (value.text != nullptr) {
            record.*value.text = std::move(text);
        }
    }
    return record;
}

// A REG_SZ of up to 259 characters from root\subKey (subKey may be null);
// false when it cannot be read or holds no terminator within the buffer (a
// value stored without one fills it exactly: too long as well).
bool ReadShortString(HKEY root, const wchar_t* subKey, const wchar_t* name, std::wstring& text)
{
    wchar_t buffer[kNameUnits] = {};
    DWORD size = sizeof buffer;
    if (RegGetValueW(root, subKey, name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
        return false;
    }
    const std::size_t units = wcsnlen(buffer, kNameUnits);
    if (units == kNameUnits) {
        return false;
    }
    text.assign(buffer, units);
    return true;
}

} // namespace

void ForEachStoreSite(HKEY root, const std::function<void(const std::wstring& sitePath)>& perSite)
{
    Scoped::RegKey sites;
    if (OpenKey(root, NimbrelRegistry::kSitesKey, kPlainReadMask, sites) != ERROR_SUCCESS) {
        return;
    }
    const DWORD count = SubkeyCount(sites.get());
    for (DWORD index = 0; index < count; ++index) {
        wchar_t name[kNameUnits] = {};
        DWORD length = kNameUnits;
        if (RegEnumKeyExW(sites.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            continue;
        }
        std::wstring path(NimbrelRegistry::kSitesKey);
        path += L'\\';
        path.append(name, std::min<DWORD>(length, kNameUnits - 1));
        perSite(path);
    }
}

std::vector<StoreRecord> ReadStoreSites(IRegUtil& regUtil, HKEY root)
{
    std::vector<StoreRecord> records;
    ForEachStoreSite(root, [&](const std::wstring& path) { records.push_back(ReadSite(regUtil, root, path)); });
    return records;
}

StoreRecord FirstStoreWithServiceRecordId(const std::vector<StoreRecord>& records, const std::wstring& id)
{
    for (const StoreRecord& record : records) {
        if (record.serviceRecordId == id) {
            return record;
        }
    }
    return {};
}

LSTATUS OpenThreadUserHive(REGSAM access, Scoped::RegKey& root)
{
    const LSTATUS status = StoreHiveCallsHook().current().openCurrentUser(access, root.put());
    if (status != ERROR_SUCCESS) {
        root.release();
    }
    return status;
}

std::wstring ReadThreadUserPelmStoreId()
{
    Scoped::RegKey root;
    if (OpenThreadUserHive(KEY_QUERY_VALUE, root) != ERROR_SUCCESS) {
        return {};
    }
    Scoped::RegKey sparvel;
    if (OpenKey(root.get(), NimbrelRegistry::kSparvelKey, kPlainReadMask, sparvel) != ERROR_SUCCESS) {
        return {};
    }
    std::wstring id;
    ReadShortString(sparvel.get(), nullptr, L"PELMConfiguredStoreSRID", id);
    return id;
}

std::vector<std::wstring> ReadStoreGatewayLogonPoints(HKEY userRoot, const std::wstring& gatewaysPath,
                                                      bool defaultOnly)
{
    std::vector<std::wstring> logonPoints;
    Scoped::RegKey gateways;
    if (OpenKey(userRoot, gatewaysPath.c_str(), kPlainReadMask, gateways) != ERROR_SUCCESS) {
        return logonPoints;
    }
    const DWORD count = SubkeyCount(gateways.get());
    for (DWORD index = 0; index < count; ++index) {
        wchar_t name[kNameUnits] = {};
        if (RegEnumKeyW(gateways.get(), index, name, kNameUnits) != ERROR_SUCCESS) {
            continue;
        }
        name[kNameUnits - 1] = L'\0';
        if (defaultOnly) {
            DWORD isDefault = 0;
            DWORD size = sizeof isDefault;
            if (RegGetValueW(gateways.get(), name, L"IsDefault", RRF_RT_REG_DWORD, nullptr, &isDefault, &size) ==
                    ERROR_SUCCESS &&
                isDefault == 0) {
                continue;
            }
        }
        std::wstring logonPoint;
        if (ReadShortString(gateways.get(), name, L"LogonPoint", logonPoint)) {
            logonPoints.push_back(std::move(logonPoint));
        }
    }
    return logonPoints;
}

} // namespace OrvantaUtility
