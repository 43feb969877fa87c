// GUID texts and file-time conversion of the Nimbrel application helper.
#include "QWMHelper.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

namespace {

using namespace std::string_literals;

struct GuidCase
{
    const char* name;
    std::string text;
    bool valid;
};

void PrintTo(const GuidCase& c, std::ostream* os)
{
    *os << c.name << " \"" << c.text << "\"";
}

class GuidText : public ::testing::TestWithParam<GuidCase>
{
};

TEST_P(GuidText, NarrowAndWideAgree)
{
    EXPECT_EQ(QWMHelper::IsValidGuid(GetParam().text), GetParam().valid);
    const std::wstring wide(GetParam().text.begin(), GetParam().text.end());
    EXPECT_EQ(QWMHelper::IsValidGuidW(wide.c_str()), GetParam().valid);
}

const std::string kGuid = "a0B0af95-B63e-4250-9687-C65bcb0C88B6";

INSTANTIATE_TEST_SUITE_P(
    Table, GuidText,
    ::testing::Values(GuidCase{"mixed_case_bare", kGuid, true}, GuidCase{"both_braces", "{" + kGuid + "}", true},
                      GuidCase{"opening_brace_only", "{" + kGuid, true},
                      GuidCase{"closing_brace_only", kGuid + "}", true},
                      GuidCase{"all_zero", "00000000-0000-0000-0000-000000000000", true},
                      GuidCase{"empty", "", false}, GuidCase{"blank_before", " " + kGuid, false},
                      GuidCase{"blank_after", kGuid + " ", false}, GuidCase{"line_end_after", kGuid + "\n", false},
                      GuidCase{"missing_hyphen", "a0B0af95B63e-4250-9687-C65bcb0C88B6", false},
                      GuidCase{"missing_second_hyphen", "a0B0af95-B63e4250-9687-C65bcb0C88B6", false},
                      GuidCase{"missing_third_hyphen", "a0B0af95-B63e-42509687-C65bcb0C88B6", false},
                      GuidCase{"missing_fourth_hyphen", "a0B0af95-B63e-4250-9687C65bcb0C88B6", false},
                      GuidCase{"hyphen_moved", "a0B0af9-5B63e-4250-9687-C65bcb0C88B6", false},
                      GuidCase{"one_digit_short", kGuid.substr(0, kGuid.size() - 1), false},
                      GuidCase{"one_digit_long", kGuid + "0", false},
                      GuidCase{"non_hex_letter", "g0B0af95-B63e-4250-9687-C65bcb0C88B6", false},
                      GuidCase{"two_opening_braces", "{{" + kGuid + "}", false},
                      GuidCase{"parentheses", "(" + kGuid + ")", false},
                      GuidCase{"embedded_nul", kGuid.substr(0, 8) + "\0"s + kGuid.substr(9), false},
                      GuidCase{"two_guids", kGuid + kGuid, false}),
    [](const ::testing::TestParamInfo<GuidCase>& row) { return std::string(row.param.name); });

TEST(GuidTextWide, EachCharacterCountsAsItsLowByte)
{
    // U+0141 and U+0161 narrow to "A" and "a"; U+FF10 (a full-width digit)
    // narrows to a control character.
    std::wstring wide(kGuid.begin(), kGuid.end());
    wide[0] = L'\u0141';
    wide[1] = L'\u0161';
    EXPECT_TRUE(QWMHelper::IsValidGuidW(wide.c_str()));
    wide[0] = L'\uFF10';
    EXPECT_FALSE(QWMHelper::IsValidGuidW(wide.c_str()));
    wide[0] = L'\u012D'; // low byte "-"
    EXPECT_FALSE(QWMHelper::IsValidGuidW(wide.c_str()));
    EXPECT_FALSE(QWMHelper::IsValidGuidW(L""));
    EXPECT_FALSE(QWMHelper::IsValidGuidW(nullptr));
}

FILETIME FromIntervals(std::uint64_t intervals)
{
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(intervals & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(intervals >> 32);
    return ft;
}

constexpr std::uint64_t kEpoch1970 = 116444736000000000ull; // 100-ns intervals from 1601 to 1970

struct FileTimeCase
{
    const char* name;
    std::uint64_t intervals;
    std::int64_t seconds;
};

void PrintTo(const FileTimeCase& c, std::ostream* os)
{
    *os << c.name;
}

class FileTimeConversion : public ::testing::TestWithParam<FileTimeCase>
{
};

TEST_P(FileTimeConversion, GivesWholeSecondsSince1970)
{
    const FILETIME ft = FromIntervals(GetParam().intervals);
    EXPECT_EQ(QWMHelper::FileTimeToUnixTime(&ft), GetParam().seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FileTimeConversion,
    ::testing::Values(FileTimeCase{"epoch", kEpoch1970, 0}, FileTimeCase{"epoch_plus_999_ms", kEpoch1970 + 9990000, 0},
                      FileTimeCase{"epoch_plus_one_second", kEpoch1970 + 10000000, 1},
                      FileTimeCase{"one_second_before", kEpoch1970 - 10000000, -1},
                      FileTimeCase{"one_interval_before", kEpoch1970 - 1, -1},
                      FileTimeCase{"zero_is_1601", 0, -11644473600ll},
                      // Low half and high half both count: 2^32 intervals are 429 s.
                      FileTimeCase{"high_half", kEpoch1970 + (1ull << 32), 429},
                      // The count is unsigned: the top bit set is far in the future.
                      FileTimeCase{"largest_count", ~0ull, 1844674407370ll - 11644473600ll}),
    [](const ::testing::TestParamInfo<FileTimeCase>& row) { return std::string(row.param.name); });

TEST(FileTimeConversionAgainstThePlatform, CalendarDatesMatch)
{
    struct Date
    {
        WORD year, month, day, hour, minute, second, milliseconds;
        std::int64_t seconds;
    };
    const Date dates[] = {{2000, 1, 1, 0, 0, 0, 0, 946684800},
                          {2038, 1, 19, 3, 14, 8, 0, 2147483648ll},
                          {2024, 2, 29, 23, 59, 59, 999, 1709251199},
                          {1969, 12, 31, 23, 59, 59, 500, -1}};
    for (const Date& d : dates) {
        SYSTEMTIME st = {};
        st.wYear = d.year;
        st.wMonth = d.month;
        st.wDay = d.day;
        st.wHour = d.hour;
        st.wMinute = d.minute;
        st.wSecond = d.second;
        st.wMilliseconds = d.milliseconds;
        FILETIME ft;
        ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
        EXPECT_EQ(QWMHelper::FileTimeToUnixTime(&ft), d.seconds) << d.year << "-" << d.month << "-" << d.day;
    }
}

} // namespace
