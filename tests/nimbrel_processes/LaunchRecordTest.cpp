// The launch-attempt record in the user's registry, keyed by the installed
// version.
#include "QWMHelper.h"

#include "NimbrelTestKeys.h"
#include "RegistryEdits.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

namespace {

using nimbreltest::kUninstall;
const std::wstring kAutoUpdate = L"SOFTWARE\\Orvanta\\KUA Client\\AutoUpdate";
const wchar_t kValue[] = L"LastSessionLaunchAttemptedTime";

// The value's type and bytes, or false.
bool ReadRecord(const std::wstring& subKey, DWORD& type, std::string& bytes)
{
    const std::optional<utiltest::StoredValue> stored = utiltest::ReadStored(HKEY_CURRENT_USER, 0, subKey, kValue);
    if (!stored) {
        return false;
    }
    type = stored->type;
    bytes.assign(stored->bytes.begin(), stored->bytes.end());
    return true;
}

class NimbrelLaunchRecord : public ::testing::Test
{
protected:
    void SetUp() override
    {
        edits.RemoveEverywhere(L"SOFTWARE\\Orvanta\\Install", L"QwmPackageType");
        edits.RemoveEverywhere(kUninstall, L"ApplicationType");
        edits.RemoveEverywhere(kUninstall, L"DisplayVersion");
        // Where a failed key assembly would have put it.
        edits.Remove(HKEY_CURRENT_USER, 0, L"", kValue);
    }

    // Installs version `version` and records; the record's key.
    std::wstring Record(const std::wstring& version)
    {
        const std::wstring key = kAutoUpdate + L"\\version\\" + version;
        edits.Remove(HKEY_CURRENT_USER, 0, key, kValue);
        EXPECT_TRUE(edits.SetString(HKEY_LOCAL_MACHINE, utiltest::kWow64View, kUninstall, L"DisplayVersion", version));
        QWMHelper().RecordLaunchAttemptTime();
        return key;
    }

    utiltest::RegistryEdits edits;
};

TEST_F(NimbrelLaunchRecord, SecondsSince1970AsADwordUnderTheInstalledVersion)
{
    const auto before = static_cast<unsigned long long>(std::time(nullptr));
    const std::wstring key = Record(L"24.3.1.7");
    const auto after = static_cast<unsigned long long>(std::time(nullptr));
    DWORD type = 0;
    std::string bytes;
    ASSERT_TRUE(ReadRecord(key, type, bytes));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    ASSERT_EQ(bytes.size(), 4u);
    DWORD seconds = 0;
    memcpy(&seconds, bytes.data(), 4);
    EXPECT_GE(seconds, static_cast<DWORD>(before & 0xFFFFFFFF));
    EXPECT_LE(seconds, static_cast<DWORD>(after & 0xFFFFFFFF));
}

TEST_F(NimbrelLaunchRecord, ReplacesAnEarlierRecordOfAnyType)
{
    const std::wstring key = kAutoUpdate + L"\\version\\24.3";
    ASSERT_TRUE(edits.SetString(HKEY_CURRENT_USER, 0, key, kValue, L"not a time"));
    Record(L"24.3");
    DWORD type = 0;
    std::string bytes;
    ASSERT_TRUE(ReadRecord(key, type, bytes));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(bytes.size(), 4u);
}

TEST_F(NimbrelLaunchRecord, KeyThatWouldNotFitIsNotWrittenAnywhere)
{
    // 47 characters before the version: 212 more make 259 and fit, 213 do not.
    const std::wstring fits(212, L'7');
    const std::wstring tooLong(213, L'7');
    DWORD type = 0;
    std::string bytes;
    EXPECT_TRUE(ReadRecord(Record(fits), type, bytes));
    EXPECT_FALSE(ReadRecord(Record(tooLong), type, bytes));
    EXPECT_FALSE(utiltest::KeyExists(HKEY_CURRENT_USER, 0, kAutoUpdate + L"\\version\\" + tooLong));
    EXPECT_FALSE(ReadRecord(L"", type, bytes)) << "nothing in the hive's root";
    EXPECT_FALSE(ReadRecord(kAutoUpdate, type, bytes));
    EXPECT_FALSE(ReadRecord(kAutoUpdate + L"\\version", type, bytes));
}

TEST_F(NimbrelLaunchRecord, UnknownVersionRecordsUnderTheVersionKeyItself)
{
    const std::wstring key = Record(L"");
    edits.Remove(HKEY_CURRENT_USER, 0, kAutoUpdate + L"\\version", kValue);
    QWMHelper().RecordLaunchAttemptTime();
    DWORD type = 0;
    std::string bytes;
    EXPECT_TRUE(ReadRecord(key, type, bytes));
    EXPECT_TRUE(ReadRecord(kAutoUpdate + L"\\version", type, bytes));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
}

} // namespace
