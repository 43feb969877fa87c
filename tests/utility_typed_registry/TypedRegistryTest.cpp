// Typed registry access over real values in the test prefix: every stored type
// and size, defaults, trimming, the write and what it stores.
#include "Registry.h"

#include "Scoped.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

const std::wstring kKey = L"Software\\QzUtilityTests\\TypedRegistry";

// A value as stored: its type and raw bytes.
struct Stored
{
    DWORD type;
    std::string bytes;
};

std::string Raw(const std::wstring& text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

// Text with its terminator, as RegSetValueExW callers normally store it.
Stored Sz(const std::wstring& text, DWORD type = REG_SZ)
{
    return {type, Raw(text + L'\0')};
}

Stored Dword(std::uint32_t value)
{
    return {REG_DWORD, std::string(reinterpret_cast<const char*>(&value), sizeof value)};
}

Stored Qword(std::uint64_t value)
{
    return {REG_QWORD, std::string(reinterpret_cast<const char*>(&value), sizeof value)};
}

class TypedRegistry : public ::testing::Test
{
protected:
    // Latest guard first: an earlier one may remove the keys a later one would
    // otherwise write back into.
    ~TypedRegistry() override
    {
        while (!guards_.empty()) {
            guards_.pop_back();
        }
    }

    // Restores (or removes) the value, and the keys made for it, when the test ends.
    void Guard(HKEY root, const std::wstring& subKey, const std::wstring& name, REGSAM view = 0)
    {
        guards_.push_back(std::make_unique<qztest::RegistryValueGuard>(root, view, subKey, name));
    }

    void Put(const std::wstring& name, const Stored& value, HKEY root = HKEY_CURRENT_USER, REGSAM view = 0)
    {
        Guard(root, kKey, name, view);
        ASSERT_TRUE(qztest::WriteValue(root, view, kKey, name, value.type, value.bytes.data(),
                                       static_cast<DWORD>(value.bytes.size())));
    }

    Registry registry;

private:
    std::vector<std::unique_ptr<qztest::RegistryValueGuard>> guards_;
};

struct StringCase
{
    const char* name;
    Stored stored;
    std::wstring expected;
};

void PrintTo(const StringCase& c, std::ostream* os)
{
    *os << c.name;
}

class TypedRegistryString : public TypedRegistry, public ::testing::WithParamInterface<StringCase>
{
};

// Any stored type is taken as text up to its first NUL, then trimmed.
TEST_P(TypedRegistryString, ReadsTrimmedText)
{
    Put(L"StringValue", GetParam().stored);
    std::wstring out = L"stale";
    EXPECT_TRUE(registry.GetString(HKEY_CURRENT_USER, kKey, L"StringValue", out, L"default"));
    EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TypedRegistryString,
    ::testing::Values(StringCase{"blanks_and_tab_trimmed", Sz(L"  Orvanta\t"), L"Orvanta"},
                      StringCase{"inner_blanks_kept", Sz(L" a b  c "), L"a b  c"},
                      StringCase{"empty", Sz(L""), L""}, StringCase{"white_space_only", Sz(L" \t\r\n "), L""},
                      StringCase{"non_ascii", Sz(L"\u00C9t\u00E9 \u20AC"), L"\u00C9t\u00E9 \u20AC"},
                      StringCase{"no_terminator_stored", {REG_SZ, Raw(L"abc")}, L"abc"},
                      StringCase{"embedded_nul_ends_the_text", Sz(L"ab\0cd"s), L"ab"},
                      StringCase{"expand_sz_not_expanded", Sz(L"%TEMP%\\x", REG_EXPAND_SZ), L"%TEMP%\\x"},
                      StringCase{"multi_sz_first_string", {REG_MULTI_SZ, Raw(L"one\0two\0\0"s)}, L"one"},
                      StringCase{"dword_read_as_text", Dword(0x00420041), L"AB"},
                      StringCase{"dword_zero_is_empty_text", Dword(0), L""},
                      StringCase{"odd_binary_high_byte_zero", {REG_BINARY, "a\0b"s}, L"ab"},
                      StringCase{"none_zero_bytes", {REG_NONE, ""}, L""},
                      StringCase{"long_text", Sz(L" " + std::wstring(100000, L'x') + L" "), std::wstring(100000, L'x')}),
    [](const ::testing::TestParamInfo<StringCase>& row) { return std::string(row.param.name); });

TEST_F(TypedRegistry, StringMissingGivesTheDefault)
{
    Put(L"Present", Sz(L"here"));
    std::wstring out = L"stale";
    EXPECT_FALSE(registry.GetString(HKEY_CURRENT_USER, kKey, L"Absent", out, L"  default  "));
    EXPECT_EQ(out, L"  default  ") << "the default is not trimmed";
    out = L"stale";
    EXPECT_FALSE(registry.GetString(HKEY_CURRENT_USER, kKey + L"\\NoSuchKey", L"Present", out, L""));
    EXPECT_EQ(out, L"");
}

TEST_F(TypedRegistry, StringOutputMayBeTheDefaultItself)
{
    Put(L"Present", Sz(L" read "));
    std::wstring both = L"fallback";
    EXPECT_FALSE(registry.GetString(HKEY_CURRENT_USER, kKey, L"Absent", both, both));
    EXPECT_EQ(both, L"fallback");
    EXPECT_TRUE(registry.GetString(HKEY_CURRENT_USER, kKey, L"Present", both, both));
    EXPECT_EQ(both, L"read");
}

struct DwordCase
{
    const char* name;
    Stored stored;
    bool read;
    DWORD expected; // when not read: the default
};

void PrintTo(const DwordCase& c, std::ostream* os)
{
    *os << c.name;
}

class TypedRegistryDword : public TypedRegistry, public ::testing::WithParamInterface<DwordCase>
{
};

constexpr DWORD kDefault = 0xD0D0;

// The stored type is not compared: up to 4 bytes are accepted, zero-extended.
TEST_P(TypedRegistryDword, ReadsUpToFourBytes)
{
    Put(L"DwordValue", GetParam().stored);
    DWORD out = 0x5EED;
    EXPECT_EQ(registry.GetDword(HKEY_CURRENT_USER, kKey, L"DwordValue", out, kDefault), GetParam().read);
    EXPECT_EQ(out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TypedRegistryDword,
    ::testing::Values(DwordCase{"dword", Dword(7), true, 7}, DwordCase{"dword_zero", Dword(0), true, 0},
                      DwordCase{"dword_all_bits", Dword(0xFFFFFFFFu), true, 0xFFFFFFFFu},
                      DwordCase{"big_endian_taken_raw", {REG_DWORD_BIG_ENDIAN, "\x00\x00\x00\x01"s}, true, 0x01000000u},
                      DwordCase{"two_byte_binary_zero_extended", {REG_BINARY, "\x34\x12"s}, true, 0x1234},
                      DwordCase{"empty_binary_is_zero", {REG_BINARY, ""}, true, 0},
                      DwordCase{"short_string_taken_raw", Sz(L"5"), true, 0x35},
                      DwordCase{"qword_too_large", Qword(7), false, kDefault},
                      DwordCase{"five_byte_binary_too_large", {REG_BINARY, "\x01\x02\x03\x04\x05"s}, false, kDefault},
                      DwordCase{"longer_string_too_large", Sz(L"12"), false, kDefault}),
    [](const ::testing::TestParamInfo<DwordCase>& row) { return std::string(row.param.name); });

TEST_F(TypedRegistry, DwordMissingGivesTheDefault)
{
    Put(L"Present", Dword(1));
    DWORD out = 0x5EED;
    EXPECT_FALSE(registry.GetDword(HKEY_CURRENT_USER, kKey, L"Absent", out, kDefault));
    EXPECT_EQ(out, kDefault);
    out = 0x5EED;
    EXPECT_FALSE(registry.GetDword(HKEY_CURRENT_USER, kKey + L"\\NoSuchKey", L"Present", out, kDefault));
    EXPECT_EQ(out, kDefault);
}

TEST_F(TypedRegistry, BoolIsAnyNonZeroDword)
{
    const struct
    {
        const char* name;
        Stored stored;
        bool defaultValue;
        bool read;
        bool expected;
    } cases[] = {
        {"zero over default true", Dword(0), true, true, false},
        {"five over default false", Dword(5), false, true, true},
        {"one", Dword(1), false, true, true},
        {"high bit only", Dword(0x80000000u), false, true, true},
        {"string 0 is a non-zero byte", Sz(L"0"), false, true, true},
        {"qword keeps default true", Qword(0), true, false, true},
        {"qword keeps default false", Qword(1), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Put(L"BoolValue", c.stored);
        bool out = !c.expected;
        EXPECT_EQ(registry.GetBool(HKEY_CURRENT_USER, kKey, L"BoolValue", out, c.defaultValue), c.read);
        EXPECT_EQ(out, c.expected);
    }
    for (const bool fallback : {true, false}) {
        bool out = !fallback;
        EXPECT_FALSE(registry.GetBool(HKEY_CURRENT_USER, kKey, L"Absent", out, fallback));
        EXPECT_EQ(out, fallback);
    }
}

TEST_F(TypedRegistry, SetStringStoresTextWithItsTerminator)
{
    const std::wstring nested = kKey + L"\\Created\\Deeper";
    const std::wstring text = L"  v\u00E9rsion 1.2 ";
    Guard(HKEY_CURRENT_USER, nested, L"Written");
    EXPECT_TRUE(registry.SetString(HKEY_CURRENT_USER, nested, L"Written", text));

    Scoped::RegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, nested.c_str(), 0, KEY_READ, key.put()), ERROR_SUCCESS);
    DWORD type = 0;
    wchar_t data[64] = {};
    DWORD size = sizeof data;
    ASSERT_EQ(RegQueryValueExW(key.get(), L"Written", nullptr, &type, reinterpret_cast<BYTE*>(data), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, (text.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(std::wstring(data), text);

    std::wstring out;
    EXPECT_TRUE(registry.GetString(HKEY_CURRENT_USER, nested, L"Written", out, L"default"));
    EXPECT_EQ(out, L"v\u00E9rsion 1.2");
}

TEST_F(TypedRegistry, SetStringReplacesAValueOfAnotherType)
{
    Put(L"Replaced", Dword(42));
    EXPECT_TRUE(registry.SetString(HKEY_CURRENT_USER, kKey, L"Replaced", L""));
    Scoped::RegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey.c_str(), 0, KEY_READ, key.put()), ERROR_SUCCESS);
    DWORD type = 0;
    DWORD size = 0;
    ASSERT_EQ(RegQueryValueExW(key.get(), L"Replaced", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, sizeof(wchar_t));
    std::wstring out = L"stale";
    EXPECT_TRUE(registry.GetString(HKEY_CURRENT_USER, kKey, L"Replaced", out, L"default"));
    EXPECT_EQ(out, L"");
}

TEST_F(TypedRegistry, RefusedRootsAnswerFalseWithTheDefault)
{
    const HKEY bogus = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x7FF0));
    std::wstring text = L"stale";
    DWORD number = 0;
    bool flag = false;
    EXPECT_FALSE(registry.GetString(bogus, kKey, L"Any", text, L"default"));
    EXPECT_EQ(text, L"default");
    EXPECT_FALSE(registry.GetDword(bogus, kKey, L"Any", number, kDefault));
    EXPECT_EQ(number, kDefault);
    EXPECT_FALSE(registry.GetBool(bogus, kKey, L"Any", flag, true));
    EXPECT_TRUE(flag);
    EXPECT_FALSE(registry.SetString(bogus, kKey, L"Any", L"x"));
}

// Reads use the process's own view: a machine value stored only in the 32-bit
// view is not seen by this 64-bit process.
TEST_F(TypedRegistry, ReadsTheProcessDefaultView)
{
    Put(L"ViewValue", Sz(L"wow"), HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY);
    std::wstring out;
    EXPECT_FALSE(registry.GetString(HKEY_LOCAL_MACHINE, kKey, L"ViewValue", out, L"default"));
    EXPECT_EQ(out, L"default");

    Put(L"ViewValue", Sz(L" native "), HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY);
    EXPECT_TRUE(registry.GetString(HKEY_LOCAL_MACHINE, kKey, L"ViewValue", out, L"default"));
    EXPECT_EQ(out, L"native");
}

TEST_F(TypedRegistry, KeysAreReleasedOnEveryPath)
{
    Put(L"Text", Sz(L"x"));
    Put(L"Number", Dword(1));
    Put(L"Wide", Qword(1));
    const std::wstring missingKey = kKey + L"\\NoSuchKey";
    const DWORD before = qztest::HandleCount();
    for (int i = 0; i < 50; ++i) {
        std::wstring text;
        DWORD number = 0;
        bool flag = false;
        registry.GetString(HKEY_CURRENT_USER, kKey, L"Text", text, L"");
        registry.GetString(HKEY_CURRENT_USER, kKey, L"Absent", text, L"");
        registry.GetString(HKEY_CURRENT_USER, missingKey, L"Text", text, L"");
        registry.GetDword(HKEY_CURRENT_USER, kKey, L"Number", number, 0);
        registry.GetDword(HKEY_CURRENT_USER, kKey, L"Wide", number, 0);
        registry.GetDword(HKEY_CURRENT_USER, missingKey, L"Number", number, 0);
        registry.GetBool(HKEY_CURRENT_USER, kKey, L"Number", flag, false);
        registry.SetString(HKEY_CURRENT_USER, kKey, L"Text", L"x");
    }
    EXPECT_EQ(qztest::HandleCount(), before);
}

// The helper holds its reader through the interface.
TEST_F(TypedRegistry, WorksThroughTheInterface)
{
    Put(L"Text", Sz(L" via interface "));
    const std::shared_ptr<IRegistry> shared = std::make_shared<Registry>();
    std::wstring out;
    EXPECT_TRUE(shared->GetString(HKEY_CURRENT_USER, kKey, L"Text", out, L""));
    EXPECT_EQ(out, L"via interface");
}

} // namespace
