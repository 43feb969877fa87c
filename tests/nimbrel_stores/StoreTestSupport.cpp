#include "StoreTestSupport.h"

#include <cstring>
#include <new>
#include <optional>

#include "RegistryEdits.h"

using OrvantaUtility::EnvChecker;
using OrvantaUtility::FileUtil;
using OrvantaUtility::RegUtil;

namespace storetest {

std::vector<BYTE> TextBytes(const std::wstring& text, bool terminator)
{
    const std::size_t units = text.size() + (terminator ? 1 : 0);
    std::vector<BYTE> bytes(units * sizeof(wchar_t));
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), text.c_str(), bytes.size());
    }
    return bytes;
}

bool WriteBytes(const std::wstring& subKey, const std::wstring& name, DWORD type, const std::vector<BYTE>& bytes)
{
    return qztest::WriteValue(HKEY_CURRENT_USER, 0, subKey, name, type, bytes.data(),
                              static_cast<DWORD>(bytes.size()));
}

bool ReadRaw(const std::wstring& subKey, const std::wstring& name, DWORD* type, std::vector<BYTE>* bytes)
{
    const std::optional<utiltest::StoredValue> stored = utiltest::ReadStored(HKEY_CURRENT_USER, 0, subKey, name);
    if (!stored) {
        return false;
    }
    *type = stored->type;
    *bytes = stored->bytes;
    return true;
}

std::vector<std::wstring> SubkeyNames(const std::wstring& subKey)
{
    return utiltest::SubkeyNames(HKEY_CURRENT_USER, 0, subKey);
}

std::vector<std::wstring> ValueNames(const std::wstring& subKey)
{
    return utiltest::ValueNames(HKEY_CURRENT_USER, 0, subKey);
}

bool KeyExists(const std::wstring& subKey)
{
    return utiltest::KeyExists(HKEY_CURRENT_USER, 0, subKey);
}

void DeleteSites()
{
    utiltest::DeleteKeyTree(HKEY_CURRENT_USER, 0, kSites);
}

bool HandleOpen(HANDLE handle)
{
    DWORD flags = 0;
    return handle != nullptr && GetHandleInformation(handle, &flags) != FALSE;
}

std::vector<std::pair<std::string, std::wstring>> Members(const StoreRecord& r)
{
    auto flag = [](bool value) { return std::wstring(value ? L"true" : L"false"); };
    return {
        {"storeUrl", r.storeUrl},
        {"isCloudAccount", flag(r.isCloudAccount)},
        {"isCustomPortal", flag(r.isCustomPortal)},
        {"isEnabledByAdmin", flag(r.isEnabledByAdmin)},
        {"serviceRecordId", r.serviceRecordId},
        {"configUrl", r.configUrl},
        {"userName", r.userName},
        {"analyticsStoreUrl", r.analyticsStoreUrl},
        {"inactivityTimeoutInMinutes", r.inactivityTimeoutInMinutes},
        {"publishedAppsCount", r.publishedAppsCount},
        {"mireholtPolicyUrl", r.mireholtPolicyUrl},
        {"vekPolicyUrl", r.vekPolicyUrl},
        {"vekPolicyUrlSecure", r.vekPolicyUrlSecure},
        {"connectionLeaseEnabled", r.connectionLeaseEnabled},
        {"leaseSyncTriggerCount", r.leaseSyncTriggerCount},
        {"leaseSyncFailuresCount", r.leaseSyncFailuresCount},
        {"storeGuid", r.storeGuid},
        {"userGuid", r.userGuid},
        {"userOid", r.userOid},
        {"leasableAppsCount", r.leasableAppsCount},
        {"leasableDesktopsCount", r.leasableDesktopsCount},
        {"leaseSyncLastSuccessTime", r.leaseSyncLastSuccessTime},
        {"isPrimary", flag(r.isPrimary)},
        {"storeType", r.storeType},
        {"gatewayUrl", r.gatewayUrl},
        {"isStoreLoggedOut", r.isStoreLoggedOut},
        {"onlineStatus", r.onlineStatus},
        {"customerId", r.customerId},
        {"leaseSyncExceptionCode", r.leaseSyncExceptionCode},
        {"leaseSyncExceptionMessage", r.leaseSyncExceptionMessage},
        {"lastLoginTime", r.lastLoginTime},
        {"type", r.type},
    };
}

const std::vector<TextMember>& TextMembers()
{
    static const std::vector<TextMember> members = {
        {L"storeUrl", &StoreRecord::storeUrl},
        {L"serviceRecordId", &StoreRecord::serviceRecordId},
        {L"configUrl", &StoreRecord::configUrl},
        {L"userName", &StoreRecord::userName},
        {L"analyticsStoreUrl", &StoreRecord::analyticsStoreUrl},
        {L"inactivityTimeoutInMinutes", &StoreRecord::inactivityTimeoutInMinutes},
        {L"publishedAppsCount", &StoreRecord::publishedAppsCount},
        {L"MireholtPolicyUrl", &StoreRecord::mireholtPolicyUrl},
        {L"vekPolicyUrl", &StoreRecord::vekPolicyUrl},
        {L"vekPolicyUrlSecure", &StoreRecord::vekPolicyUrlSecure},
        {L"connectionLeaseEnabled", &StoreRecord::connectionLeaseEnabled},
        {L"leaseSyncTriggerCount", &StoreRecord::leaseSyncTriggerCount},
        {L"leaseSyncFailuresCount", &StoreRecord::leaseSyncFailuresCount},
        {L"storeGuid", &StoreRecord::storeGuid},
        {L"userGuid", &StoreRecord::userGuid},
        {L"userOid", &StoreRecord::userOid},
        {L"leasableAppsCount", &StoreRecord::leasableAppsCount},
        {L"leasableDesktopsCount", &StoreRecord::leasableDesktopsCount},
        {L"leaseSyncLastSuccessTime", &StoreRecord::leaseSyncLastSuccessTime},
        {L"StoreType", &StoreRecord::storeType},
        {L"gatewayUrl", &StoreRecord::gatewayUrl},
        {L"isStoreLoggedOut", &StoreRecord::isStoreLoggedOut},
        {L"OnlineStatus", &StoreRecord::onlineStatus},
        {L"customerId", &StoreRecord::customerId},
        {L"leaseSyncExceptionCode", &StoreRecord::leaseSyncExceptionCode},
        {L"leaseSyncExceptionMessage", &StoreRecord::leaseSyncExceptionMessage},
        {L"lastLoginTime", &StoreRecord::lastLoginTime},
        {L"type", &StoreRecord::type},
    };
    return members;
}

void StoreKeysTest::SetUp()
{
    sparvel = std::make_unique<utiltest::KeyTreeGuard>(HKEY_CURRENT_USER, 0, kSparvel, true);
    tessel = std::make_unique<utiltest::KeyTreeGuard>(HKEY_CURRENT_USER, 0, kTesselSr, true);
    ASSERT_FALSE(KeyExists(kSparvel));
    ASSERT_FALSE(utiltest::ThreadImpersonates());
}

void StoreKeysTest::TearDown()
{
    EXPECT_FALSE(utiltest::ThreadImpersonates());
    tessel.reset();
    sparvel.reset();
}

void StoreKeysTest::AddSite(const std::wstring& name, const Values& values)
{
    ASSERT_TRUE(qztest::CreateKey(HKEY_CURRENT_USER, 0, SitePath(name)));
    for (const auto& [value, text] : values) {
        ASSERT_TRUE(qztest::WriteString(HKEY_CURRENT_USER, 0, SitePath(name), value, text));
    }
}

void StoreKeysTest::AddGateway(const std::wstring& store, const std::wstring& gateway, long long isDefault,
                               const wchar_t* logonPoint)
{
    const std::wstring path = GatewaysPath(store) + L"\\" + gateway;
    ASSERT_TRUE(qztest::CreateKey(HKEY_CURRENT_USER, 0, path));
    if (isDefault >= 0) {
        ASSERT_TRUE(qztest::WriteDword(HKEY_CURRENT_USER, 0, path, L"IsDefault", static_cast<DWORD>(isDefault)));
    }
    if (logonPoint != nullptr) {
        ASSERT_TRUE(qztest::WriteString(HKEY_CURRENT_USER, 0, path, L"LogonPoint", logonPoint));
    }
}

BOOL WatchedTokenApi::OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token)
{
    const bool other = process != GetCurrentProcess();
    const DWORD access = other && grantOnly != 0 ? grantOnly : desiredAccess;
    const BOOL opened = OrvSecurityTokenApiWrapper::OpenProcessToken(process, access, token);
    if (opened && other) {
        handedOut.push_back(*token);
    }
    return opened;
}

bool WatchedTokenApi::AllClosed() const
{
    for (HANDLE token : handedOut) {
        if (HandleOpen(token)) {
            return false;
        }
    }
    return true;
}

HelperRig::HelperRig() : HelperRig(nullptr) {}

HelperRig::HelperRig(OrvantaUtility::OrvSecurityTokenApiWrapper* tokenApi)
{
    if (tokenApi == nullptr) {
        tokens = new WatchedTokenApi;
        tokenApi = tokens;
    }
    registryCalls = new utiltest::RecordingRegistryApi;
    auto regUtil = std::make_shared<RegUtil>(registryCalls);
    const EnvChecker envChecker(tokenApi, regUtil.get());
    const FileUtil fileUtil;
    helper = std::make_unique<QWMHelper>(regUtil, &envChecker, &fileUtil, std::make_shared<Registry>());
}

namespace {

struct SpyState
{
    std::vector<HiveSpy::Call> calls;
    LSTATUS failWith = ERROR_SUCCESS;
    REGSAM failAccess = 0;
    bool throws = false;
};
SpyState gSpy;

LSTATUS WINAPI SpyOpen(REGSAM access, PHKEY result)
{
    gSpy.calls.push_back({access, utiltest::ThreadImpersonates()});
    if (gSpy.throws) {
        throw std::bad_alloc();
    }
    if (gSpy.failWith != ERROR_SUCCESS && (gSpy.failAccess == 0 || gSpy.failAccess == access)) {
        return gSpy.failWith;
    }
    return OrvantaUtility::PlatformStoreHiveCalls().openCurrentUser(access, result);
}

} // namespace

HiveSpy::HiveSpy() : override_(OrvantaUtility::StoreHiveCallsHook(), OrvantaUtility::StoreHiveCalls{&SpyOpen})
{
    gSpy = SpyState{};
}

HiveSpy::~HiveSpy()
{
    gSpy = SpyState{};
}

void HiveSpy::FailWith(LSTATUS status, REGSAM onlyAccess)
{
    gSpy.failWith = status;
    gSpy.failAccess = onlyAccess;
}

void HiveSpy::Throw()
{
    gSpy.throws = true;
}

const std::vector<HiveSpy::Call>& HiveSpy::calls() const
{
    return gSpy.calls;
}

Tokens::Tokens() : explorerFound(utiltest::ExplorerToken(explorer))
{
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, refused.put())) {
        // Whatever the failed open left in its out-argument was never a token
        // of ours: dropped without closing, so that ready() reports the failure.
        refused.release();
    }
}

::testing::AssertionResult Tokens::ready() const
{
    if (!explorerFound) {
        return explorerFound;
    }
    if (!refused) {
        return ::testing::AssertionFailure() << "cannot open this process's token";
    }
    return ::testing::AssertionSuccess();
}

} // namespace storetest
