// Device, operating-system and join facts of the Nimbrel application helper:
// the version text and the architecture over real values of the test prefix,
// the join state as Wine reports it, and through substitute network-management
// calls the cases Wine cannot show (a domain member, the Azure AD calls).
#include "QWMHelper.h"

#include "JoinInformationCalls.h"
#include "NimbrelTestKeys.h"
#include "RegistryEdits.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <lm.h>

#include <list>
#include <set>
#include <string>
#include <vector>

namespace {

using OrvantaUtility::AadJoinCalls;
using OrvantaUtility::AadJoinRecord;
using OrvantaUtility::JoinInformationCalls;
using OrvantaUtility::JoinInformationCallsHook;
using OrvantaUtility::kAadDeviceJoin;
using utiltest::kNativeView;

using nimbreltest::HKLM;
const std::wstring kCurrentVersion = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const std::wstring kEnvironment = L"System\\CurrentControlSet\\Control\\Session Manager\\Environment";

// "major.minor" as the workstation query tells it.
std::wstring WorkstationVersion()
{
    LPBYTE raw = nullptr;
    if (NetWkstaGetInfo(nullptr, 100, &raw) != NERR_Success || raw == nullptr) {
        return L"0.0";
    }
    const auto* info = reinterpret_cast<const WKSTA_INFO_100*>(raw);
    const std::wstring text = std::to_wstring(info->wki100_ver_major) + L"." + std::to_wstring(info->wki100_ver_minor);
    NetApiBufferFree(raw);
    return text;
}

TEST(OsVersionText, BuiltFromTheWorkstationAndTheCurrentVersionKey)
{
    const std::wstring longBuild(600, L'9');
    struct Case
    {
        const char* name;
        const wchar_t* displayVersion; // null: absent
        const wchar_t* build;
        bool hasUbr;
        DWORD ubr;
        std::wstring tail; // after "Windows/<major>.<minor> "
    };
    const Case cases[] = {
        {"every value", L"23H2", L"22631", true, 3007, L"(23H2 Build 22631.3007)"},
        {"no DisplayVersion", nullptr, L"19041", true, 1, L"( Build 19041.1)"},
        {"no UBR", L"22H2", L"19045", false, 0, L"(22H2 Build 19045.0)"},
        {"nothing", nullptr, nullptr, false, 0, L"( Build .0)"},
        {"the largest revision, unsigned", L"", L"1", true, 0xFFFFFFFF, L"( Build 1.4294967295)"},
        {"a build too long for the read", L"24H2", longBuild.c_str(), true, 5, L"(24H2 Build .5)"},
    };
    const std::wstring head = L"Windows/" + WorkstationVersion() + L" ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        utiltest::RegistryEdits edits;
        if (c.displayVersion != nullptr) {
            ASSERT_TRUE(edits.SetString(HKLM, kNativeView, kCurrentVersion, L"DisplayVersion", c.displayVersion));
        } else {
            edits.Remove(HKLM, kNativeView, kCurrentVersion, L"DisplayVersion");
        }
        if (c.build != nullptr) {
            ASSERT_TRUE(edits.SetString(HKLM, kNativeView, kCurrentVersion, L"CurrentBuildNumber", c.build));
        } else {
            edits.Remove(HKLM, kNativeView, kCurrentVersion, L"CurrentBuildNumber");
        }
        if (c.hasUbr) {
            ASSERT_TRUE(edits.SetDword(HKLM, kNativeView, kCurrentVersion, L"UBR", c.ubr));
        } else {
            edits.Remove(HKLM, kNativeView, kCurrentVersion, L"UBR");
        }
        QWMHelper helper;
        EXPECT_EQ(helper.GetOsVersionText(), head + c.tail);
    }
}

// Wine 8 keeps no DisplayVersion or UBR; whatever it keeps is read as stored.
TEST(OsVersionText, AsThePrefixKeepsIt)
{
    wchar_t build[64] = {};
    DWORD size = sizeof build;
    RegGetValueW(HKLM, kCurrentVersion.c_str(), L"CurrentBuildNumber", RRF_RT_REG_SZ, nullptr, build, &size);
    wchar_t display[64] = {};
    size = sizeof display;
    RegGetValueW(HKLM, kCurrentVersion.c_str(), L"DisplayVersion", RRF_RT_REG_SZ, nullptr, display, &size);
    DWORD ubr = 0;
    size = sizeof ubr;
    RegGetValueW(HKLM, kCurrentVersion.c_str(), L"UBR", RRF_RT_REG_DWORD, nullptr, &ubr, &size);

    QWMHelper helper;
    EXPECT_EQ(helper.GetOsVersionText(), L"Windows/" + WorkstationVersion() + L" (" + display + L" Build " + build +
                                             L"." + std::to_wstring(ubr) + L")");
}

TEST(ProcessorArchitecture, LowerCaseFromTheSessionEnvironment)
{
    struct Case
    {
        const char* name;
        const wchar_t* stored; // null: absent
        DWORD type;
        std::string expected;
    };
    const std::wstring longest = L"X" + std::wstring(126, L'Y');
    const std::wstring tooLong = L"X" + std::wstring(127, L'Y');
    const Case cases[] = {
        {"AMD64", L"AMD64", REG_SZ, "amd64"},
        {"ARM64", L"ARM64", REG_SZ, "arm64"},
        {"x86", L"x86", REG_SZ, "x86"},
        {"non-ASCII comes out as UTF-8", L"IA64-\u20ac", REG_SZ, "ia64-\xE2\x82\xAC"},
        {"127 characters fit", longest.c_str(), REG_SZ, "x" + std::string(126, 'y')},
        {"128 characters do not", tooLong.c_str(), REG_SZ, ""},
        {"missing", nullptr, REG_SZ, ""},
        {"not a string", L"AMD64", REG_BINARY, ""},
        {"empty", L"", REG_SZ, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        utiltest::RegistryEdits edits;
        if (c.stored != nullptr) {
            ASSERT_TRUE(edits.SetString(HKLM, kNativeView, kEnvironment, L"PROCESSOR_ARCHITECTURE", c.stored, c.type));
        } else {
            edits.Remove(HKLM, kNativeView, kEnvironment, L"PROCESSOR_ARCHITECTURE");
        }
        QWMHelper helper;
        EXPECT_EQ(helper.GetProcessorArchitecture(), c.expected);
    }
}

TEST(ProcessorArchitecture, AsThePrefixKeepsIt)
{
    QWMHelper helper;
    const std::string architecture = helper.GetProcessorArchitecture();
    EXPECT_EQ(architecture, "amd64") << "Wine's 64-bit prefix says AMD64";
}

TEST(DeviceInfoFieldNames, ThirteenInOrder)
{
    QWMHelper helper;
    const std::list<std::wstring> expected = {
        L"ClientCapabilities", L"CountryCode",           L"OSVersion",       L"PlatformType",
        L"ClientVersion",      L"ClientDeviceGUID",      L"DeviceModel",     L"ProcessorArchitecture",
        L"TimeZone",           L"LanguageCode",          L"DeviceManagementStatus",
        L"DeviceManagementMetadata", L"LastTelemetryUpdate"};
    EXPECT_EQ(helper.GetDeviceInfoFieldNames(), expected);
}

TEST(JoinInfoOfWine, ClassicStateAsTheSystemTellsIt)
{
    LPWSTR name = nullptr;
    NETSETUP_JOIN_STATUS status = NetSetupUnknownStatus;
    ASSERT_EQ(NetGetJoinInformation(nullptr, &name, &status), DWORD(NERR_Success));
    const std::wstring expectedName = name != nullptr ? name : L"";
    NetApiBufferFree(name);

    QWMHelper helper;
    const JoinInfo info = helper.GetJoinInfo();
    EXPECT_EQ(info.name, expectedName);
    EXPECT_EQ(status, NetSetupWorkgroupName) << "Wine's machine is in a workgroup";
    EXPECT_EQ(info.status, L"workgroup");

    const HMODULE netapi = GetModuleHandleW(L"netapi32.dll");
    ASSERT_NE(netapi, nullptr);
    if (GetProcAddress(netapi, "NetGetAadJoinInformation") == nullptr) {
        EXPECT_FALSE(info.isAadJoined) << "without the Azure AD call no device join can be seen";
    }
}

// Substitute network-management calls: what they answer, and every buffer and
// record they hand out, each of which must come back exactly once.
struct JoinScript
{
    NET_API_STATUS classicStatus = NERR_Success;
    NETSETUP_JOIN_STATUS joinStatus = NetSetupWorkgroupName;
    const wchar_t* name = L"WORKGROUP"; // null: no buffer
    bool aadPresent = false;
    bool aadFreePresent = true;
    HRESULT aadResult = S_OK;
    bool aadRecord = true;
    int aadJoinType = kAadDeviceJoin;
};

JoinScript gScript;
std::vector<std::string> gOrder;
std::set<void*> gOutstanding;
int gForeignFrees = 0;
wchar_t gNameBuffer[64];
AadJoinRecord gRecord;

NET_API_STATUS WINAPI FakeGetJoinInformation(LPCWSTR server, LPWSTR* name, PNETSETUP_JOIN_STATUS status)
{
    gOrder.push_back(server == nullptr ? "classic local" : "classic remote");
    if (gScript.name != nullptr) {
        wcscpy_s(gNameBuffer, gScript.name);
        *name = gNameBuffer;
        gOutstanding.insert(gNameBuffer);
    }
    // Written whatever the answer: a failed query's status is not to be used.
    *status = gScript.joinStatus;
    return gScript.classicStatus;
}

NET_API_STATUS WINAPI FakeBufferFree(LPVOID buffer)
{
    gOrder.push_back("free name");
    if (gOutstanding.erase(buffer) == 0) {
        ++gForeignFrees;
    }
    return NERR_Success;
}

HRESULT WINAPI FakeGetAad(LPCWSTR tenant, AadJoinRecord** record)
{
    gOrder.push_back(tenant == nullptr ? "aad local" : "aad tenant");
    if (gScript.aadRecord) {
        gRecord.joinType = gScript.aadJoinType;
        *record = &gRecord;
        gOutstanding.insert(&gRecord);
    }
    return gScript.aadResult;
}

void WINAPI FakeFreeAad(AadJoinRecord* record)
{
    gOrder.push_back("free aad");
    if (gOutstanding.erase(record) == 0) {
        ++gForeignFrees;
    }
}

AadJoinCalls FakeFindAad()
{
    AadJoinCalls calls{};
    if (gScript.aadPresent) {
        calls.NetGetAadJoinInformation = &FakeGetAad;
        calls.NetFreeAadJoinInformation = gScript.aadFreePresent ? &FakeFreeAad : nullptr;
    }
    return calls;
}

class InjectedJoinInfo : public ::testing::Test
{
protected:
    JoinInfo Run(const JoinScript& script)
    {
        gScript = script;
        gOrder.clear();
        gOutstanding.clear();
        gForeignFrees = 0;
        const JoinInformationCalls calls = {&FakeGetJoinInformation, &FakeBufferFree, &FakeFindAad};
        const Seam::ScopedOverride<JoinInformationCalls> override(JoinInformationCallsHook(), calls);
        QWMHelper helper;
        JoinInfo info = helper.GetJoinInfo();
        EXPECT_TRUE(gOutstanding.empty()) << "a buffer or record was not freed";
        EXPECT_EQ(gForeignFrees, 0) << "something not handed out was freed";
        return info;
    }
};

TEST_F(InjectedJoinInfo, ClassicStatusWords)
{
    struct Case
    {
        const char* name;
        NETSETUP_JOIN_STATUS status;
        const wchar_t* reported;
        std::wstring expectedName;
        std::wstring expectedStatus;
    };
    const Case cases[] = {
        {"domain member (injected)", NetSetupDomainName, L"CORP", L"CORP", L"AD"},
        {"workgroup (injected)", NetSetupWorkgroupName, L"WORKGROUP", L"WORKGROUP", L"workgroup"},
        {"unjoined (injected)", NetSetupUnjoined, L"", L"", L"unjoined"},
        {"unknown status (injected)", NetSetupUnknownStatus, L"X", L"X", L"none"},
        {"a status the helper does not know (injected)", static_cast<NETSETUP_JOIN_STATUS>(7), L"Y", L"Y", L"none"},
        {"no name buffer (injected)", NetSetupDomainName, nullptr, L"", L"AD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JoinScript script;
        script.joinStatus = c.status;
        script.name = c.reported;
        const JoinInfo info = Run(script);
        EXPECT_EQ(info.name, c.expectedName);
        EXPECT_EQ(info.status, c.expectedStatus);
        EXPECT_FALSE(info.isAadJoined);
        EXPECT_EQ(gOrder.front(), "classic local") << "without the Azure AD call only the classic query is made";
    }
}

TEST_F(InjectedJoinInfo, FailedClassicQueryGivesNone)
{
    for (const NETSETUP_JOIN_STATUS status : {NetSetupDomainName, NetSetupWorkgroupName}) {
        SCOPED_TRACE(status);
        JoinScript script;
        script.classicStatus = ERROR_ACCESS_DENIED;
        script.joinStatus = status;   // left by the failed query
        script.name = L"LEFT BEHIND"; // a buffer handed out all the same is still freed
        script.aadPresent = true;     // a device join that would count with either status
        const JoinInfo info = Run(script);
        EXPECT_EQ(info.name, L"");
        EXPECT_EQ(info.status, L"none");
        EXPECT_FALSE(info.isAadJoined);
    }
}

TEST_F(InjectedJoinInfo, AzureAdDeviceJoinCountsOnlyWithAWorkgroupOrDomain)
{
    struct Case
    {
        const char* name;
        NETSETUP_JOIN_STATUS status;
        int joinType;
        HRESULT aadResult;
        bool record;
        bool expected;
    };
    const Case cases[] = {
        {"device join in a workgroup (injected)", NetSetupWorkgroupName, 1, S_OK, true, true},
        {"device join on a domain member (injected)", NetSetupDomainName, 1, S_OK, true, true},
        {"device join while unjoined (injected)", NetSetupUnjoined, 1, S_OK, true, false},
        {"device join with unknown status (injected)", NetSetupUnknownStatus, 1, S_OK, true, false},
        {"workplace join (injected)", NetSetupDomainName, 2, S_OK, true, false},
        {"unknown join type (injected)", NetSetupWorkgroupName, 0, S_OK, true, false},
        {"no record (injected)", NetSetupWorkgroupName, 1, S_OK, false, false},
        {"failed query with a record, which is freed (injected)", NetSetupWorkgroupName, 1, E_FAIL, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JoinScript script;
        script.aadPresent = true;
        script.joinStatus = c.status;
        script.aadJoinType = c.joinType;
        script.aadResult = c.aadResult;
        script.aadRecord = c.record;
        const JoinInfo info = Run(script);
        EXPECT_EQ(info.isAadJoined, c.expected);
        ASSERT_GE(gOrder.size(), 2u);
        EXPECT_EQ(gOrder[0], "aad local") << "the Azure AD query comes first, for no tenant";
        EXPECT_EQ(gOrder[1], "classic local");
        if (c.record) {
            EXPECT_EQ(gOrder.back(), "free aad") << "the name buffer goes first, the record last";
        }
    }
}

TEST_F(InjectedJoinInfo, AzureAdCallWithoutItsFreeIsNotMade)
{
    JoinScript script;
    script.aadPresent = true;
    script.aadFreePresent = false;
    const JoinInfo info = Run(script);
    EXPECT_FALSE(info.isAadJoined);
    EXPECT_EQ(gOrder.front(), "classic local");
}

TEST_F(InjectedJoinInfo, AzureAdCallAbsentAsOnOlderSystems)
{
    JoinScript script;
    script.aadPresent = false;
    script.joinStatus = NetSetupDomainName;
    script.name = L"CORP";
    const JoinInfo info = Run(script);
    EXPECT_EQ(info.name, L"CORP");
    EXPECT_EQ(info.status, L"AD");
    EXPECT_FALSE(info.isAadJoined);
}

} // namespace
