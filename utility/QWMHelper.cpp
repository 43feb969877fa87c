#include "QWMHelper.h"

#include <shlobj.h>

#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <regex>
#include <stdexcept>

#include "RegUtil.h"
#include "Scoped.h"
#include "StringConversions.h"

using OrvantaUtility::EnvChecker;
using OrvantaUtility::FileUtil;
using OrvantaUtility::IRegUtil;
using OrvantaUtility::RegUtil;

namespace {

constexpr REGSAM kPlainReadMask = KEY_READ;                      // 0x20019
constexpr REGSAM kThirtyTwoBitMask = KEY_READ | KEY_WOW64_32KEY; // 0x20219, before the view rule
constexpr std::size_t kPathUnits = MAX_PATH;                     // 260

const wchar_t kNimbrelUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvantaWaypostPackWeb";
const wchar_t kStillwakeUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvantaStillwakeV2";
const wchar_t kKuaClientInstallKey[] = L"SOFTWARE\\Orvanta\\Install\\KUA Client";

// The package-view mask after the registry view rule.
REGSAM PackageViewMask()
{
    REGSAM mask = kThirtyTwoBitMask;
    OrvantaUtility::AdjustSamForPackageType(&mask);
    return mask;
}

// The value exists under root\subKey (any type, at most 1024 bytes).
bool HasValue(HKEY root, const wchar_t* subKey, const wchar_t* valueName)
{
    Scoped::RegKey key;
    if (RegOpenKeyExW(root, subKey, 0, kPlainReadMask, key.put()) != ERROR_SUCCESS) {
        key.release();
        return false;
    }
    BYTE data[1024];
    DWORD size = sizeof data;
    DWORD type = 0;
    return RegQueryValueExW(key.get(), valueName, nullptr, &type, data, &size) == ERROR_SUCCESS;
}

// Copies text into a caller's buffer of size units; "" when it does not fit
// with its terminator (as the bounded copies of the C runtime leave it, without
// their invalid-parameter handler).
void CopyOrEmpty(wchar_t* dst, std::size_t size, const std::wstring& text)
{
    if (text.size() + 1 > size) {
        dst[0] = L'\0';
        return;
    }
    wmemcpy(dst, text.c_str(), text.size() + 1);
}

// Checked before any member is made from them.
const std::shared_ptr<IRegUtil>& RequireAll(const std::shared_ptr<IRegUtil>& regUtil, const EnvChecker* envChecker,
                                            const FileUtil* fileUtil, const std::shared_ptr<IRegistry>& registry)
{
    if (!regUtil || envChecker == nullptr || fileUtil == nullptr || !registry) {
        throw std::invalid_argument("unable to create QWMHelper object");
    }
    return regUtil;
}

} // namespace

QWMHelper::QWMHelper()
{
    registry = std::make_shared<Registry>();
    regUtil = std::make_shared<RegUtil>();
}

QWMHelper::QWMHelper(std::shared_ptr<IRegUtil> givenRegUtil, const EnvChecker* givenEnvChecker,
                     const FileUtil* givenFileUtil, std::shared_ptr<IRegistry> givenRegistry)
    : regUtil(RequireAll(givenRegUtil, givenEnvChecker, givenFileUtil, givenRegistry)),
      envChecker(*givenEnvChecker),
      fileUtil(*givenFileUtil),
      registry(std::move(givenRegistry))
{
}

// Members go in reverse order: registry, fileUtil, envChecker, regUtil.
QWMHelper::~QWMHelper() = default;

void QWMHelper::AdjustSamForPackageType(REGSAM* sam)
{
    OrvantaUtility::AdjustSamForPackageType(sam);
}

std::wstring QWMHelper::ReadStringHklmThenHkcu(std::wstring subKey, std::wstring valueName)
{
    std::wstring result;
    const REGSAM mask = PackageViewMask();
    if (regUtil->ReadString(HKEY_LOCAL_MACHINE, subKey, valueName, &result, L"", mask, REG_SZ) != ERROR_SUCCESS) {
        regUtil->ReadString(HKEY_CURRENT_USER, subKey, valueName, &result, L"", mask, REG_SZ);
    }
    return result;
}

LSTATUS QWMHelper::RegGetValueWithWow6432Fallback(HKEY root, const wchar_t* subKey, const wchar_t* valueName,
                                                  DWORD flags, DWORD* type, void* data, DWORD* size)
{
    // A failed read may leave the size it would have needed; the retry must
    // not be told the buffer is that large.
    const DWORD bufferSize = size != nullptr ? *size : 0;
    if (RegGetValueW(root, subKey, valueName, flags, type, data, size) == ERROR_SUCCESS) {
        return ERROR_SUCCESS;
    }
    if (size != nullptr) {
        *size = bufferSize;
    }
    const LSTATUS status = RegGetValueW(root, subKey, valueName, flags | RRF_SUBKEY_WOW6432KEY, type, data, size);
    if (status == ERROR_SUCCESS) {
        usedWow6432View = true;
    }
    return status;
}

void QWMHelper::SetStillwakeMode()
{
    stillwakeMode = true;
}

const wchar_t* QWMHelper::GetUninstallKeyPath() const
{
    return stillwakeMode ? kStillwakeUninstallKey : kNimbrelUninstallKey;
}

std::wstring QWMHelper::GetInstallFolder()
{
    return ReadStringHklmThenHkcu(L"Software\\Orvanta\\Install\\KUA Client", L"InstallFolder");
}

std::wstring QWMHelper::GetStillwakeInstallPath()
{
    return ReadStringHklmThenHkcu(L"Software\\Orvanta\\OrvantaStillwake", L"OrvantaStillwakeInstallPath");
}

std::wstring QWMHelper::GetCrashpadHandlerPath()
{
    return ReadStringHklmThenHkcu(L"Software\\Orvanta\\Tessel\\Modules\\CrashReporting\\crashpad_handler.exe", L"X64");
}

std::wstring QWMHelper::GetSentryDllPath()
{
    return ReadStringHklmThenHkcu(L"Software\\Orvanta\\Tessel\\Modules\\CrashReporting\\Sentry.dll", L"X64");
}

int QWMHelper::GetVendorProgramFilesFolder(wchar_t* dst)
{
    if (dst == nullptr) {
        return EINVAL;
    }
    dst[0] = L'\0';
    if (!SHGetSpecialFolderPathW(nullptr, dst, CSIDL_PROGRAM_FILES, FALSE)) {
        // Appending to whatever the failed call left would name "\Orvanta"
        // on the current drive.
        dst[0] = L'\0';
        return ENOENT;
    }
    dst[kPathUnits - 1] = L'\0';
    const std::wstring folder = std::wstring(dst) + L"\\Orvanta";
    if (folder.size() + 1 > kPathUnits) {
        dst[0] = L'\0';
        return ERANGE;
    }
    CopyOrEmpty(dst, kPathUnits, folder);
    return 0;
}

bool QWMHelper::IsPackagedInstall()
{
    const wchar_t* key = GetUninstallKeyPath();
    return HasValue(HKEY_LOCAL_MACHINE, key, L"ApplicationType") || HasValue(HKEY_CURRENT_USER, key, L"ApplicationType");
}

bool QWMHelper::IsStoreInstall()
{
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        std::wstring text;
        registry->GetString(root, GetUninstallKeyPath(), L"InstallType", text, L"");
        for (wchar_t& c : text) {
            c = static_cast<wchar_t>(towlower(c));
        }
        if (text == L"storewin32") {
            return true;
        }
    }
    return false;
}

bool QWMHelper::IsPerMachineInstall()
{
    bool flag = false;
    regUtil->ReadDwordAsBool(HKEY_LOCAL_MACHINE, kKuaClientInstallKey, L"is_admin", &flag, false, kPlainReadMask);
    if (!flag) {
        regUtil->ReadDwordAsBool(HKEY_LOCAL_MACHINE, kKuaClientInstallKey, L"is_admin", &flag, false,
                                 kThirtyTwoBitMask);
    }
    return flag;
}

std::string QWMHelper::GetPackageType()
{
    const HKEY root = IsPerMachineInstall() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    std::wstring text;
    regUtil->ReadString(root, L"SOFTWARE\\Orvanta\\Install", L"QwmPackageType", &text, L"", kPlainReadMask, REG_SZ);
    return WideToUtf8(text);
}

int QWMHelper::GetInstalledProducts()
{
    int products = 0;
    std::wstring text;
    if (regUtil->ReadStringWithFallback(L"SOFTWARE\\Orvanta", L"IsSWKInstalled", &text, L"", kPlainReadMask) ==
            ERROR_SUCCESS &&
        _wcsicmp(text.c_str(), L"true") == 0) {
        products |= 1;
    }
    if (regUtil->ReadStringWithFallback(L"SOFTWARE\\Orvanta", L"IsQWMInstalled", &text, L"", kPlainReadMask) ==
            ERROR_SUCCESS &&
        _wcsicmp(text.c_str(), L"true") == 0) {
        products |= 2;
    }
    return products;
}

bool QWMHelper::GetUninstallerFolderName(bool fromHkcu, wchar_t* dst, int dstSize)
{
    const HKEY root = fromHkcu ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    wchar_t buffer[kPathUnits] = {};
    DWORD size = sizeof buffer;
    if (RegGetValueW(root, GetUninstallKeyPath(), L"UninstallString", RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS) {
        size = sizeof buffer;
        if (RegGetValueW(root, GetUninstallKeyPath(), L"UninstallString", RRF_RT_REG_SZ | RRF_SUBKEY_WOW6432KEY,
                         nullptr, buffer, &size) != ERROR_SUCCESS) {
            return false;
        }
        usedWow6432View = true;
    }
    if (dst == nullptr || dstSize < 1) {
        return true;
    }
    buffer[kPathUnits - 1] = L'\0';
    std::wstring path(buffer);
    // The uninstaller's path in double quotes, then perhaps arguments. The
    // path ends at the quote that closes it: arguments may hold quoted paths
    // of their own. A value without the opening quote is taken whole.
    if (!path.empty() && path.front() == L'"') {
        const std::size_t closing = path.find(L'"', 1);
        path = path.substr(1, closing == std::wstring::npos ? std::wstring::npos : closing - 1);
    }
    const std::size_t fileStart = path.rfind(L'\\');
    if (fileStart != std::wstring::npos) {
        path.erase(fileStart);
    }
    const std::size_t folderStart = path.rfind(L'\\');
    if (folderStart != std::wstring::npos) {
        path.erase(0, folderStart + 1);
    }
    CopyOrEmpty(dst, static_cast<std::size_t>(dstSize), path);
    return true;
}

bool QWMHelper::IsValidGuid(const std::string& text)
{
    if (text.empty()) {
        return false;
    }
    const std::regex pattern("^[{]?[0-9a-fA-F]{8}-([0-9a-fA-F]{4}-){3}[0-9a-fA-F]{12}[}]?$", std::regex::ECMAScript);
    return std::regex_match(text, pattern);
}

bool QWMHelper::IsValidGuidW(const wchar_t* text)
{
    if (text == nullptr) {
        return false;
    }
    std::string narrow;
    for (const wchar_t* p = text; *p != L'\0'; ++p) {
        narrow.push_back(static_cast<char>(static_cast<unsigned char>(*p & 0xFF)));
    }
    return IsValidGuid(narrow);
}

std::int64_t QWMHelper::FileTimeToUnixTime(const FILETIME* fileTime)
{
    constexpr std::uint64_t kIntervalsPerSecond = 10000000;
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
    ULARGE_INTEGER intervals;
    intervals.LowPart = fileTime->dwLowDateTime;
    intervals.HighPart = fileTime->dwHighDateTime;
    return static_cast<std::int64_t>(intervals.QuadPart / kIntervalsPerSecond) - kSecondsFrom1601To1970;
}

// Stores of the store client (Sparvel) and the Tessel store tree.

#include <algorithm>

#include "StoreHiveCalls.h"

namespace {
namespace stores {

const wchar_t kSparvelKey[] = L"Software\\Orvanta\\Sparvel";
const wchar_t kSitesKey[] = L"Software\\Orvanta\\Sparvel\\Sites";
const wchar_t kTesselStoreKey[] = L"Software\\Orvanta\\Tessel\\SR\\Store\\";
const wchar_t kTesselStorePropertiesKey[] = L"SOFTWARE\\Orvanta\\Tessel\\SR\\Store\\";
constexpr DWORD kNameUnits = MAX_PATH; // 260, as the enumeration buffers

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

// The counters a lease reset sets to "0", in the order they are written.
const wchar_t* const kLeaseCounters[] = {L"leaseSyncTriggerCount", L"leaseSyncFailuresCount",
                                         L"leaseSyncExceptionCode"};

// The hive root of the thread's user, through the seam.
LSTATUS OpenUserHive(REGSAM access, Scoped::RegKey& root)
{
    const LSTATUS status = OrvantaUtility::StoreHiveCallsHook().current().openCurrentUser(access, root.put());
    if (status != ERROR_SUCCESS) {
        root.release();
    }
    return status;
}

LSTATUS OpenKey(HKEY parent, const wchar_t* subKey, Scoped::RegKey& key)
{
    const LSTATUS status = RegOpenKeyExW(parent, subKey, 0, KEY_READ, key.put());
    if (status != ERROR_SUCCESS) {
        key.release();
    }
    return status;
}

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

// The full key path of each site under root that can be enumerated, by index
// from 0 up to the count taken once at the start. The path is built without a
// fixed buffer, so a site with a name of the full 255 characters is not lost.
template <typename PerSite>
void ForEachSite(HKEY root, PerSite perSite)
{
    Scoped::RegKey sites;
    if (OpenKey(root, kSitesKey, sites) != ERROR_SUCCESS) {
        return;
    }
    const DWORD count = SubkeyCount(sites.get());
    for (DWORD index = 0; index < count; ++index) {
        wchar_t name[kNameUnits] = {};
        DWORD length = kNameUnits;
        if (RegEnumKeyExW(sites.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            continue;
        }
        std::wstring path(kSitesKey);
        path += L'\\';
        path.append(name, std::min<DWORD>(length, kNameUnits - 1));
        perSite(path);
    }
}

StoreRecord ReadSite(IRegUtil& regUtil, HKEY root, const std::wstring& path)
{
    StoreRecord record;
    for (const SiteValue& value : kSiteValues) {
        std::wstring text;
        regUtil.ReadString(root, path, value.name, &text, value.fallback, KEY_READ, REG_SZ);
        if (value.flag != nullptr) {
            record.*value.flag = _wcsicmp(text.c_str(), value.flagWhen) == 0;
        }
        if (value.text != nullptr) {
            record.*value.text = std::move(text);
        }
    }
    return record;
}

std::vector<StoreRecord> ReadSites(IRegUtil& regUtil, HKEY root)
{
    std::vector<StoreRecord> records;
    ForEachSite(root, [&](const std::wstring& path) { records.push_back(ReadSite(regUtil, root, path)); });
    return records;
}

// The first record with exactly this identifier, else the default record.
StoreRecord FirstWithServiceRecordId(const std::vector<StoreRecord>& records, const std::wstring& id)
{
    for (const StoreRecord& record : records) {
        if (record.serviceRecordId == id) {
            return record;
        }
    }
    return {};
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

// "PELMConfiguredStoreSRID" of the hive of the user the thread impersonates;
// "" when any step fails.
std::wstring ReadUserPelmIdentifier()
{
    Scoped::RegKey root;
    if (OpenUserHive(KEY_QUERY_VALUE, root) != ERROR_SUCCESS) {
        return {};
    }
    Scoped::RegKey sparvel;
    if (OpenKey(root.get(), kSparvelKey, sparvel) != ERROR_SUCCESS) {
        return {};
    }
    std::wstring id;
    ReadShortString(sparvel.get(), nullptr, L"PELMConfiguredStoreSRID", id);
    return id;
}

} // namespace stores
} // namespace

std::vector<StoreRecord> QWMHelper::GetStores()
{
    return stores::ReadSites(*regUtil, HKEY_CURRENT_USER);
}

std::vector<StoreRecord> QWMHelper::GetStoresAsUser(HANDLE token)
{
    // Declared in the order of their use, so that they go in reverse: the
    // hive's keys, then the impersonation, then a token fetched here.
    Scoped::Token owned;
    if (token == nullptr) {
        owned.reset(envChecker.GetExplorerToken());
        token = owned.get();
        if (token == nullptr) {
            return {};
        }
    }
    Scoped::Impersonation impersonation(token);
    if (!impersonation) {
        return {};
    }
    Scoped::RegKey root;
    if (stores::OpenUserHive(KEY_READ, root) != ERROR_SUCCESS) {
        return {};
    }
    return stores::ReadSites(*regUtil, root.get());
}

StoreRecord QWMHelper::GetCurrentStore()
{
    try {
        const REGSAM mask = PackageViewMask();
        std::wstring account;
        regUtil->ReadString(HKEY_CURRENT_USER, stores::kSparvelKey, L"CurrentAccount", &account, L"", mask, REG_SZ);
        std::wstring wanted;
        regUtil->ReadString(HKEY_CURRENT_USER, std::wstring(stores::kSparvelKey) + L"\\Sites\\" + account,
                            L"serviceRecordId", &wanted, L"", mask, REG_SZ);
        return stores::FirstWithServiceRecordId(GetStores(), wanted);
    } catch (const std::exception&) {
        return {};
    }
}

StoreRecord QWMHelper::GetPelmConfiguredStore()
{
    try {
        std::wstring wanted;
        regUtil->ReadString(HKEY_CURRENT_USER, stores::kSparvelKey, L"PELMConfiguredStoreSRID", &wanted, L"",
                            PackageViewMask(), REG_SZ);
        return stores::FirstWithServiceRecordId(GetStores(), wanted);
    } catch (const std::exception&) {
        return {};
    }
}

StoreRecord QWMHelper::GetPelmConfiguredStoreAsUser(HANDLE token)
{
    // Outside the try: a token fetched here is closed on every path, after
    // the impersonation inside has been ended.
    Scoped::Token owned;
    try {
        if (token == nullptr) {
            owned.reset(envChecker.GetExplorerToken());
            token = owned.get();
            if (token == nullptr) {
                return {};
            }
        }
        std::wstring wanted;
        {
            Scoped::Impersonation impersonation(token);
            if (!impersonation) {
                return {};
            }
            wanted = stores::ReadUserPelmIdentifier();
        }
        if (wanted.empty()) {
            return {};
        }
        return stores::FirstWithServiceRecordId(GetStoresAsUser(token), wanted);
    } catch (const std::exception&) {
        return {};
    }
}

std::vector<std::wstring> QWMHelper::GetStoreGateways(const std::wstring& storeId, bool impersonate,
                                                      bool defaultOnly)
{
    std::vector<std::wstring> gateways;
    if (storeId.empty()) {
        return gateways;
    }
    const std::wstring path = stores::kTesselStoreKey + storeId + L"\\Gateways";

    // Released in reverse: the keys, the impersonation, the token.
    Scoped::Token token;
    Scoped::Impersonation impersonation;
    if (impersonate) {
        token.reset(envChecker.GetExplorerToken());
        if (!token) {
            return gateways;
        }
        // Refused, the thread's own hive is read.
        impersonation = Scoped::Impersonation(token.get());
    }
    Scoped::RegKey root;
    if (stores::OpenUserHive(KEY_QUERY_VALUE, root) != ERROR_SUCCESS) {
        return gateways;
    }
    Scoped::RegKey key;
    if (stores::OpenKey(root.get(), path.c_str(), key) != ERROR_SUCCESS) {
        return gateways;
    }
    const DWORD count = stores::SubkeyCount(key.get());
    for (DWORD index = 0; index < count; ++index) {
        wchar_t name[stores::kNameUnits] = {};
        if (RegEnumKeyW(key.get(), index, name, stores::kNameUnits) != ERROR_SUCCESS) {
            continue;
        }
        name[stores::kNameUnits - 1] = L'\0';
        if (defaultOnly) {
            DWORD isDefault = 0;
            DWORD size = sizeof isDefault;
            if (RegGetValueW(key.get(), name, L"IsDefault", RRF_RT_REG_DWORD, nullptr, &isDefault, &size) ==
                    ERROR_SUCCESS &&
                isDefault == 0) {
                continue;
            }
        }
        std::wstring logonPoint;
        if (stores::ReadShortString(key.get(), name, L"LogonPoint", logonPoint)) {
            gateways.push_back(std::move(logonPoint));
        }
    }
    return gateways;
}

std::wstring QWMHelper::GetStoreProperty(const std::wstring& storeId, const std::wstring& name)
{
    std::wstring value;
    regUtil->ReadString(HKEY_CURRENT_USER, stores::kTesselStorePropertiesKey + storeId + L"\\Properties", name,
                        &value, L"", PackageViewMask(), REG_SZ);
    return value;
}

void QWMHelper::ResetLeaseSyncCounters()
{
    static const wchar_t kZero[] = L"0"; // 4 bytes with its terminator
    stores::ForEachSite(HKEY_CURRENT_USER, [&](const std::wstring& path) {
        for (const wchar_t* counter : stores::kLeaseCounters) {
            regUtil->CreateKeyAndSetValue(HKEY_CURRENT_USER, path.c_str(), counter,
                                          reinterpret_cast<const BYTE*>(kZero), REG_SZ, sizeof kZero);
        }
    });
}
