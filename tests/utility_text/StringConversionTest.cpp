// The five text conversions: code-page conversions, trimming and the
// low-byte copy into a caller's buffer.
#include "StringConversions.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>

namespace {

using namespace std::string_literals;

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
        out += ' ';
    }
    return out;
}

std::string Units(const std::wstring& text)
{
    std::string out;
    char unit[8];
    for (wchar_t c : text) {
        std::snprintf(unit, sizeof unit, "%04X ", static_cast<unsigned>(c));
        out += unit;
    }
    return out;
}

// One UTF-8 / UTF-16 pair: each converts to the other.
struct Utf8Case
{
    const char* name;
    std::string utf8;
    std::wstring wide;
};

void PrintTo(const Utf8Case& c, std::ostream* os)
{
    *os << c.name;
}

class Utf8Conversion : public ::testing::TestWithParam<Utf8Case>
{
};

TEST_P(Utf8Conversion, ToWide)
{
    const std::wstring got = Utf8ToWide(GetParam().utf8);
    EXPECT_EQ(Units(got), Units(GetParam().wide));
    EXPECT_EQ(got.size(), GetParam().wide.size());
}

TEST_P(Utf8Conversion, BackToUtf8)
{
    EXPECT_EQ(Hex(WideToUtf8(GetParam().wide)), Hex(GetParam().utf8));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Conversion,
    ::testing::Values(Utf8Case{"empty", "", L""}, Utf8Case{"ascii", "plain text", L"plain text"},
                      Utf8Case{"two_byte", "\xC3\xA9", L"\u00E9"}, Utf8Case{"three_byte", "\xE2\x82\xAC", L"\u20AC"},
                      Utf8Case{"four_byte_surrogate_pair", "\xF0\x9F\x98\x80", L"\xD83D\xDE00"},
                      Utf8Case{"embedded_nul", "a\0b"s, L"a\0b"s}, Utf8Case{"trailing_nul", "ab\0"s, L"ab\0"s}),
    [](const ::testing::TestParamInfo<Utf8Case>& row) { return std::string(row.param.name); });

// Malformed input is replaced, not refused: the result is never empty for it.
TEST(Utf8ToWide, InvalidBytesBecomeTheReplacementCharacter)
{
    EXPECT_EQ(Units(Utf8ToWide("\xFF")), Units(L"\uFFFD"));
    EXPECT_EQ(Units(Utf8ToWide("a\xFF" "b")), Units(L"a\uFFFD" L"b"));
    const std::wstring cut = Utf8ToWide("ok\xE2\x82");
    ASSERT_GE(cut.size(), 3u) << Units(cut);
    EXPECT_EQ(cut.substr(0, 2), L"ok");
    EXPECT_EQ(cut[2], L'\xFFFD');
}

TEST(WideToUtf8, UnpairedSurrogateBecomesTheReplacementCharacter)
{
    EXPECT_EQ(Hex(WideToUtf8(L"x\xD800y")), Hex("x\xEF\xBF\xBDy"));
    EXPECT_EQ(Hex(WideToUtf8(L"\xDC00")), Hex("\xEF\xBF\xBD"));
}

TEST(CodePageConversions, LongTextKeepsEveryUnit)
{
    std::wstring wide;
    for (int i = 0; i < 100000; ++i) {
        wide += static_cast<wchar_t>(0x20 + i % 0x3000);
    }
    wide += L"\xD83D\xDE00";
    const std::string utf8 = WideToUtf8(wide);
    EXPECT_GT(utf8.size(), wide.size());
    EXPECT_EQ(Utf8ToWide(utf8), wide);
}

TEST(AnsiToWide, UsesTheProcessAnsiCodePage)
{
    EXPECT_EQ(AnsiToWide(""), L"");
    EXPECT_EQ(AnsiToWide("Orvanta 1.0"), L"Orvanta 1.0");
    EXPECT_EQ(AnsiToWide("a\0b"s), L"a\0b"s);
    if (GetACP() != 1252) {
        GTEST_SKIP() << "code page " << GetACP() << ": the 1252 rows do not apply";
    }
    // Not UTF-8: E9 alone is a letter, 80 the euro sign.
    EXPECT_EQ(Units(AnsiToWide("\xE9\x80")), Units(L"\u00E9\u20AC"));
    EXPECT_EQ(Units(AnsiToWide("\xC3\xA9")), Units(L"\u00C3\u00A9"));
}

struct TrimCase
{
    const char* name;
    std::wstring text;
    std::wstring expected;
};

void PrintTo(const TrimCase& c, std::ostream* os)
{
    *os << c.name;
}

class Trim : public ::testing::TestWithParam<TrimCase>
{
};

TEST_P(Trim, RemovesOnlyTheOuterWhiteSpace)
{
    EXPECT_EQ(TrimWhitespace(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Trim,
    ::testing::Values(TrimCase{"both_ends", L"  x y\t\r\n", L"x y"}, TrimCase{"spaces_only", L"     ", L""},
                      TrimCase{"empty", L"", L""}, TrimCase{"nothing_to_trim", L"x", L"x"},
                      TrimCase{"inner_kept", L"a \t b", L"a \t b"},
                      TrimCase{"vertical_tab_and_form_feed", L"\v\fx\f\v", L"x"},
                      TrimCase{"one_space_each_side", L" x ", L"x"}, TrimCase{"non_ascii_kept", L" \u00E9 ", L"\u00E9"},
                      TrimCase{"nul_is_not_white_space", L" a\0 "s, L"a\0"s}),
    [](const ::testing::TestParamInfo<TrimCase>& row) { return std::string(row.param.name); });

// The caller's buffer is larger than the size it gives; every byte from the
// given size on must keep the guard value.
constexpr char kGuard = '\x7F';
constexpr int kBufferBytes = 16;

struct BufferCase
{
    const char* name;
    const wchar_t* text;
    int size;
    std::string expected; // bytes written, terminator included; empty: nothing written
};

void PrintTo(const BufferCase& c, std::ostream* os)
{
    *os << c.name;
}

class CharBuffer : public ::testing::TestWithParam<BufferCase>
{
};

TEST_P(CharBuffer, WritesWithinTheGivenSize)
{
    const BufferCase& c = GetParam();
    char buffer[kBufferBytes];
    std::fill(buffer, buffer + kBufferBytes, kGuard);
    WideToCharBuffer(buffer, c.size, c.text);
    const std::string written(buffer, c.expected.size());
    EXPECT_EQ(Hex(written), Hex(c.expected));
    for (int i = static_cast<int>(c.expected.size()); i < kBufferBytes; ++i) {
        EXPECT_EQ(buffer[i], kGuard) << "byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CharBuffer,
    ::testing::Values(BufferCase{"fits_with_terminator", L"abcde", 6, "abcde\0"s},
                      BufferCase{"one_short_gives_empty", L"abcde", 5, "\0"s},
                      BufferCase{"far_too_short_gives_empty", L"abcdefghijklmnop", 3, "\0"s},
                      BufferCase{"empty_text", L"", 1, "\0"s}, BufferCase{"size_zero_writes_nothing", L"abc", 0, ""},
                      BufferCase{"negative_size_writes_nothing", L"abc", -1, ""},
                      BufferCase{"latin_letter_keeps_its_byte", L"\u00E9", 2, "\xE9\0"s},
                      BufferCase{"low_byte_only_no_code_page", L"\u0141", 2, "A\0"s},
                      BufferCase{"euro_sign_low_byte", L"\u20AC!", 3, "\xAC!\0"s}),
    [](const ::testing::TestParamInfo<BufferCase>& row) { return std::string(row.param.name); });

TEST(CharBufferRefusals, NullDestinationOrNullTextIsSafe)
{
    WideToCharBuffer(nullptr, 10, L"abc");
    char buffer[4] = {kGuard, kGuard, kGuard, kGuard};
    WideToCharBuffer(buffer, 4, nullptr);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], kGuard);
}

} // namespace
