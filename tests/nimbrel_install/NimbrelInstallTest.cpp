// Install data of the Nimbrel application helper over real keys of the test
// prefix: the package view and its machine-then-user reads, the 32-bit view
// fallback, packaged, store and per-machine installs, the package type, the
// installed products and the uninstaller's folder.
#include "QWMHelper.h"

#include "NimbrelTestKeys.h"
#include "RegistryEdits.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using utiltest::kNativeView;
using utiltest::kWow64View;

using nimbreltest::kUninstall;
using nimbreltest::kStillwakeUninstall;
using nimbreltest::kKuaClient;
using nimbreltest::kInstall;
using nimbreltest::kOrvanta;
const std::wstring kStillwake = L"Software\\Orvanta\\OrvantaStillwake";
const std::wstring kCrashpad = L"Software\\Orvanta\\Tessel\\Modules\\CrashReporting\\crashpad_handler.exe";
const std::wstring kSentry = L"Software\\Orvanta\\Tessel\\Modules\\CrashReporting\\Sentry.dll";

using nimbreltest::HKLM;
using nimbreltest::HKCU;

// Every value these operations read starts out absent, in every view; a test
// sets what it needs.
class NimbrelInstall : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const auto& [key, name] : std::vector<std::pair<std::wstring, std::wstring>>{
                 {kInstall, L"QwmPackageType"},
                 {kKuaClient, L"InstallFolder"},
                 {kKuaClient, L"is_admin"},
                 {kStillwake, L"OrvantaStillwakeInstallPath"},
                 {kCrashpad, L"X64"},
                 {kSentry, L"X64"},
                 {kOrvanta, L"IsSWKInstalled"},
                 {kOrvanta, L"IsQWMInstalled"},
                 {kUninstall, L"ApplicationType"},
                 {kUninstall, L"InstallType"},
                 {kUninstall, L"UninstallString"},
                 {kStillwakeUninstall, L"ApplicationType"},
                 {kStillwakeUninstall, L"InstallType"},
                 {kStillwakeUninstall, L"UninstallString"},
             }) {
            base.RemoveEverywhere(key, name);
        }
    }

    utiltest::RegistryEdits base;
};

// Values of one case, put back when the case ends.
using CaseEdits = utiltest::RegistryEdits;

TEST_F(NimbrelInstall, MachineThenUserReadsInThePackageView)
{
    struct Case
    {
        const char* name;
        const wchar_t* machine32; // null: absent
        const wchar_t* machineNative;
        const wchar_t* user;
        const wchar_t* packageType; // HKLM native "QwmPackageType", null: absent
        std::wstring expected;
    };
    const std::wstring longText(600, L'm');
    const Case cases[] = {
        {"machine wins", L"C:\\M\\", nullptr, L"C:\\U\\", nullptr, L"C:\\M\\"},
        {"user when the machine lacks it", nullptr, nullptr, L"C:\\U\\", nullptr, L"C:\\U\\"},
        {"an empty machine value is the answer", L"", nullptr, L"C:\\U\\", nullptr, L""},
        {"neither", nullptr, nullptr, nullptr, nullptr, L""},
        {"the native machine view is not the package view", nullptr, L"C:\\N\\", L"C:\\U\\", nullptr, L"C:\\U\\"},
        {"an x64 package reads the native view", L"C:\\M\\", L"C:\\N\\", L"C:\\U\\", L"x64", L"C:\\N\\"},
        {"an ARM64 package reads the native view", nullptr, L"C:\\N\\", nullptr, L"ARM64", L"C:\\N\\"},
        {"another package type keeps the 32-bit view", L"C:\\M\\", L"C:\\N\\", nullptr, L"X64", L"C:\\M\\"},
        {"a machine value too long for the read falls back", longText.c_str(), nullptr, L"C:\\U\\", nullptr,
         L"C:\\U\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaseEdits edits;
        if (c.machine32 != nullptr) {
            ASSERT_TRUE(edits.SetString(HKLM, kWow64View, kKuaClient, L"InstallFolder", c.machine32));
        }
        if (c.machineNative != nullptr) {
            ASSERT_TRUE(edits.SetString(HKLM, kNativeView, kKuaClient, L"InstallFolder", c.machineNative));
        }
        if (c.user != nullptr) {
            ASSERT_TRUE(edits.SetString(HKCU, 0, kKuaClient, L"InstallFolder", c.user));
        }
        if (c.packageType != nullptr) {
            ASSERT_TRUE(edits.SetString(HKLM, kNativeView, kInstall, L"QwmPackageType", c.packageType));
        }
        QWMHelper helper;
        EXPECT_EQ(helper.ReadStringHklmThenHkcu(kKuaClient, L"InstallFolder"), c.expected);
        EXPECT_EQ(helper.GetInstallFolder(), c.expected);
        EXPECT_FALSE(helper.UsedWow6432View());
    }
}

TEST_F(NimbrelInstall, EachInstallValueComesFromItsKey)
{
    struct Case
    {
        const char* name;
        std::wstring key;
        const wchar_t* value;
        std::wstring (QWMHelper::*read)();
    };
    const Case cases[] = {
        {"install folder", kKuaClient, L"InstallFolder", &QWMHelper::GetInstallFolder},
        {"Stillwake install path", kStillwake, L"OrvantaStillwakeInstallPath", &QWMHelper::GetStillwakeInstallPath},
        {"crash-report handler", kCrashpad, L"X64", &QWMHelper::GetCrashpadHandlerPath},
        {"crash-report library", kSentry, L"X64", &QWMHelper::GetSentryDllPath},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWMHelper helper;
        EXPECT_EQ((helper.*c.read)(), L"");
        CaseEdits edits;
        ASSERT_TRUE(edits.SetString(HKCU, 0, c.key, c.value, L"from the user"));
        EXPECT_EQ((helper.*c.read)(), L"from the user");
        ASSERT_TRUE(edits.SetString(HKLM, kWow64View, c.key, c.value, L"from the machine"));
        EXPECT_EQ((helper.*c.read)(), L"from the machine");
    }
}

TEST_F(NimbrelInstall, ValueOnlyInThe32BitViewSetsTheFlagForGood)
{
    const std::wstring key = L"Software\\QzTests\\NimbrelInstall";
    CaseEdits edits;
    ASSERT_TRUE(edits.SetString(HKLM, kWow64View, key, L"only32", L"thirty-two"));
    ASSERT_TRUE(edits.SetString(HKLM, kNativeView, key, L"native", L"sixty-four"));

    QWMHelper helper;
    wchar_t data[64] = {};
    DWORD size = sizeof data;
    EXPECT_EQ(helper.RegGetValueWithWow6432Fallback(HKLM, key.c_str(), L"native", RRF_RT_REG_SZ, nullptr, data, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(data, L"sixty-four");
    EXPECT_FALSE(helper.UsedWow6432View());

    size = sizeof data;
    EXPECT_EQ(helper.RegGetValueWithWow6432Fallback(HKLM, key.c_str(), L"missing", RRF_RT_REG_SZ, nullptr, data, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(helper.UsedWow6432View());

    size = sizeof data;
    DWORD type = 0;
    EXPECT_EQ(helper.RegGetValueWithWow6432Fallback(HKLM, key.c_str(), L"only32", RRF_RT_REG_SZ, &type, data, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(data, L"thirty-two");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_TRUE(helper.UsedWow6432View());

    // Later reads, found or not, leave it set; another object starts clear.
    size = sizeof data;
    helper.RegGetValueWithWow6432Fallback(HKLM, key.c_str(), L"native", RRF_RT_REG_SZ, nullptr, data, &size);
    size = sizeof data;
    helper.RegGetValueWithWow6432Fallback(HKLM, key.c_str(), L"missing", RRF_RT_REG_SZ, nullptr, data, &size);
    EXPECT_TRUE(helper.UsedWow6432View());
    EXPECT_FALSE(QWMHelper().UsedWow6432View());
}

TEST_F(NimbrelInstall, RetryIn32BitViewIsGivenTheCallersBufferSize)
{
    // The native value is too large, so the first read reports the size it
    // would need; the 32-bit value is smaller than that but larger than the
    // buffer, and must not be written past the buffer's end.
    const std::wstring key = L"Software\\QzTests\\NimbrelInstall";
    CaseEdits edits;
    ASSERT_TRUE(edits.SetString(HKLM, kNativeView, key, L"v", std::wstring(100, L'n')));
    ASSERT_TRUE(edits.SetString(HKLM, kWow64View, key, L"v", std::wstring(30, L'w')));

    struct Guarded
    {
        wchar_t data[10];
        wchar_t canary[64];
    } buffer;
    wmemset(buffer.data, L'.', 10);
    wmemset(buffer.canary, L'#', 64);
    DWORD size = sizeof buffer.data;
    QWMHelper helper;
    EXPECT_EQ(helper.RegGetValueWithWow6432Fallback(HKLM, key.c_str(), L"v", RRF_RT_REG_SZ, nullptr, buffer.data, &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(std::wstring(buffer.canary, 64), std::wstring(64, L'#'));
    EXPECT_FALSE(helper.UsedWow6432View());
}

TEST_F(NimbrelInstall, VendorProgramFilesFolder)
{
    wchar_t programFiles[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE));
    wchar_t dst[MAX_PATH];
    wmemset(dst, L'x', MAX_PATH);
    QWMHelper helper;
    EXPECT_EQ(helper.GetVendorProgramFilesFolder(dst), 0);
    EXPECT_EQ(std::wstring(dst), std::wstring(programFiles) + L"\\Orvanta");
    EXPECT_EQ(helper.GetVendorProgramFilesFolder(nullptr), EINVAL);
}

TEST_F(NimbrelInstall, PackagedInstallIsApplicationTypeInEitherHive)
{
    struct Case
    {
        const char* name;
        HKEY root;
        REGSAM view;
        std::wstring key;
        DWORD type;
        std::vector<BYTE> data;
        bool stillwake;
        bool expected;
    };
    const std::vector<BYTE> text = {'W', 0, '3', 0, '2', 0, 0, 0};
    const std::vector<BYTE> one = {1, 0, 0, 0};
    const Case cases[] = {
        {"machine, text", HKLM, kNativeView, kUninstall, REG_SZ, text, false, true},
        {"user only", HKCU, 0, kUninstall, REG_SZ, text, false, true},
        {"a DWORD counts too", HKLM, kNativeView, kUninstall, REG_DWORD, one, false, true},
        {"an empty value counts", HKCU, 0, kUninstall, REG_BINARY, {}, false, true},
        {"1024 bytes fit", HKLM, kNativeView, kUninstall, REG_BINARY, std::vector<BYTE>(1024, 7), false, true},
        {"1025 bytes do not", HKLM, kNativeView, kUninstall, REG_BINARY, std::vector<BYTE>(1025, 7), false, false},
        {"the machine's 32-bit view is not read", HKLM, kWow64View, kUninstall, REG_SZ, text, false, false},
        {"Stillwake key without Stillwake mode", HKLM, kNativeView, kStillwakeUninstall, REG_SZ, text, false, false},
        {"Stillwake key in Stillwake mode", HKCU, 0, kStillwakeUninstall, REG_SZ, text, true, true},
        {"Nimbrel key in Stillwake mode", HKLM, kNativeView, kUninstall, REG_SZ, text, true, false},
    };
    {
        QWMHelper helper;
        EXPECT_FALSE(helper.IsPackagedInstall());
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaseEdits edits;
        ASSERT_TRUE(edits.Set(c.root, c.view, c.key, L"ApplicationType", c.type, c.data.data(),
                              static_cast<DWORD>(c.data.size())));
        QWMHelper helper;
        if (c.stillwake) {
            helper.SetStillwakeMode();
        }
        EXPECT_EQ(helper.IsPackagedInstall(), c.expected);
    }
}

TEST_F(NimbrelInstall, UninstallKeyFollowsStillwakeMode)
{
    QWMHelper helper;
    EXPECT_EQ(std::wstring(helper.GetUninstallKeyPath()), kUninstall);
    helper.SetStillwakeMode();
    EXPECT_EQ(std::wstring(helper.GetUninstallKeyPath()), kStillwakeUninstall);
    helper.SetStillwakeMode();
    EXPECT_EQ(std::wstring(helper.GetUninstallKeyPath()), kStillwakeUninstall);
    EXPECT_EQ(std::wstring(QWMHelper().GetUninstallKeyPath()), kUninstall);
}

TEST_F(NimbrelInstall, StoreInstallIsInstallTypeStoreWin32)
{
    struct Case
    {
        const char* name;
        const wchar_t* machine;
        const wchar_t* user;
        bool expected;
    };
    const Case cases[] = {
        {"machine, blanks around, mixed case", L"  StoreWin32\t", nullptr, true},
        {"user, lower case", nullptr, L"storewin32", true},
        {"machine other, user upper case", L"Win32", L"STOREWIN32", true},
        {"longer text", L"StoreWin32x", nullptr, false},
        {"inner blank", L"Store Win32", nullptr, false},
        {"neither", nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaseEdits edits;
        if (c.machine != nullptr) {
            ASSERT_TRUE(edits.SetString(HKLM, kNativeView, kUninstall, L"InstallType", c.machine));
        }
        if (c.user != nullptr) {
            ASSERT_TRUE(edits.SetString(HKCU, 0, kUninstall, L"InstallType", c.user));
        }
        QWMHelper helper;
        EXPECT_EQ(helper.IsStoreInstall(), c.expected);
    }
    // Stillwake mode reads the Stillwake key only.
    CaseEdits edits;
    ASSERT_TRUE(edits.SetString(HKCU, 0, kStillwakeUninstall, L"InstallType", L"StoreWin32"));
    QWMHelper helper;
    EXPECT_FALSE(helper.IsStoreInstall());
    helper.SetStillwakeMode();
    EXPECT_TRUE(helper.IsStoreInstall());
}

TEST_F(NimbrelInstall, PerMachineInstallAndPackageType)
{
    struct Case
    {
        const char* name;
        REGSAM view; // 0: no is_admin
        DWORD type;
        std::vector<BYTE> data;
        bool perMachine;
    };
    const Case cases[] = {
        {"none", 0, REG_DWORD, {}, false},
        {"native view, 1", kNativeView, REG_DWORD, {1, 0, 0, 0}, true},
        {"32-bit view, 1", kWow64View, REG_DWORD, {1, 0, 0, 0}, true},
        {"native 0", kNativeView, REG_DWORD, {0, 0, 0, 0}, false},
        {"one byte counts", kNativeView, REG_BINARY, {2}, true},
        {"a QWORD is not read", kNativeView, REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaseEdits edits;
        if (c.view != 0) {
            ASSERT_TRUE(edits.Set(HKLM, c.view, kKuaClient, L"is_admin", c.type, c.data.data(),
                                  static_cast<DWORD>(c.data.size())));
        }
        ASSERT_TRUE(edits.SetString(HKLM, kNativeView, kInstall, L"QwmPackageType", L"x86"));
        ASSERT_TRUE(edits.SetString(HKCU, 0, kInstall, L"QwmPackageType", L"ARM64"));
        QWMHelper helper;
        EXPECT_EQ(helper.IsPerMachineInstall(), c.perMachine);
        EXPECT_EQ(helper.GetPackageType(), c.perMachine ? "x86" : "ARM64");
    }
    // The native machine value 0 does not hide a 32-bit 1.
    CaseEdits edits;
    ASSERT_TRUE(edits.SetDword(HKLM, kNativeView, kKuaClient, L"is_admin", 0));
    ASSERT_TRUE(edits.SetDword(HKLM, kWow64View, kKuaClient, L"is_admin", 1));
    ASSERT_TRUE(edits.SetString(HKLM, kNativeView, kInstall, L"QwmPackageType", L"x64 \u00e9"));
    QWMHelper helper;
    EXPECT_TRUE(helper.IsPerMachineInstall());
    EXPECT_EQ(helper.GetPackageType(), "x64 \xc3\xa9");
}

TEST_F(NimbrelInstall, PackageTypeOfAnUnreadInstallIsEmpty)
{
    QWMHelper helper;
    EXPECT_EQ(helper.GetPackageType(), "");
}

TEST_F(NimbrelInstall, InstalledProducts)
{
    struct Case
    {
        const char* name;
        const wchar_t* machineSwk;
        const wchar_t* userSwk;
        const wchar_t* machineQwm;
        const wchar_t* userQwm;
        int expected;
    };
    const Case cases[] = {
        {"none", nullptr, nullptr, nullptr, nullptr, 0},
        {"Stillwake in capitals, Nimbrel missing", L"TRUE", nullptr, nullptr, nullptr, 1},
        {"Nimbrel from the user", nullptr, nullptr, nullptr, L"true", 2},
        {"both", L"True", nullptr, L"tRUE", nullptr, 3},
        {"not true", L"yes", nullptr, L"1", nullptr, 0},
        {"a machine false is not overridden by the user", L"false", L"true", nullptr, nullptr, 0},
        {"user when the machine lacks it", nullptr, L"TRUE", nullptr, L"true", 3},
        {"blanks count", L" true", nullptr, nullptr, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaseEdits edits;
        const auto put = [&](HKEY root, REGSAM view, const wchar_t* name, const wchar_t* text) {
            if (text != nullptr) {
                ASSERT_TRUE(edits.SetString(root, view, kOrvanta, name, text));
            }
        };
        put(HKLM, kNativeView, L"IsSWKInstalled", c.machineSwk);
        put(HKCU, 0, L"IsSWKInstalled", c.userSwk);
        put(HKLM, kNativeView, L"IsQWMInstalled", c.machineQwm);
        put(HKCU, 0, L"IsQWMInstalled", c.userQwm);
        QWMHelper helper;
        EXPECT_EQ(helper.GetInstalledProducts(), c.expected);
    }
}

TEST_F(NimbrelInstall, UninstallerFolderName)
{
    struct Case
    {
        const char* name;
        std::wstring value;
        std::wstring expected;
    };
    const Case cases[] = {
        {"path with an argument", L"\"C:\\Apps\\Tools\\Remover\\remove.exe\" /silent", L"Remover"},
        {"path alone", L"\"C:\\A\\B\\u.exe\"", L"B"},
        {"an argument holding a quoted path", L"\"C:\\A\\B\\u.exe\" /log \"C:\\logs\\x.txt\"", L"B"},
        {"not quoted", L"C:\\A\\B\\u.exe", L"B"},
        {"opening quote only", L"\"C:\\A\\B\\u.exe", L"B"},
        {"uninstaller in a drive's root", L"\"C:\\u.exe\"", L"C:"},
        {"no folder at all", L"\"u.exe\"", L"u.exe"},
        {"empty", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaseEdits edits;
        ASSERT_TRUE(edits.SetString(HKLM, kNativeView, kUninstall, L"UninstallString", c.value));
        QWMHelper helper;
        wchar_t dst[64];
        wmemset(dst, L'x', 64);
        EXPECT_TRUE(helper.GetUninstallerFolderName(false, dst, 64));
        EXPECT_EQ(std::wstring(dst), c.expected);
        EXPECT_FALSE(helper.UsedWow6432View());
    }
}

TEST_F(NimbrelInstall, UninstallerFolderNameHiveViewAndBuffer)
{
    const std::wstring value = L"\"C:\\A\\Remover\\u.exe\" /x";
    QWMHelper helper;
    wchar_t dst[16];

    // Missing in both views: false, dst untouched.
    wmemset(dst, L'x', 16);
    EXPECT_FALSE(helper.GetUninstallerFolderName(false, dst, 16));
    EXPECT_FALSE(helper.GetUninstallerFolderName(true, dst, 16));
    EXPECT_EQ(dst[0], L'x');

    CaseEdits edits;
    ASSERT_TRUE(edits.SetString(HKCU, 0, kUninstall, L"UninstallString", value));
    EXPECT_FALSE(helper.GetUninstallerFolderName(false, dst, 16));
    EXPECT_TRUE(helper.GetUninstallerFolderName(true, dst, 16));
    EXPECT_STREQ(dst, L"Remover");
    EXPECT_FALSE(helper.UsedWow6432View());

    // Only in the machine's 32-bit view.
    ASSERT_TRUE(edits.SetString(HKLM, kWow64View, kUninstall, L"UninstallString", value));
    wmemset(dst, L'x', 16);
    EXPECT_TRUE(helper.GetUninstallerFolderName(false, dst, 16));
    EXPECT_STREQ(dst, L"Remover");
    EXPECT_TRUE(helper.UsedWow6432View());

    // Read, but nothing written: null dst, size below 1.
    wmemset(dst, L'x', 16);
    EXPECT_TRUE(helper.GetUninstallerFolderName(false, nullptr, 16));
    EXPECT_TRUE(helper.GetUninstallerFolderName(false, dst, 0));
    EXPECT_TRUE(helper.GetUninstallerFolderName(false, dst, -5));
    EXPECT_EQ(dst[0], L'x');

    // The name and its terminator need 8 units: 7 leave "", and nothing past them.
    EXPECT_TRUE(helper.GetUninstallerFolderName(false, dst, 8));
    EXPECT_STREQ(dst, L"Remover");
    wmemset(dst, L'x', 16);
    EXPECT_TRUE(helper.GetUninstallerFolderName(false, dst, 7));
    EXPECT_EQ(dst[0], L'\0');
    EXPECT_EQ(dst[7], L'x');

    // Stillwake mode reads its own key.
    helper.SetStillwakeMode();
    EXPECT_FALSE(helper.GetUninstallerFolderName(false, dst, 16));
    ASSERT_TRUE(edits.SetString(HKLM, kNativeView, kStillwakeUninstall, L"UninstallString", L"\"C:\\S\\W\\u.exe\""));
    EXPECT_TRUE(helper.GetUninstallerFolderName(false, dst, 16));
    EXPECT_STREQ(dst, L"W");
}

TEST_F(NimbrelInstall, UninstallStringThatCannotBeReadAsText)
{
    struct Case
    {
        const char* name;
        DWORD type;
        std::wstring text;
    };
    const Case cases[] = {
        {"260 characters do not fit the buffer", REG_SZ, L"\"C:\\A\\B\\" + std::wstring(251, L'u') + L"\""},
        {"a DWORD", REG_DWORD, L"ab"},
        {"several texts", REG_MULTI_SZ, std::wstring(L"\"C:\\A\\B\\u.exe\"\0", 15)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CaseEdits edits;
        ASSERT_TRUE(edits.SetString(HKLM, kNativeView, kUninstall, L"UninstallString", c.text, c.type));
        ASSERT_TRUE(edits.SetString(HKLM, kWow64View, kUninstall, L"UninstallString", c.text, c.type));
        QWMHelper helper;
        wchar_t dst[300];
        wmemset(dst, L'x', 300);
        EXPECT_FALSE(helper.GetUninstallerFolderName(false, dst, 300));
        EXPECT_EQ(dst[0], L'x');
        EXPECT_FALSE(helper.UsedWow6432View());
    }
    // 259 characters still do.
    CaseEdits edits;
    ASSERT_TRUE(edits.SetString(HKLM, kNativeView, kUninstall, L"UninstallString",
                                L"\"C:\\A\\B\\" + std::wstring(250, L'u') + L"\""));
    QWMHelper helper;
    wchar_t dst[8];
    EXPECT_TRUE(helper.GetUninstallerFolderName(false, dst, 8));
    EXPECT_STREQ(dst, L"B");
}

} // namespace
