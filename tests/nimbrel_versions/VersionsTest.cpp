// Versions and build information of the Nimbrel application helper over real
// keys and files of the test prefix.
#include "QWMHelper.h"

#include "NimbrelTestKeys.h"
#include "RegistryEdits.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using utiltest::kNativeView;
using utiltest::kWow64View;

using nimbreltest::kUninstall;
using nimbreltest::kStillwakeUninstall;
using nimbreltest::kOrvanta;
using nimbreltest::kKuaClient;

using nimbreltest::HKLM;
using nimbreltest::HKCU;

class NimbrelVersions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        base.RemoveEverywhere(L"SOFTWARE\\Orvanta\\Install", L"QwmPackageType");
        base.RemoveEverywhere(kKuaClient, L"InstallFolder");
        for (const std::wstring& key : {kUninstall, kStillwakeUninstall}) {
            base.RemoveEverywhere(key, L"ApplicationType");
            base.RemoveEverywhere(key, L"DisplayVersion");
        }
        for (const wchar_t* name : {L"SWKVersion", L"MinSupportedQWMVersion", L"MaxSupportedQWMVersion"}) {
            base.RemoveEverywhere(kOrvanta, name);
        }
    }

    utiltest::RegistryEdits base;
};

using CaseEdits = utiltest::RegistryEdits;

TEST_F(NimbrelVersions, DisplayVersionMachineInThePackageViewThenUser)
{
    struct Case
    {
        const char* name;
        const wchar_t* machine32;
        const wchar_t* machineNative;
        const wchar_t* user;
        const wchar_t* packageType;
        std::wstring expected;
    };
    const Case cases[] = {
        {"machine", L"24.3", nullptr, L"23.1", nullptr, L"24.3"},
        {"empty machine value: the user's", L"", nullptr, L"23.1", nullptr, L"23.1"},
        {"user only", nullptr, nullptr, L"23.1", nullptr, L"23.1"},
        {"native machine view without an x64 package", nullptr, L"25.0", nullptr, nullptr, L""},
        {"native machine view of an x64 package", L"24.3", L"25.0", nullptr, L"x64", L"25.0"},
        {"neither", nullptr, nullptr, nullptr, nullptr, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaseEdits edits;
        if (c.machine32 != nullptr) {
            ASSERT_TRUE(edits.SetString(HKLM, kWow64View, kUninstall, L"DisplayVersion", c.machine32));
        }
        if (c.machineNative != nullptr) {
            ASSERT_TRUE(edits.SetString(HKLM, kNativeView, kUninstall, L"DisplayVersion", c.machineNative));
        }
        if (c.user != nullptr) {
            ASSERT_TRUE(edits.SetString(HKCU, 0, kUninstall, L"DisplayVersion", c.user));
        }
        if (c.packageType != nullptr) {
            ASSERT_TRUE(edits.SetString(HKLM, kNativeView, L"SOFTWARE\\Orvanta\\Install", L"QwmPackageType",
                                        c.packageType));
        }
        QWMHelper helper;
        EXPECT_EQ(helper.GetDisplayVersion(), c.expected);
        // Stillwake mode does not change which key is read.
        helper.SetStillwakeMode();
        EXPECT_EQ(helper.GetDisplayVersion(), c.expected);
    }
}

TEST_F(NimbrelVersions, AppVersionOfAnInstallThatIsNotPackaged)
{
    ASSERT_TRUE(base.SetString(HKLM, kWow64View, kUninstall, L"DisplayVersion", L"24.3.1.7"));
    ASSERT_TRUE(base.SetString(HKLM, kWow64View, kStillwakeUninstall, L"DisplayVersion", L"1.0"));
    QWMHelper helper;

    wchar_t dst[32];
    helper.GetAppVersion(dst, 32);
    EXPECT_STREQ(dst, L"24.3.1.7");

    // Cut to the buffer: three characters and the terminator, nothing past them.
    wmemset(dst, L'x', 32);
    helper.GetAppVersion(dst, 4);
    EXPECT_STREQ(dst, L"24.");
    EXPECT_EQ(dst[4], L'x');
    helper.GetAppVersion(dst, 1);
    EXPECT_STREQ(dst, L"");

    // Nothing at all for a null buffer or a size that is not positive.
    wmemset(dst, L'x', 32);
    helper.GetAppVersion(dst, 0);
    helper.GetAppVersion(dst, -1);
    helper.GetAppVersion(nullptr, 32);
    EXPECT_EQ(dst[0], L'x');

    // Stillwake mode asks the Stillwake key whether the install is packaged,
    // but the version is still the Nimbrel key's.
    helper.SetStillwakeMode();
    helper.GetAppVersion(dst, 32);
    EXPECT_STREQ(dst, L"24.3.1.7");
}

TEST_F(NimbrelVersions, AppVersionOfAPackagedInstallOutsideAPackageIsEmpty)
{
    ASSERT_TRUE(base.SetString(HKLM, kWow64View, kUninstall, L"DisplayVersion", L"24.3.1.7"));
    ASSERT_TRUE(base.SetString(HKLM, kNativeView, kUninstall, L"ApplicationType", L"Win32"));
    wchar_t dst[32];
    wmemset(dst, L'x', 32);
    QWMHelper().GetAppVersion(dst, 32);
    EXPECT_STREQ(dst, L"");
}

TEST_F(NimbrelVersions, StillwakeVersionInfo)
{
    struct Values
    {
        const wchar_t* swk;
        const wchar_t* min;
        const wchar_t* max;
    };
    struct Case
    {
        const char* name;
        Values machine;
        Values user;
        std::vector<std::wstring> expected;
    };
    const Case cases[] = {
        {"machine complete", {L"3.1", L"24.1", L"25.9"}, {L"9", L"9", L"9"}, {L"3.1", L"24.1", L"25.9"}},
        {"user complete, machine only the first", {L"3.0", nullptr, nullptr}, {L"3.1", L"24.1", L"25.9"},
         {L"3.1", L"24.1", L"25.9"}},
        {"user stops early: what each read left",
         {L"3.0", L"23.0", nullptr},
         {L"3.1", nullptr, L"25.9"},
         {L"3.1", L"", L""}},
        {"machine stops early, user lacks the first", {L"3.0", nullptr, L"25.0"}, {nullptr, L"24.1", L"25.9"},
         {L"", L"", L""}},
        {"trimmed", {L"  3.1\t", L" 24.1", L"25.9 "}, {nullptr, nullptr, nullptr}, {L"3.1", L"24.1", L"25.9"}},
        {"neither", {nullptr, nullptr, nullptr}, {nullptr, nullptr, nullptr}, {L"", L"", L""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaseEdits edits;
        const auto put = [&](HKEY root, REGSAM view, const Values& v) {
            const wchar_t* names[] = {L"SWKVersion", L"MinSupportedQWMVersion", L"MaxSupportedQWMVersion"};
            const wchar_t* texts[] = {v.swk, v.min, v.max};
            for (int i = 0; i < 3; ++i) {
                if (texts[i] != nullptr) {
                    ASSERT_TRUE(edits.SetString(root, view, kOrvanta, names[i], texts[i]));
                }
            }
        };
        put(HKLM, kNativeView, c.machine);
        put(HKCU, 0, c.user);
        const StillwakeVersionInfo info = QWMHelper().GetStillwakeVersionInfo();
        EXPECT_EQ((std::vector<std::wstring>{info.stillwakeVersion, info.minSupportedQwmVersion,
                                             info.maxSupportedQwmVersion}),
                  c.expected);
    }
}

TEST_F(NimbrelVersions, BuildInformationAndDevelopmentBuilds)
{
    qztest::ScratchFolder install;
    const std::wstring tessel = install.makeFolder(L"Tessel");
    ASSERT_TRUE(base.SetString(HKLM, kWow64View, kKuaClient, L"InstallFolder", install.path() + L"\\"));
    QWMHelper helper;
    EXPECT_EQ(helper.ReadBuildInformation(), "") << "no file yet";
    EXPECT_FALSE(helper.IsDevelopmentBuild());

    struct Case
    {
        const char* name;
        std::string bytes;
        bool development;
    };
    const Case cases[] = {
        {"feature branch", "Branch: feature/leases\r\nBuild: 1234\r\n", true},
        {"bugfix branch", "refs/heads/bugfix-77", true},
        {"master", "master", true},
        {"Master in capitals", "Branch: Master\r\n", false},
        {"release", "Branch: release/24.3\r\n", false},
        {"after a zero byte", std::string("Branch\0master", 13), true},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(qztest::WriteWholeFile(tessel + L"\\BuildInformation.txt", c.bytes));
        EXPECT_EQ(helper.ReadBuildInformation(), c.bytes);
        EXPECT_EQ(helper.IsDevelopmentBuild(), c.development);
    }
}

TEST_F(NimbrelVersions, BuildInformationIsAppendedToTheInstallFolderAsStored)
{
    qztest::ScratchFolder install;
    install.makeFolder(L"Tessel");
    install.write(L"Tessel\\BuildInformation.txt", "feature");
    // Without its closing backslash the path names a file beside the folder.
    ASSERT_TRUE(base.SetString(HKLM, kWow64View, kKuaClient, L"InstallFolder", install.path()));
    QWMHelper helper;
    EXPECT_EQ(helper.ReadBuildInformation(), "");
    EXPECT_FALSE(helper.IsDevelopmentBuild());
    ASSERT_TRUE(base.SetString(HKCU, 0, kKuaClient, L"InstallFolder", install.path() + L"\\"));
    EXPECT_EQ(helper.ReadBuildInformation(), "") << "the machine value is the answer";
}

// With no install folder the file would be looked for below the host's
// current folder, where anyone may have put one.
TEST_F(NimbrelVersions, NoBuildInformationWithoutAnInstallFolder)
{
    qztest::ScratchFolder current;
    current.makeFolder(L"Tessel");
    current.write(L"Tessel\\BuildInformation.txt", "Branch: feature/planted");
    const qztest::ScopedCurrentFolder inCurrent(current.path());
    ASSERT_TRUE(inCurrent.entered());
    for (const bool emptyValue : {false, true}) {
        SCOPED_TRACE(emptyValue ? "empty value" : "no value");
        CaseEdits edits;
        if (emptyValue) {
            ASSERT_TRUE(edits.SetString(HKLM, kWow64View, kKuaClient, L"InstallFolder", L""));
        }
        QWMHelper helper;
        ASSERT_EQ(helper.GetInstallFolder(), L"");
        EXPECT_EQ(helper.ReadBuildInformation(), "");
        EXPECT_FALSE(helper.IsDevelopmentBuild());
    }
}

TEST(NimbrelArchitecture, AlwaysX64)
{
    EXPECT_EQ(QWMHelper().GetArchitectureName(), "x64");
}

} // namespace
