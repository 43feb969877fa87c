// Versions, installed runtimes, architecture, WOW64, redirection and user
// hives as the environment checker answers them.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EnvChecker.h"
#include "RegUtil.h"
#include "Scoped.h"
#include "TestSupport.h"
#include "UtilityFakes.h"

using OrvantaUtility::EnvChecker;
using OrvantaUtility::OrvSecurityTokenApiWrapper;
using OrvantaUtility::RegUtil;
using utiltest::KeyTreeGuard;
using utiltest::RecordingRegistryApi;
using utiltest::ScriptedTokenApi;

namespace {

const std::wstring kRuntimes = L"SOFTWARE\\Microsoft\\VisualStudio\\14.0\\VC\\Runtimes\\";
const std::wstring kNdp = L"Software\\Microsoft\\NET Framework Setup\\NDP";
const std::wstring kSharedHost = L"SOFTWARE\\dotnet\\Setup\\InstalledVersions\\x86\\sharedhost";

// ---------------------------------------------------------------- versions

TEST(EnvCheckerVersions, CompareVersionsNumberByNumber)
{
    struct Case
    {
        const wchar_t* a;
        const wchar_t* b;
        int expected;
    };
    const std::wstring longA = L"1." + std::wstring(300, L'0') + L"5";
    const std::wstring longB = L"1." + std::wstring(300, L'0') + L"6";
    const std::vector<Case> cases = {
        {L"4.8", L"4.8.1", 0},
        {L"4.8.1", L"4.8", 0},
        {L"4.10", L"4.8", 1},
        {L"4.8", L"4.10", -1},
        {L"", L"1", -1},
        {L"1", L"", 1},
        {L"", L"", 0},
        {L"0", L"", 0},
        {L"1..2", L"1.2", 0},
        {L".1", L"1", 0},
        {L"2.0", L"10.0", -1},
        {L"1.2.3.4", L"1.2.3.5", -1},
        {L"1.2x", L"1.2", 0},
        {L"v1.5", L"0.9", -1}, // a piece without a leading number counts as 0
        {L"3", L"2.9.9", 1},
        {nullptr, L"1", -1},
        {nullptr, nullptr, 0},
        {longA.c_str(), longB.c_str(), -1},
    };
    EnvChecker checker;
    for (const Case& c : cases) {
        SCOPED_TRACE(qztest::Utf8(c.a ? c.a : L"(null)") + " vs " + qztest::Utf8(c.b ? c.b : L"(null)"));
        EXPECT_EQ(checker.CompareVersions(c.a, c.b), c.expected);
    }
}

class RuntimeVersionsTest : public ::testing::Test
{
protected:
    qztest::RegistryValueGuard x64{HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kRuntimes + L"x64", L"version"};
    qztest::RegistryValueGuard x86{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kRuntimes + L"x86", L"version"};
    qztest::RegistryValueGuard arm64{HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kRuntimes + L"arm64", L"version"};

    void Set(REGSAM view, const wchar_t* architecture, const std::wstring* text)
    {
        qztest::DeleteValue(HKEY_LOCAL_MACHINE, view, kRuntimes + architecture, L"version");
        if (text != nullptr) {
            ASSERT_TRUE(qztest::WriteString(HKEY_LOCAL_MACHINE, view, kRuntimes + architecture, L"version", *text));
        }
    }
};

TEST_F(RuntimeVersionsTest, OneLeadingLowerCaseVIsDropped)
{
    struct Case
    {
        const char* name;
        const wchar_t* stored; // null: no value
        const wchar_t* expected;
    };
    const std::vector<Case> cases = {
        {"WithV", L"v14.38.33130", L"14.38.33130"},
        {"WithoutV", L"14.29.30133", L"14.29.30133"},
        {"CapitalV", L"V14.1", L"V14.1"},
        {"TwoVs", L"vv14", L"v14"},
        {"OnlyV", L"v", L""},
        {"Missing", nullptr, L""},
        {"Empty", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring stored = c.stored ? c.stored : L"";
        const std::wstring* text = c.stored ? &stored : nullptr;
        Set(KEY_WOW64_64KEY, L"x64", text);
        Set(KEY_WOW64_32KEY, L"x86", text);
        Set(KEY_WOW64_64KEY, L"arm64", text);
        wchar_t x86Out[64];
        wchar_t x64Out[64];
        wchar_t armOut[64];
        wcscpy(x86Out, L"junk");
        wcscpy(x64Out, L"junk");
        wcscpy(armOut, L"junk");
        EnvChecker checker;
        checker.GetVCRuntimeVersions(64, x86Out, x64Out, armOut);
        EXPECT_STREQ(x86Out, c.expected);
        EXPECT_STREQ(x64Out, c.expected);
        EXPECT_STREQ(armOut, c.expected);
    }
}

TEST_F(RuntimeVersionsTest, EachArchitectureIsReadInItsOwnView)
{
    const std::wstring native = L"v14.40.1";
    const std::wstring wow = L"14.30.2";
    Set(KEY_WOW64_64KEY, L"x64", &native);
    Set(KEY_WOW64_32KEY, L"x86", &wow);
    Set(KEY_WOW64_64KEY, L"arm64", nullptr);
    // The same names in the other views must not be found.
    qztest::RegistryValueGuard x64In32{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kRuntimes + L"x64", L"version"};
    qztest::RegistryValueGuard x86In64{HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kRuntimes + L"x86", L"version"};
    ASSERT_TRUE(qztest::WriteString(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kRuntimes + L"x64", L"version", L"wrong"));
    ASSERT_TRUE(qztest::WriteString(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kRuntimes + L"x86", L"version", L"wrong"));

    auto* recording = new RecordingRegistryApi;
    RegUtil regUtil(recording);
    EnvChecker checker(new OrvSecurityTokenApiWrapper, &regUtil);
    wchar_t x86Out[32];
    wchar_t x64Out[32];
    wchar_t armOut[32];
    checker.GetVCRuntimeVersions(32, x86Out, x64Out, armOut);
    EXPECT_STREQ(x64Out, L"14.40.1");
    EXPECT_STREQ(x86Out, L"14.30.2");
    EXPECT_STREQ(armOut, L"");

    std::vector<std::string> opens;
    for (const std::string& call : recording->calls) {
        if (call.rfind("RegOpenKeyExW", 0) == 0) {
            opens.push_back(call);
        }
    }
    const std::string base = "RegOpenKeyExW HKLM " + qztest::Utf8(kRuntimes);
    EXPECT_EQ(opens, (std::vector<std::string>{base + "x64 0x20019", base + "x86 0x20219", base + "arm64 0x20019"}));
    EXPECT_TRUE(recording->openKeys.empty());
}

TEST_F(RuntimeVersionsTest, OutputsNeverRunPastTheirCapacity)
{
    const std::wstring version = L"v14.38.33130"; // 11 characters after the v
    Set(KEY_WOW64_64KEY, L"x64", &version);
    Set(KEY_WOW64_32KEY, L"x86", &version);
    Set(KEY_WOW64_64KEY, L"arm64", &version);
    for (const std::size_t capacity : {std::size_t{11}, std::size_t{12}}) {
        SCOPED_TRACE(capacity);
        wchar_t buffers[3][16];
        for (auto& buffer : buffers) {
            wmemset(buffer, L'#', 16);
        }
        EnvChecker checker;
        checker.GetVCRuntimeVersions(capacity, buffers[0], buffers[1], buffers[2]);
        for (auto& buffer : buffers) {
            EXPECT_STREQ(buffer, capacity == 12 ? L"14.38.33130" : L"");
            for (std::size_t i = capacity; i < 16; ++i) {
                EXPECT_EQ(buffer[i], L'#') << "written past the capacity at " << i;
            }
        }
    }
    // No buffers, or no room at all: nothing is written and nothing breaks.
    EnvChecker checker;
    checker.GetVCRuntimeVersions(64, nullptr, nullptr, nullptr);
    wchar_t untouched = L'#';
    checker.GetVCRuntimeVersions(0, &untouched, &untouched, &untouched);
    EXPECT_EQ(untouched, L'#');
}

TEST(EnvCheckerDotNet, FrameworkVersionLooksTwoLevelsDown)
{
    KeyTreeGuard ndp(HKEY_LOCAL_MACHINE, 0, kNdp, false);
    if (ndp.existedBefore()) {
        GTEST_SKIP() << "the prefix has a .NET Framework setup key of its own";
    }
    EnvChecker checker;
    EXPECT_EQ(checker.GetDotNetFrameworkVersion(), L"0.0.0.0");
    ASSERT_TRUE(qztest::CreateKey(HKEY_LOCAL_MACHINE, 0, kNdp));
    EXPECT_EQ(checker.GetDotNetFrameworkVersion(), L"0.0.0.0");

    struct Entry
    {
        std::wstring key;
        std::wstring version;
    };
    struct Case
    {
        const char* name;
        std::vector<Entry> entries;
        const wchar_t* expected;
    };
    const std::vector<Case> cases = {
        {"OneLevel", {{L"v2.0.50727", L"2.0.50727.4927"}, {L"v3.5", L"3.5.30729.4926"}}, L"3.5.30729.4926"},
        {"SecondLevel", {{L"v4\\Client", L"4.0.0"}, {L"v4\\Full", L"4.8.09032"}}, L"4.8.09032"},
        {"HigherParentHidesItsChildren", {{L"v4", L"4.0"}, {L"v4\\Full", L"4.8"}}, L"4.0"},
        {"ThirdLevelIgnored", {{L"v4\\Full\\Extra", L"9.9"}}, L"0.0.0.0"},
        {"NumbersNotText", {{L"v4.10", L"4.10"}, {L"v4.9", L"4.9"}}, L"4.10"},
        {"TooLongSkipped", {{L"v9", std::wstring(300, L'9')}, {L"v1", L"1.1"}}, L"1.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        utiltest::DeleteKeyTree(HKEY_LOCAL_MACHINE, 0, kNdp);
        ASSERT_TRUE(qztest::CreateKey(HKEY_LOCAL_MACHINE, 0, kNdp));
        for (const Entry& entry : c.entries) {
            ASSERT_TRUE(qztest::WriteString(HKEY_LOCAL_MACHINE, 0, kNdp + L"\\" + entry.key, L"Version",
                                            entry.version));
        }
        EXPECT_EQ(checker.GetDotNetFrameworkVersion(), c.expected);
    }
}

TEST(EnvCheckerDotNet, SharedHostVersionOrNothing)
{
    KeyTreeGuard dotnet(HKEY_LOCAL_MACHINE, 0, L"SOFTWARE\\dotnet", false);
    if (dotnet.existedBefore()) {
        GTEST_SKIP() << "the prefix has a .NET setup key of its own";
    }
    EnvChecker checker;
    EXPECT_EQ(checker.GetDotNetSharedHostVersion(), L"");
    ASSERT_TRUE(qztest::CreateKey(HKEY_LOCAL_MACHINE, 0, kSharedHost));
    EXPECT_EQ(checker.GetDotNetSharedHostVersion(), L"");
    ASSERT_TRUE(qztest::WriteString(HKEY_LOCAL_MACHINE, 0, kSharedHost, L"Version", L"8.0.11"));
    EXPECT_EQ(checker.GetDotNetSharedHostVersion(), L"8.0.11");
    ASSERT_TRUE(qztest::WriteString(HKEY_LOCAL_MACHINE, 0, kSharedHost, L"Version", std::wstring(300, L'8')));
    EXPECT_EQ(checker.GetDotNetSharedHostVersion(), L"");
}

// ---------------------------------------------------------------- architecture and WOW64

TEST(EnvCheckerArchitecture, NativeArchitectureThroughTheGivenWrapper)
{
    EnvChecker real;
    EXPECT_TRUE(real.IsNative64Bit(nullptr)) << "a 64-bit Wine";
    EXPECT_FALSE(real.IsArm64(nullptr));
    OrvSecurityTokenApiWrapper platform;
    EXPECT_TRUE(real.IsNative64Bit(&platform));

    struct Case
    {
        WORD architecture;
        bool native64;
        bool arm64;
    };
    const std::vector<Case> cases = {
        {PROCESSOR_ARCHITECTURE_AMD64, true, false}, {PROCESSOR_ARCHITECTURE_IA64, true, false},
        {PROCESSOR_ARCHITECTURE_ARM64, false, true}, {PROCESSOR_ARCHITECTURE_INTEL, false, false},
        {PROCESSOR_ARCHITECTURE_ARM, false, false},
    };
    RegUtil regUtil;
    auto* own = new ScriptedTokenApi;
    EnvChecker checker(own, &regUtil);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.architecture);
        ScriptedTokenApi given;
        given.procAddressNull = true; // as on a system without GetNativeSystemInfo
        given.architecture = c.architecture;
        EXPECT_EQ(checker.IsNative64Bit(&given), c.native64);
        EXPECT_EQ(checker.IsArm64(&given), c.arm64);
        EXPECT_EQ(given.calls, (std::vector<std::string>{"GetProcAddress GetNativeSystemInfo", "GetSystemInfo",
                                                         "GetProcAddress GetNativeSystemInfo", "GetSystemInfo"}));
    }
    EXPECT_TRUE(own->calls.empty()) << "the checker's own wrapper is not asked";
}

TEST(EnvCheckerArchitecture, Wow64IsAskedOnceAndAnswersFalseHere)
{
    EnvChecker checker;
    for (int i = 0; i < 3; ++i) {
        DWORD lastError = 0xBAD;
        EXPECT_FALSE(checker.IsWow64(&lastError));
        EXPECT_EQ(lastError, 0u);
    }
    EXPECT_FALSE(checker.IsWow64(nullptr));
}

TEST(EnvCheckerArchitecture, RedirectionRevertWithoutDisableDoesNothing)
{
    EnvChecker checker;
    checker.RevertFsRedirection();
    checker.DisableFsRedirection();
    checker.RevertFsRedirection();
    checker.RevertFsRedirection();
    // The thread still sees the system folder as before.
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    EXPECT_NE(GetFileAttributesW((std::wstring(system) + L"\\kernel32.dll").c_str()), INVALID_FILE_ATTRIBUTES);
}

// ---------------------------------------------------------------- user hives

bool EnablePrivilege(HANDLE token, const wchar_t* name)
{
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid)) {
        return false;
    }
    return AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) && GetLastError() == ERROR_SUCCESS;
}

TEST(EnvCheckerHives, LoadAndUnloadAUserHiveFile)
{
    EnvChecker checker;
    qztest::ScratchFolder folder;
    EXPECT_NE(checker.LoadUserHive(L"QzTestsHive", folder.file(L"absent.hiv").c_str()), ERROR_SUCCESS);
    EXPECT_NE(checker.UnloadUserHive(L"QzTestsNotLoaded"), ERROR_SUCCESS);

    Scoped::Token process;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, process.put()));
    if (!EnablePrivilege(process.get(), SE_BACKUP_NAME) || !EnablePrivilege(process.get(), SE_RESTORE_NAME)) {
        GTEST_SKIP() << "no backup and restore privileges here";
    }
    const std::wstring source = L"Software\\QzTests\\UtilityHiveSource";
    KeyTreeGuard sourceGuard(HKEY_CURRENT_USER, 0, source, true);
    ASSERT_TRUE(qztest::WriteDword(HKEY_CURRENT_USER, 0, source, L"marker", 0x5151));
    const std::wstring file = folder.file(L"user.hiv");
    {
        Scoped::RegKey key;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, source.c_str(), 0, KEY_READ, key.put()), ERROR_SUCCESS);
        if (RegSaveKeyW(key.get(), file.c_str(), nullptr) != ERROR_SUCCESS) {
            GTEST_SKIP() << "keys cannot be saved to a hive file here";
        }
    }
    ASSERT_EQ(checker.LoadUserHive(L"QzTestsHive", file.c_str()), ERROR_SUCCESS);
    RegUtil regUtil;
    DWORD marker = 0;
    EXPECT_EQ(regUtil.ReadDword(HKEY_USERS, L"QzTestsHive", L"marker", &marker, 0, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(marker, 0x5151u);
    EXPECT_EQ(checker.UnloadUserHive(L"QzTestsHive"), ERROR_SUCCESS);
    EXPECT_FALSE(regUtil.KeyExists(HKEY_USERS, L"QzTestsHive", KEY_READ));
}

} // namespace
