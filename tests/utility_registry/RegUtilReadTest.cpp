// Construction, typed reads, machine-then-user fallback, the package view and
// the packed GUID form of the registry helper.
#include <windows.h>

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "RegUtil.h"
#include "RegistryTestSupport.h"
#include "TestSupport.h"
#include "UtilityFakes.h"

using OrvantaUtility::AdjustSamForPackageType;
using OrvantaUtility::OrvRegistryUtilApiWrapper;
using OrvantaUtility::RegUtil;
using regtest::DwordBytes;
using regtest::kScratch;
using regtest::TextBytes;
using regtest::Write;
using utiltest::RecordingRegistryApi;

namespace {

const std::wstring kMachineKey = L"SOFTWARE\\QzTests\\UtilityRegistry";
const std::wstring kInstallKey = L"SOFTWARE\\Orvanta\\Install";

// ---------------------------------------------------------------- construction

TEST(RegUtilConstruction, NullWrapperIsRefusedWithItsText)
{
    try {
        RegUtil refused(nullptr);
        FAIL() << "constructed";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Unable to properly construct RegUtil object");
    }
}

TEST(RegUtilConstruction, SharedWrapperIsReleasedOnceAfterTheLastCopy)
{
    int destroyed = 0;
    auto* recording = new RecordingRegistryApi(&destroyed);
    {
        auto original = std::make_unique<RegUtil>(recording);
        RegUtil copy(*original);
        RegUtil copyOfCopy(copy);
        original.reset();
        EXPECT_EQ(destroyed, 0);

        std::wstring out;
        copyOfCopy.ReadString(HKEY_CURRENT_USER, kScratch, L"none", &out, L"d", KEY_READ, REG_SZ);
        EXPECT_FALSE(recording->calls.empty()) << "the copy uses the original's wrapper";
    }
    EXPECT_EQ(destroyed, 1);
}

TEST(RegUtilConstruction, PlatformWrapperRefusesToCloseANullKey)
{
    OrvRegistryUtilApiWrapper wrapper;
    EXPECT_EQ(wrapper.RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
}

// ---------------------------------------------------------------- ReadString

struct StringCase
{
    const char* name;
    bool present;
    DWORD type;
    std::vector<BYTE> data;
    LSTATUS status;
    std::wstring expected;
};

std::wstring Repeat(wchar_t c, std::size_t n)
{
    return std::wstring(n, c);
}

class RegUtilReadTest : public regtest::ScratchKeysTest
{
};

TEST_F(RegUtilReadTest, ReadStringTakesAnyTypeThatFitsAndKeepsTheDefaultOtherwise)
{
    const std::wstring nul(L"ab\0cd", 5);
    const std::vector<StringCase> cases = {
        {"Text", true, REG_SZ, TextBytes(L"hello"), 0, L"hello"},
        {"ExpandNotExpanded", true, REG_EXPAND_SZ, TextBytes(L"%TEMP%\\x"), 0, L"%TEMP%\\x"},
        {"MultiFirstOnly", true, REG_MULTI_SZ, TextBytes(std::wstring(L"a\0b\0", 4)), 0, L"a"},
        {"EmbeddedNul", true, REG_SZ, TextBytes(nul), 0, L"ab"},
        {"EmptyWithTerminator", true, REG_SZ, TextBytes(L""), 0, L""},
        {"ZeroBytesKeepDefault", true, REG_SZ, {}, 0, L"dflt"},
        {"DwordAsRawUnits", true, REG_DWORD, DwordBytes(0x00420041), 0, L"AB"},
        {"DwordOne", true, REG_DWORD, DwordBytes(1), 0, std::wstring(1, L'\x01')},
        {"OddLastByteIsAUnit", true, REG_BINARY, {'A', 0, 'B'}, 0, L"AB"},
        {"Fits519", true, REG_SZ, TextBytes(Repeat(L'q', 519)), 0, Repeat(L'q', 519)},
        // Binary: Wine's string query wants room for a terminator of its own.
        {"Exactly1040WithoutNul", true, REG_BINARY, TextBytes(Repeat(L'r', 520), false), 0, Repeat(L'r', 520)},
        {"OneUnitTooLong", true, REG_SZ, TextBytes(Repeat(L's', 520)), ERROR_MORE_DATA, L"dflt"},
        {"SixHundred", true, REG_SZ, TextBytes(Repeat(L't', 600)), ERROR_MORE_DATA, L"dflt"},
        {"MissingValue", false, REG_NONE, {}, ERROR_FILE_NOT_FOUND, L"dflt"},
    };
    for (const StringCase& c : cases) {
        SCOPED_TRACE(c.name);
        qztest::DeleteValue(HKEY_CURRENT_USER, 0, kScratch, L"v");
        if (c.present) {
            ASSERT_TRUE(Write(HKEY_CURRENT_USER, 0, kScratch, L"v", c.type, c.data));
        }
        RegUtil regUtil;
        std::wstring out = L"junk";
        EXPECT_EQ(regUtil.ReadString(HKEY_CURRENT_USER, kScratch, L"v", &out, L"dflt", KEY_READ, REG_SZ), c.status);
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(RegUtilReadTest, ReadStringOfAMissingOrUnopenableKeyKeepsTheDefault)
{
    RegUtil regUtil;
    std::wstring out;
    EXPECT_EQ(regUtil.ReadString(HKEY_CURRENT_USER, kScratch + L"\\absent", L"v", &out, L"dflt", KEY_READ, REG_SZ),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(out, L"dflt");

    // One name longer than the registry allows for a key.
    out.clear();
    EXPECT_NE(regUtil.ReadString(HKEY_CURRENT_USER, kScratch + L"\\" + Repeat(L'k', 300), L"v", &out, L"dflt",
                                 KEY_READ, REG_SZ),
              ERROR_SUCCESS);
    EXPECT_EQ(out, L"dflt");

    EXPECT_EQ(regUtil.ReadString(HKEY_CURRENT_USER, kScratch, L"v", nullptr, L"dflt", KEY_READ, REG_SZ),
              ERROR_INVALID_PARAMETER);
}

TEST_F(RegUtilReadTest, ReadStringWalksPathsLongerThanMaxPath)
{
    std::wstring deep = kScratch;
    while (deep.size() <= 300) {
        deep += L"\\" + Repeat(L'n', 60);
    }
    ASSERT_TRUE(qztest::WriteString(HKEY_CURRENT_USER, 0, deep, L"v", L"deep"));
    RegUtil regUtil;
    std::wstring out;
    EXPECT_EQ(regUtil.ReadString(HKEY_CURRENT_USER, deep, L"v", &out, L"dflt", KEY_READ, REG_SZ), ERROR_SUCCESS);
    EXPECT_EQ(out, L"deep");
}

TEST_F(RegUtilReadTest, ReadStringOpensWithTheGivenMaskAndClosesThroughTheWrapper)
{
    ASSERT_TRUE(qztest::WriteString(HKEY_CURRENT_USER, 0, kScratch, L"v", L"x"));
    auto* recording = new RecordingRegistryApi;
    RegUtil regUtil(recording);
    std::wstring out;
    EXPECT_EQ(regUtil.ReadString(HKEY_CURRENT_USER, kScratch, L"v", &out, L"", 0x20219, REG_DWORD), ERROR_SUCCESS);
    EXPECT_EQ(recording->calls, (std::vector<std::string>{"RegOpenKeyExW HKCU " + qztest::Utf8(kScratch) +
                                                              " 0x20219",
                                                          "RegQueryValueExW v", "RegCloseKey"}));
    EXPECT_TRUE(recording->openKeys.empty());

    // A failed query still closes the key; a failed open has nothing to close.
    recording->calls.clear();
    recording->failWith["RegQueryValueExW"] = ERROR_ACCESS_DENIED;
    EXPECT_EQ(regUtil.ReadString(HKEY_CURRENT_USER, kScratch, L"v", &out, L"d", KEY_READ, REG_SZ),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(out, L"d");
    EXPECT_EQ(recording->calls.back(), "RegCloseKey");
    recording->calls.clear();
    recording->failWith["RegOpenKeyExW"] = ERROR_ACCESS_DENIED;
    EXPECT_EQ(regUtil.ReadString(HKEY_CURRENT_USER, kScratch, L"v", &out, L"d", KEY_READ, REG_SZ),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(recording->calls.size(), 1u);
    EXPECT_TRUE(recording->openKeys.empty());
    EXPECT_EQ(recording->foreignCloses, 0);
}

// ---------------------------------------------------------------- ReadDword

struct DwordCase
{
    const char* name;
    bool present;
    DWORD type;
    std::vector<BYTE> data;
    LSTATUS status;
    DWORD expected;
};

TEST_F(RegUtilReadTest, ReadDwordTakesOneToFourBytesOfAnyType)
{
    const DWORD kDefault = 0xD0D0;
    const std::vector<DwordCase> cases = {
        {"Dword", true, REG_DWORD, DwordBytes(7), 0, 7},
        {"BigEndianAsStored", true, REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}, 0, 0x01000000},
        {"OneByte", true, REG_BINARY, {5}, 0, 5},
        {"TwoBytes", true, REG_BINARY, {0x34, 0x12}, 0, 0x1234},
        {"ShortTextAsBytes", true, REG_SZ, TextBytes(L"1"), 0, 0x31},
        {"ZeroBytes", true, REG_BINARY, {}, 0, 0},
        {"Qword", true, REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, ERROR_MORE_DATA, kDefault},
        {"LongerText", true, REG_SZ, TextBytes(L"12"), ERROR_MORE_DATA, kDefault},
        {"Missing", false, REG_NONE, {}, ERROR_FILE_NOT_FOUND, kDefault},
    };
    for (const DwordCase& c : cases) {
        SCOPED_TRACE(c.name);
        qztest::DeleteValue(HKEY_CURRENT_USER, 0, kScratch, L"d");
        if (c.present) {
            ASSERT_TRUE(Write(HKEY_CURRENT_USER, 0, kScratch, L"d", c.type, c.data));
        }
        RegUtil regUtil;
        DWORD out = 0xBAD;
        EXPECT_EQ(regUtil.ReadDword(HKEY_CURRENT_USER, kScratch, L"d", &out, kDefault, KEY_READ), c.status);
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(RegUtilReadTest, ReadDwordAsBoolIsNonZeroOrTheDefault)
{
    struct Case
    {
        const char* name;
        std::optional<std::vector<BYTE>> data;
        DWORD type;
        bool defaultValue;
        LSTATUS status;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"Zero", DwordBytes(0), REG_DWORD, true, 0, false},
        {"Five", DwordBytes(5), REG_DWORD, false, 0, true},
        {"MissingDefaultTrue", std::nullopt, REG_DWORD, true, ERROR_FILE_NOT_FOUND, true},
        {"MissingDefaultFalse", std::nullopt, REG_DWORD, false, ERROR_FILE_NOT_FOUND, false},
        {"QwordKeepsDefault", std::vector<BYTE>(8, 1), REG_QWORD, true, ERROR_MORE_DATA, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qztest::DeleteValue(HKEY_CURRENT_USER, 0, kScratch, L"b");
        if (c.data) {
            ASSERT_TRUE(Write(HKEY_CURRENT_USER, 0, kScratch, L"b", c.type, *c.data));
        }
        RegUtil regUtil;
        bool out = !c.expected;
        EXPECT_EQ(regUtil.ReadDwordAsBool(HKEY_CURRENT_USER, kScratch, L"b", &out, c.defaultValue, KEY_READ),
                  c.status);
        EXPECT_EQ(out, c.expected);
    }
}

// ---------------------------------------------------------------- ReadBool

TEST_F(RegUtilReadTest, ReadBoolKnowsOnlyTrueAndFalseInAnyCase)
{
    struct Case
    {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
        std::optional<bool> value; // none: the default stays
    };
    const std::vector<Case> cases = {
        {"true", REG_SZ, TextBytes(L"true"), true},
        {"TRUE", REG_SZ, TextBytes(L"TRUE"), true},
        {"False", REG_SZ, TextBytes(L"False"), false},
        {"fAlSe", REG_SZ, TextBytes(L"fAlSe"), false},
        {"ExpandType", REG_EXPAND_SZ, TextBytes(L"true"), true},
        {"LeadingBlank", REG_SZ, TextBytes(L" true"), std::nullopt},
        {"TrailingBlank", REG_SZ, TextBytes(L"true "), std::nullopt},
        {"One", REG_SZ, TextBytes(L"1"), std::nullopt},
        {"Yes", REG_SZ, TextBytes(L"yes"), std::nullopt},
        {"Empty", REG_SZ, TextBytes(L""), std::nullopt},
        {"DwordOne", REG_DWORD, DwordBytes(1), std::nullopt},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Write(HKEY_CURRENT_USER, 0, kScratch, L"flag", c.type, c.data));
        for (const bool defaultValue : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (defaultValue ? " default true" : " default false"));
            RegUtil regUtil;
            bool out = !defaultValue;
            EXPECT_EQ(regUtil.ReadBool(HKEY_CURRENT_USER, kScratch, L"flag", &out, defaultValue), ERROR_SUCCESS);
            EXPECT_EQ(out, c.value.value_or(defaultValue));
        }
    }
    qztest::DeleteValue(HKEY_CURRENT_USER, 0, kScratch, L"flag");
    RegUtil regUtil;
    bool out = false;
    EXPECT_EQ(regUtil.ReadBool(HKEY_CURRENT_USER, kScratch, L"flag", &out, true), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(out);
}

// ---------------------------------------------------------------- fallback

TEST_F(RegUtilReadTest, StringFallbackReadsTheUserKeyOnlyWhenTheMachineReadFails)
{
    struct Case
    {
        const char* name;
        std::optional<std::wstring> machine;
        std::optional<std::wstring> user;
        LSTATUS status;
        std::wstring expected;
    };
    const std::vector<Case> cases = {
        {"MachineOnly", L"m", std::nullopt, 0, L"m"},
        {"UserOnly", std::nullopt, L"u", 0, L"u"},
        {"BothTakesMachine", L"m", L"u", 0, L"m"},
        {"NeitherKeepsDefault", std::nullopt, std::nullopt, ERROR_FILE_NOT_FOUND, L"dflt"},
        {"MachineTooLong", Repeat(L'm', 600), L"u", 0, L"u"},
        {"MachineEmptyStillSucceeds", L"", L"u", 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qztest::DeleteValue(HKEY_LOCAL_MACHINE, 0, kMachineKey, L"s");
        qztest::DeleteValue(HKEY_CURRENT_USER, 0, kScratch, L"s");
        if (c.machine) {
            ASSERT_TRUE(qztest::WriteString(HKEY_LOCAL_MACHINE, 0, kMachineKey, L"s", *c.machine));
        }
        if (c.user) {
            ASSERT_TRUE(qztest::WriteString(HKEY_CURRENT_USER, 0, kScratch, L"s", *c.user));
        }
        RegUtil regUtil;
        std::wstring out;
        EXPECT_EQ(regUtil.ReadStringWithFallback(kScratch, L"s", &out, L"dflt", KEY_READ), c.status);
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(RegUtilReadTest, FallbacksAskTheMachineFirstAndTheUserOnlyAfterAFailure)
{
    auto* recording = new RecordingRegistryApi;
    RegUtil regUtil(recording);
    const std::string path = qztest::Utf8(kScratch);

    std::wstring text;
    regUtil.ReadStringWithFallback(kScratch, L"none", &text, L"", 0x20219);
    EXPECT_EQ(recording->calls, (std::vector<std::string>{"RegOpenKeyExW HKLM " + path + " 0x20219",
                                                          "RegOpenKeyExW HKCU " + path + " 0x20219",
                                                          "RegQueryValueExW none", "RegCloseKey"}));

    // The machine value reads (a text that is no bool): no user read at all.
    ASSERT_TRUE(qztest::WriteString(HKEY_LOCAL_MACHINE, 0, kMachineKey, L"b", L"maybe"));
    ASSERT_TRUE(qztest::WriteString(HKEY_CURRENT_USER, 0, kScratch, L"b", L"true"));
    recording->calls.clear();
    bool out = false;
    EXPECT_EQ(regUtil.ReadBoolWithFallback(kScratch, L"b", &out, false), ERROR_SUCCESS);
    EXPECT_FALSE(out);
    EXPECT_EQ(recording->calls, (std::vector<std::string>{"RegOpenKeyExW HKLM " + path + " 0x20019",
                                                          "RegQueryValueExW b", "RegCloseKey"}));

    qztest::DeleteValue(HKEY_LOCAL_MACHINE, 0, kMachineKey, L"b");
    EXPECT_EQ(regUtil.ReadBoolWithFallback(kScratch, L"b", &out, false), ERROR_SUCCESS);
    EXPECT_TRUE(out);
    qztest::DeleteValue(HKEY_CURRENT_USER, 0, kScratch, L"b");
    out = false;
    EXPECT_EQ(regUtil.ReadBoolWithFallback(kScratch, L"b", &out, true), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(out);
    EXPECT_TRUE(recording->openKeys.empty());
}

// ---------------------------------------------------------------- package view

struct PackageCase
{
    const char* name;
    bool present;
    DWORD type;
    std::vector<BYTE> data;
    bool native; // the 32-bit view bit is cleared
};

const std::vector<PackageCase>& PackageCases()
{
    static const std::vector<PackageCase> cases = {
        {"x64", true, REG_SZ, TextBytes(L"x64"), true},
        {"ARM64", true, REG_SZ, TextBytes(L"ARM64"), true},
        {"x64ExpandType", true, REG_EXPAND_SZ, TextBytes(L"x64"), true},
        {"x64BinaryNoTerminator", true, REG_BINARY, TextBytes(L"x64", false), true},
        {"CapitalX64", true, REG_SZ, TextBytes(L"X64"), false},
        {"x64Blank", true, REG_SZ, TextBytes(L"x64 "), false},
        {"arm64Lower", true, REG_SZ, TextBytes(L"arm64"), false},
        {"x86", true, REG_SZ, TextBytes(L"x86"), false},
        {"Empty", true, REG_SZ, TextBytes(L""), false},
        {"Dword", true, REG_DWORD, DwordBytes(64), false},
        {"TooLong", true, REG_SZ, TextBytes(std::wstring(600, L'x')), false},
        {"Missing", false, REG_NONE, {}, false},
    };
    return cases;
}

class PackageViewTest : public regtest::ScratchKeysTest
{
protected:
    void Set(const PackageCase& c)
    {
        qztest::DeleteValue(HKEY_LOCAL_MACHINE, 0, kInstallKey, L"QwmPackageType");
        if (c.present) {
            ASSERT_TRUE(Write(HKEY_LOCAL_MACHINE, 0, kInstallKey, L"QwmPackageType", c.type, c.data));
        }
    }

    qztest::RegistryValueGuard packageType{HKEY_LOCAL_MACHINE, 0, kInstallKey, L"QwmPackageType"};
};

TEST_F(PackageViewTest, OnlyAnExactNativePackageClearsTheViewBit)
{
    for (const PackageCase& c : PackageCases()) {
        SCOPED_TRACE(c.name);
        Set(c);
        REGSAM mask = 0x20219;
        AdjustSamForPackageType(&mask);
        EXPECT_EQ(mask, c.native ? 0x20019u : 0x20219u);

        // Every other bit stays as it was.
        mask = KEY_ALL_ACCESS | KEY_WOW64_32KEY;
        AdjustSamForPackageType(&mask);
        EXPECT_EQ(mask, c.native ? static_cast<REGSAM>(KEY_ALL_ACCESS)
                                 : static_cast<REGSAM>(KEY_ALL_ACCESS | KEY_WOW64_32KEY));

        // Without the bit nothing changes.
        mask = KEY_READ | KEY_WOW64_64KEY;
        AdjustSamForPackageType(&mask);
        EXPECT_EQ(mask, static_cast<REGSAM>(KEY_READ | KEY_WOW64_64KEY));
    }
    AdjustSamForPackageType(nullptr);
}

TEST_F(PackageViewTest, PackageViewReadUsesTheAdjustedMaskOnTheChosenRoot)
{
    const std::string path = qztest::Utf8(kScratch);
    for (const PackageCase& c : PackageCases()) {
        SCOPED_TRACE(c.name);
        Set(c);
        auto* recording = new RecordingRegistryApi;
        RegUtil regUtil(recording);
        std::wstring out;
        regUtil.ReadStringInPackageView(out, kScratch, L"v", true);
        regUtil.ReadStringInPackageView(out, kScratch, L"v", false);
        const std::string mask = c.native ? "0x20019" : "0x20219";
        EXPECT_EQ(recording->calls, (std::vector<std::string>{"RegOpenKeyExW HKLM " + path + " " + mask,
                                                              "RegOpenKeyExW HKCU " + path + " " + mask,
                                                              "RegQueryValueExW v", "RegCloseKey"}));
    }
}

TEST_F(PackageViewTest, PackageViewReadFindsTheValueOfItsViewAndEmptiesOnFailure)
{
    ASSERT_TRUE(qztest::WriteString(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kMachineKey, L"where", L"native"));
    ASSERT_TRUE(qztest::WriteString(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kMachineKey, L"where", L"wow"));
    for (const PackageCase& c : PackageCases()) {
        SCOPED_TRACE(c.name);
        Set(c);
        RegUtil regUtil;
        std::wstring out = L"junk";
        EXPECT_EQ(regUtil.ReadStringInPackageView(out, kMachineKey, L"where", true), ERROR_SUCCESS);
        EXPECT_EQ(out, c.native ? L"native" : L"wow");
    }
    RegUtil regUtil;
    std::wstring out = L"junk";
    EXPECT_EQ(regUtil.ReadStringInPackageView(out, kMachineKey, L"absent", true), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(out, L"");
    ASSERT_TRUE(qztest::WriteString(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kMachineKey, L"long", Repeat(L'w', 700)));
    out = L"junk";
    EXPECT_EQ(regUtil.ReadStringInPackageView(out, kMachineKey, L"long", true), ERROR_MORE_DATA);
    EXPECT_EQ(out, L"");
}

// ---------------------------------------------------------------- packed GUID

TEST(RegUtilPackedGuid, EachGroupIsReversed)
{
    struct Case
    {
        const char* name;
        std::wstring guid;
        std::wstring packed;
    };
    const std::wstring kPacked = L"76543210BA98FEDC1032547698BADCFE";
    const std::vector<Case> cases = {
        {"Braces", L"{01234567-89AB-CDEF-0123-456789ABCDEF}", kPacked},
        {"NoBraces", L"01234567-89AB-CDEF-0123-456789ABCDEF", kPacked},
        {"LeadingBraceOnly", L"{01234567-89AB-CDEF-0123-456789ABCDEF", kPacked},
        {"TrailingBraceOnly", L"01234567-89AB-CDEF-0123-456789ABCDEF}", kPacked},
        {"CaseKept", L"{01234567-89ab-cdef-0123-456789abcdef}", L"76543210ba98fedc1032547698badcfe"},
        {"HyphenReplaced", L"01234567X89AB-CDEF-0123-456789ABCDEF", L"76543210A98XEDCB0F21436587A9CBED"},
        {"ExtraCharactersIgnored", L"01234567-89AB-CDEF-0123-456789ABCDEF-FFFF", kPacked},
        {"NoHyphens36", L"0123456789ABCDEF0123456789ABCDEF0000", kPacked},
        {"ThirtyFive", L"01234567-89AB-CDEF-0123-456789ABCDE", L""},
        {"Empty", L"", L""},
        {"HyphensOnly", std::wstring(36, L'-'), L""},
        {"TooFewAfterHyphens", L"{0123-4567-89AB-CDEF-0123-456789AB-}", L""},
    };
    RegUtil regUtil;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(regUtil.ToPackedGuid(c.guid), c.packed);
    }
}

} // namespace
