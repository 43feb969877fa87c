// A caller's own impersonation survives every operation that impersonates the
// logged-on user: a service serving a client goes on as that client, and a
// thread without a token is left without one.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DeviceIdGenerator.h"
#include "EnvChecker.h"
#include "FileUtil.h"
#include "FileUtilUserToken.h"
#include "QWMHelper.h"
#include "QWMHelperSecurityCalls.h"
#include "RegUtil.h"
#include "Scoped.h"
#include "Seam.h"
#include "StoreRecord.h"
#include "TestSupport.h"
#include "NimbrelTestKeys.h"
#include "RegistryEdits.h"
#include "UtilityFakes.h"

namespace {

using OrvantaUtility::DeviceIdGenerator;
using OrvantaUtility::EnvChecker;
using OrvantaUtility::FileUtil;
using OrvantaUtility::RegUtil;

const std::wstring kScratch = L"Software\\QzTests\\CallerToken";
using nimbreltest::kSparvel;
using nimbreltest::kTesselSr;
const std::wstring kSite = kSparvel + L"\\Sites\\S1";
const std::wstring kGateway = kTesselSr + L"\\Store\\S1\\Gateways\\G1";

// Wine's explorer.exe token, fetched once by SetUp: the operations given a
// token impersonate it, and those that would look the user up themselves are
// handed it through their seams, so that no row depends on explorer.exe being
// listed at the moment it runs.
HANDLE gExplorer = nullptr;

bool RunsAsLocalSystem(OrvantaUtility::IEnvChecker&)
{
    return true;
}

// A copy, for an operation that closes the token it is handed.
HANDLE CopyOfExplorerToken()
{
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), gExplorer, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

HANDLE ExplorerTokenCopy(OrvantaUtility::IEnvChecker&)
{
    return CopyOfExplorerToken();
}

// The registry helper as it is, given the SetUp token where the Nimbrel
// helper passes none (it would fetch the interactive user's itself).
class GivenTokenRegUtil : public RegUtil
{
public:
    LSTATUS QueryValueAsUser(const wchar_t* subKey, DWORD* type, const wchar_t* valueName, BYTE* data,
                             DWORD* dataSize, HANDLE token) override
    {
        return RegUtil::QueryValueAsUser(subKey, type, valueName, data, dataSize, token ? token : gExplorer);
    }
    LSTATUS SetValueAsUser(const wchar_t* subKey, const wchar_t* valueName, DWORD type, const BYTE* data,
                           DWORD dataSize, HANDLE token) override
    {
        return RegUtil::SetValueAsUser(subKey, valueName, type, data, dataSize, token ? token : gExplorer);
    }
};

// A process list of one explorer.exe, whose token is a copy of the SetUp one.
class ListedExplorerTokenApi : public utiltest::ScriptedTokenApi
{
public:
    static constexpr DWORD kPid = 40;
    ListedExplorerTokenApi() { processes = {{L"explorer.exe", kPid}}; }
    BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) override
    {
        if (process != ProcessHandle(kPid)) {
            return ScriptedTokenApi::OpenProcessToken(process, desiredAccess, token);
        }
        *token = CopyOfExplorerToken();
        return *token != nullptr;
    }
};

// A Nimbrel helper whose user-hive reads and explorer.exe lookups get the
// SetUp token.
QWMHelper HelperGivenTheUsersToken()
{
    const auto regUtil = std::make_shared<GivenTokenRegUtil>();
    const EnvChecker envChecker(new ListedExplorerTokenApi, regUtil.get());
    const FileUtil fileUtil;
    return QWMHelper(regUtil, &envChecker, &fileUtil, std::make_shared<Registry>());
}

// The administrator check's process walk finds one explorer.exe (listed
// with this process's id, so that its session is the caller's and it
// opens), whose token is a copy of the SetUp one.
BOOL WINAPI ListedExplorerFirst(HANDLE, LPPROCESSENTRY32W entry)
{
    entry->th32ProcessID = GetCurrentProcessId();
    wcscpy(entry->szExeFile, L"explorer.exe");
    return TRUE;
}
BOOL WINAPI NoMoreProcesses(HANDLE, LPPROCESSENTRY32W)
{
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
}
BOOL WINAPI ListedExplorerToken(HANDLE process, DWORD access, PHANDLE token)
{
    if (process == GetCurrentProcess()) {
        return OpenProcessToken(process, access, token);
    }
    *token = CopyOfExplorerToken();
    return *token != nullptr;
}

int gImpersonations = 0;

BOOL WINAPI CountedImpersonation(HANDLE token)
{
    ++gImpersonations;
    return ImpersonateLoggedOnUser(token);
}

// Every token has the default elevation type, so that the administrator check
// decides through its impersonated duplicate, whatever token Wine presents.
BOOL WINAPI DefaultElevationType(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID buffer, DWORD length,
                                 PDWORD returned)
{
    if (kind != TokenElevationType) {
        return GetTokenInformation(token, kind, buffer, length, returned);
    }
    if (buffer == nullptr || length < sizeof(TOKEN_ELEVATION_TYPE)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    *static_cast<TOKEN_ELEVATION_TYPE*>(buffer) = TokenElevationTypeDefault;
    *returned = sizeof(TOKEN_ELEVATION_TYPE);
    return TRUE;
}

struct Operation
{
    const char* name;
    // True when the operation did its work: a check that it reached the
    // user's data rather than failing early.
    std::function<bool()> run;
};

class CallerToken : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(utiltest::ExplorerToken(explorer));
        gExplorer = explorer.get();
        ASSERT_FALSE(sparvel.existedBefore()) << "HKCU\\Software\\Orvanta\\Sparvel left by another program";
        ASSERT_EQ(qztest::ThreadTokenId(), 0u);

        ASSERT_TRUE(qztest::WriteString(HKEY_CURRENT_USER, 0, kSite, L"serviceRecordId", L"sr1"));
        ASSERT_TRUE(qztest::WriteString(HKEY_CURRENT_USER, 0, kSparvel, L"PELMConfiguredStoreSRID", L"sr1"));
        ASSERT_TRUE(qztest::WriteString(HKEY_CURRENT_USER, 0, kSparvel, L"HybridFlowStoreConfigUrls", L"https://a"));
        ASSERT_TRUE(qztest::WriteString(HKEY_CURRENT_USER, 0, kGateway, L"LogonPoint", L"https://g1"));
        ASSERT_TRUE(qztest::WriteDword(HKEY_CURRENT_USER, 0, kScratch, L"flag", 1));
    }

    void TearDown() override { gExplorer = nullptr; }

    std::vector<Operation> Operations()
    {
        const std::wstring sub = kScratch;
        const HANDLE token = explorer.get();
        return {
            {"RegUtil::ReadBoolAsUser",
             [=] {
                 bool out = false;
                 // A DWORD is no text: the read succeeds and leaves the default.
                 return RegUtil().ReadBoolAsUser(sub, L"flag", &out, false, token) == ERROR_SUCCESS;
             }},
            {"RegUtil::QueryValueAsUser",
             [=] {
                 DWORD value = 0;
                 DWORD size = sizeof value;
                 return RegUtil().QueryValueAsUser(sub.c_str(), nullptr, L"flag", reinterpret_cast<BYTE*>(&value),
                                                   &size, token) == ERROR_SUCCESS &&
                        value == 1;
             }},
            {"RegUtil::SetValueAsUser",
             [=] {
                 const DWORD value = 2;
                 return RegUtil().SetValueAsUser(sub.c_str(), L"set", REG_DWORD,
                                                 reinterpret_cast<const BYTE*>(&value), sizeof value,
                                                 token) == ERROR_SUCCESS;
             }},
            {"RegUtil::CreateKeyAsUser",
             [=] {
                 DWORD created = 0;
                 return RegUtil().CreateKeyAsUser((sub + L"\\made").c_str(), &created, token) == ERROR_SUCCESS;
             }},
            {"RegUtil::DeleteSubKeyAsUser",
             [=] {
                 return qztest::CreateKey(HKEY_CURRENT_USER, 0, sub + L"\\gone") &&
                        RegUtil().DeleteSubKeyAsUser(sub.c_str(), L"gone", token) &&
                        !utiltest::KeyExists(HKEY_CURRENT_USER, 0, sub + L"\\gone");
             }},
            {"RegUtil::DeleteValueAsUser",
             [=] {
                 return qztest::WriteDword(HKEY_CURRENT_USER, 0, sub, L"gone", 1) &&
                        RegUtil().DeleteValueAsUser(sub.c_str(), L"gone", token);
             }},
            {"RegUtil::DeleteTreeAsUser",
             [=] {
                 return qztest::WriteDword(HKEY_CURRENT_USER, 0, sub + L"\\tree\\below", L"v", 1) &&
                        RegUtil().DeleteTreeAsUser((sub + L"\\tree").c_str(), token);
             }},
            {"RegUtil::GetValueNames in the user's hive",
             [=] { return !RegUtil().GetValueNames(HKEY_CURRENT_USER, sub, true, KEY_READ, token).empty(); }},
            {"QWMHelper::GetStoresAsUser", [=] { return QWMHelper().GetStoresAsUser(token).size() == 1u; }},
            {"QWMHelper::GetPelmConfiguredStoreAsUser",
             [=] { return QWMHelper().GetPelmConfiguredStoreAsUser(token).serviceRecordId == L"sr1"; }},
            {"QWMHelper::GetStoreGateways as the interactive user",
             [] {
                 return HelperGivenTheUsersToken().GetStoreGateways(L"S1", true, false) ==
                        std::vector<std::wstring>{L"https://g1"};
             }},
            {"QWMHelper::GetHybridFlowStoreConfigUrls",
             [] { return !HelperGivenTheUsersToken().GetHybridFlowStoreConfigUrls().empty(); }},
            {"QWMHelper::AddHybridFlowStoreConfigUrl",
             [this] {
                 const std::string url = "https://added/" + std::to_string(++added);
                 HelperGivenTheUsersToken().AddHybridFlowStoreConfigUrl(url);
                 const std::vector<std::string> urls = HelperGivenTheUsersToken().GetHybridFlowStoreConfigUrls();
                 return !urls.empty() && urls.back() == url;
             }},
            {"FileUtil::ReadFileToString",
             [this] {
                 std::string out;
                 return FileUtil().ReadFileToString(folder.write(L"read.txt", "abc"), out, true) && out == "abc";
             }},
            {"FileUtil::ReadFileToBuffer",
             [this] {
                 wchar_t buffer[4] = {};
                 return FileUtil().ReadFileToBuffer(folder.write(L"buffer.txt", "ab").c_str(), buffer, 2, true);
             }},
            {"FileUtil::WriteStringToFile",
             [this] { return FileUtil().WriteStringToFile(folder.file(L"written.txt"), "x", true); }},
            {"FileUtil::WriteWideTextToFile",
             [this] { return FileUtil().WriteWideTextToFile(folder.file(L"wide.txt").c_str(), L"x", true); }},
            {"FileUtil::DeleteFileViaShell",
             [this] {
                 bool existed = false;
                 return FileUtil().DeleteFileViaShell(folder.write(L"deleted.txt", "x").c_str(), &existed, true,
                                                      true) &&
                        existed;
             }},
            {"DeviceIdGenerator::getUserName as a service",
             [] {
                 const Seam::ScopedOverride<OrvantaUtility::DeviceIdUserCalls> service(
                     OrvantaUtility::DeviceIdUserCallsHook(),
                     OrvantaUtility::DeviceIdUserCalls{&RunsAsLocalSystem, &ExplorerTokenCopy});
                 return !DeviceIdGenerator::getUserName().empty();
             }},
            {"QWMHelper::IsInteractiveUserAdmin",
             [] {
                 OrvantaUtility::QWMHelperSecurityCalls calls = OrvantaUtility::PlatformQWMHelperSecurityCalls();
                 calls.Process32FirstW = &ListedExplorerFirst;
                 calls.Process32NextW = &NoMoreProcesses;
                 calls.OpenProcessToken = &ListedExplorerToken;
                 calls.ImpersonateLoggedOnUser = &CountedImpersonation;
                 calls.GetTokenInformation = &DefaultElevationType;
                 const Seam::ScopedOverride<OrvantaUtility::QWMHelperSecurityCalls> counted(
                     OrvantaUtility::QWMHelperSecurityCallsHook(), calls);
                 const int before = gImpersonations;
                 // Wine's user is an administrator.
                 return QWMHelper::IsInteractiveUserAdmin() && gImpersonations == before + 1;
             }},
        };
    }

    utiltest::KeyTreeGuard scratch{HKEY_CURRENT_USER, 0, kScratch, true};
    utiltest::KeyTreeGuard sparvel{HKEY_CURRENT_USER, 0, kSparvel, false};
    utiltest::KeyTreeGuard tessel{HKEY_CURRENT_USER, 0, kTesselSr, true};
    qztest::ScratchFolder folder;
    Scoped::Token explorer;
    int added = 0;
};

TEST_F(CallerToken, EveryImpersonatingOperationLeavesTheThreadWithTheTokenItHad)
{
    // The file helper's as-user operations get the SetUp token too.
    const Seam::ScopedOverride<OrvantaUtility::FileUtilUserTokenCalls> files(
        OrvantaUtility::FileUtilUserTokenCallsHook(), OrvantaUtility::FileUtilUserTokenCalls{&ExplorerTokenCopy});
    for (const Operation& op : Operations()) {
        SCOPED_TRACE(op.name);
        qztest::WithAndWithoutACallerToken([&](bool callerImpersonates, ULONGLONG before) {
            ASSERT_EQ(before == 0, !callerImpersonates);
            EXPECT_TRUE(op.run());
            EXPECT_EQ(qztest::ThreadTokenId(), before);
        });
    }
}

} // namespace
