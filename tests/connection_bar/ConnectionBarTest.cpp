// Connection-bar test: inline text by exact line, files through orvmui.dll by number.
#include "CheckTestSupport.h"
#include "ConnectionBar.h"
#include "OrvMui.h"

#include <gtest/gtest.h>

#include <ostream>

// Import slot of the localisation library in this program.
extern "C" decltype(&ORVMUI_GetPrivateProfileStringW) __imp_ORVMUI_GetPrivateProfileStringW;

using checktest::ImportSwap;
using qztest::ScratchFolder;
using checktest::TracedTest;

namespace {

struct TextCase
{
    const char* name;
    std::wstring text; // LF line ends; each case also runs with CRLF
    bool on;
};

void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

std::wstring WithCrLf(const std::wstring& text)
{
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'\n') {
            out += L'\r';
        }
        out += c;
    }
    return out;
}

class TextTest : public ::testing::TestWithParam<TextCase>
{
};

TEST_P(TextTest, LineFeedAndCrLfAgree)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(IsConnectionBarOnInText(c.text), c.on) << "LF";
    EXPECT_EQ(IsConnectionBarOnInText(WithCrLf(c.text)), c.on) << "CRLF";
}

const std::wstring kServers = L"[ApplicationServers]\nDesk=\n";

INSTANTIATE_TEST_SUITE_P(
    Table, TextTest,
    ::testing::Values(
        TextCase{"On", kServers + L"[Desk]\nConnectionBar=1\n", true},
        TextCase{"Off", kServers + L"[Desk]\nConnectionBar=0\n", false},
        TextCase{"KeyMissing", kServers + L"[Desk]\nScreenMode=1\n", false},
        TextCase{"NoFinalLineEnd", kServers + L"[Desk]\nConnectionBar=1", true},
        TextCase{"AmongOtherKeys", kServers + L"[Desk]\nA=1\nConnectionBar=1\nB=2\n", true},
        TextCase{"EmptyLineInsideSection", kServers + L"[Desk]\nA=1\n\nConnectionBar=1\n", true},
        TextCase{"AppNameWithValue", L"[ApplicationServers]\nDesk=Full Desktop\n[Desk]\nConnectionBar=1\n", true},
        TextCase{"ServersSectionMissing", L"[Desk]\nConnectionBar=1\n", false},
        TextCase{"ServersSectionEmpty", L"[ApplicationServers]\n[Desk]\nConnectionBar=1\n", false},
        TextCase{"ServersWithoutEquals", L"[ApplicationServers]\nDesk\n[Desk]\nConnectionBar=1\n", false},
        // The name is everything before the first "=", line ends included.
        TextCase{"FirstLineWithoutEquals", L"[ApplicationServers]\nDesk\nMail=\n[Desk]\nConnectionBar=1\n", false},
        TextCase{"BlankLineBeforeFirstKey", L"[ApplicationServers]\n\nDesk=\n[Desk]\nConnectionBar=1\n", false},
        TextCase{"AppSectionMissing", kServers + L"[Mail]\nConnectionBar=1\n", false},
        TextCase{"EmptyText", L"", false},
        // Section order does not matter; a section ends at the next "[" line.
        TextCase{"AppSectionFirst", L"[Desk]\nConnectionBar=1\n[ApplicationServers]\nDesk=\n", true},
        TextCase{"AppSectionAfterOthers",
                 L"[Other]\nConnectionBar=0\n" + kServers + L"[Extra]\nX=1\n[Desk]\nConnectionBar=1\n", true},
        TextCase{"SectionEndsAtNextHeader", kServers + L"[Desk]\nScreen=1\n[Next]\nConnectionBar=1\n", false},
        TextCase{"OnlyOtherAppSection", kServers + L"[Desk]\nX=1\n[Mail]\nConnectionBar=1\n", false},
        TextCase{"FirstKeyNamesTheApp",
                 L"[ApplicationServers]\nMail=\nDesk=\n[Desk]\nConnectionBar=1\n[Mail]\nConnectionBar=0\n", false},
        // The line must start with exactly "connectionbar=1".
        TextCase{"ValueTen", kServers + L"[Desk]\nConnectionBar=10\n", true},
        TextCase{"ValueTwo", kServers + L"[Desk]\nConnectionBar=2\n", false},
        TextCase{"SpaceBeforeEquals", kServers + L"[Desk]\nConnectionBar =1\n", false},
        TextCase{"SpaceAfterEquals", kServers + L"[Desk]\nConnectionBar= 1\n", false},
        TextCase{"LeadingSpace", kServers + L"[Desk]\n ConnectionBar=1\n", false},
        // A to Z in any case.
        TextCase{"UpperCase", L"[APPLICATIONSERVERS]\nDESK=\n[desk]\nCONNECTIONBAR=1\n", true},
        // Other characters by their lowered low byte: U+0144 is 'D', U+0143 is 'C'.
        TextCase{"NonAsciiSectionByLowByte", kServers + L"[\u0144esk]\nConnectionBar=1\n", true},
        TextCase{"NonAsciiKeyByLowByte", kServers + L"[Desk]\n\u0143onnectionBar=1\n", true},
        TextCase{"LatinOneNotFolded", L"[ApplicationServers]\n\u00C4rea=\n[\u00E4rea]\nConnectionBar=1\n", false},
        TextCase{"LatinOneSameCase", L"[ApplicationServers]\n\u00C4rea=\n[\u00C4rea]\nConnectionBar=1\n", true}),
    [](const ::testing::TestParamInfo<TextCase>& p) { return std::string(p.param.name); });

TEST(ReadIniSection, CollectsLinesUpToNextHeader)
{
    std::wstring body = L"stale";
    ASSERT_TRUE(ReadIniSection(L"x=1\n[S] tail\na=1\n\nb=[2]\n[T]\nc=3\n", L"[S]", body));
    EXPECT_EQ(body, L"a=1\n\nb=[2]\n"); // an empty line stays as a lone line feed

    ASSERT_TRUE(ReadIniSection(L"[S]\n[T]\nc=3\n", L"[S]", body));
    EXPECT_EQ(body, L"");
    ASSERT_TRUE(ReadIniSection(L"a=1\n[S]", L"[S]", body));
    EXPECT_EQ(body, L"");
}

TEST(ReadIniSection, AbsentHeaderLeavesBodyAlone)
{
    std::wstring body = L"kept";
    EXPECT_FALSE(ReadIniSection(L"[s]\na=1\n", L"[S]", body)); // case-sensitive
    EXPECT_FALSE(ReadIniSection(L" [S]\na=1\n", L"[S]", body)); // prefix of the line only
    EXPECT_FALSE(ReadIniSection(L"", L"[S]", body));
    EXPECT_EQ(body, L"kept");
}

TEST(AnyLineStartsWith, TestsEachLineStart)
{
    EXPECT_TRUE(AnyLineStartsWith(L"a\r\nbc\r\n", L"bc"));
    EXPECT_TRUE(AnyLineStartsWith(L"a\nbcd", L"bc"));
    EXPECT_FALSE(AnyLineStartsWith(L"abc\nxbc\n", L"bc"));
    EXPECT_FALSE(AnyLineStartsWith(L"b\nc\n", L"bc"));
    EXPECT_FALSE(AnyLineStartsWith(L"", L"bc"));
}

// ---------------------------------------------------------------- files

struct FileCase
{
    const char* name;
    const char* contents; // nullptr: no file
    bool on;
    int reads; // calls of the localisation library
};

void PrintTo(const FileCase& c, std::ostream* os)
{
    *os << c.name;
}

struct ProfileRead
{
    std::wstring section;
    bool nullKey = false;
    std::wstring key;
    std::wstring defaultText;
    DWORD size = 0;
    std::wstring path;
};

std::vector<ProfileRead>* gReads = nullptr;
decltype(&ORVMUI_GetPrivateProfileStringW) gRealRead = nullptr;

DWORD WINAPI CountingRead(LPCWSTR section, LPCWSTR key, LPCWSTR defaultText, LPWSTR buffer, DWORD size, LPCWSTR path)
{
    if (gReads) {
        gReads->push_back({section ? section : L"", key == nullptr, key ? key : L"", defaultText ? defaultText : L"",
                           size, path ? path : L""});
    }
    return gRealRead(section, key, defaultText, buffer, size, path);
}

class FileTest : public TracedTest, public ::testing::WithParamInterface<FileCase>
{
};

TEST_P(FileTest, ReadsThroughLocalisationLibrary)
{
    const FileCase& c = GetParam();
    ScratchFolder folder;
    const std::wstring path =
        c.contents ? folder.write(L"Launch.kua", c.contents) : folder.path() + L"\\Missing.kua";
    enableTracing();

    std::vector<ProfileRead> reads;
    bool on = false;
    {
        ImportSwap<decltype(&ORVMUI_GetPrivateProfileStringW)> swap(&__imp_ORVMUI_GetPrivateProfileStringW,
                                                                    &CountingRead);
        gRealRead = swap.original();
        gReads = &reads;
        on = IsConnectionBarOnInFile(path);
        gReads = nullptr;
    }
    EXPECT_EQ(on, c.on);

    ASSERT_EQ(static_cast<int>(reads.size()), c.reads);
    EXPECT_EQ(reads[0].section, L"ApplicationServers");
    EXPECT_TRUE(reads[0].nullKey);
    EXPECT_EQ(reads[0].defaultText, L"");
    EXPECT_EQ(reads[0].size, 260u);
    EXPECT_EQ(reads[0].path, path);
    if (reads.size() > 1) {
        EXPECT_EQ(reads[1].section, L"Desk"); // the first key of ApplicationServers
        EXPECT_EQ(reads[1].key, L"ConnectionBar");
        EXPECT_EQ(reads[1].defaultText, L"0");
        EXPECT_EQ(reads[1].size, 32u);
        EXPECT_EQ(reads[1].path, path);
    }

    // Traces 10 and 11 on every path.
    EXPECT_EQ(launcherNumbers(), (std::vector<USHORT>{10, 11}));
    const CapturedTrace read = launcherRecord(10);
    ASSERT_EQ(read.arguments.size(), 1u);
    EXPECT_EQ(read.rawWide(), path + std::wstring(1, L'\0'));
    const CapturedTrace answer = launcherRecord(11);
    ASSERT_EQ(answer.arguments.size(), 1u);
    EXPECT_EQ(answer.rawText(), std::string(c.on ? "true" : "false") + '\0');
}

#define QZ_DESK "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\n"

INSTANTIATE_TEST_SUITE_P(
    Table, FileTest,
    ::testing::Values(FileCase{"One", QZ_DESK "ConnectionBar=1\r\n", true, 2},
                      FileCase{"Two", QZ_DESK "ConnectionBar=2\r\n", true, 2},
                      FileCase{"Ten", QZ_DESK "ConnectionBar=10\r\n", true, 2},
                      FileCase{"LeadingNumber", QZ_DESK "ConnectionBar=3 monitors\r\n", true, 2},
                      FileCase{"Zero", QZ_DESK "ConnectionBar=0\r\n", false, 2},
                      FileCase{"NotANumber", QZ_DESK "ConnectionBar=on\r\n", false, 2},
                      FileCase{"KeyMissing", QZ_DESK "ScreenMode=1\r\n", false, 2},
                      FileCase{"AppSectionMissing", "[ApplicationServers]\r\nDesk=\r\n[Mail]\r\nConnectionBar=1\r\n",
                               false, 2},
                      FileCase{"AnyCaseNames", "[applicationservers]\r\nDesk=\r\n[DESK]\r\nconnectionbar=1\r\n",
                               true, 2},
                      FileCase{"FirstKeyNamesTheApp",
                               "[ApplicationServers]\r\nDesk=\r\nMail=\r\n[Mail]\r\nConnectionBar=1\r\n[Desk]\r\n"
                               "ConnectionBar=0\r\n",
                               false, 2},
                      FileCase{"LineFeedsOnly", "[ApplicationServers]\nDesk=\n[Desk]\nConnectionBar=1\n", true, 2},
                      // No application named: no second read.
                      FileCase{"ServersSectionMissing", "[Desk]\r\nConnectionBar=1\r\n", false, 1},
                      FileCase{"ServersSectionEmpty", "[ApplicationServers]\r\n[Desk]\r\nConnectionBar=1\r\n", false, 1},
                      FileCase{"EmptyFile", "", false, 1},
                      FileCase{"NoFile", nullptr, false, 1}),
    [](const ::testing::TestParamInfo<FileCase>& p) { return std::string(p.param.name); });

class FileTraceTest : public TracedTest
{
};

// Value 2 is on in a file and off as inline text.
TEST_F(FileTraceTest, ValueTwoDiffersBetweenFileAndText)
{
    const char text[] = QZ_DESK "ConnectionBar=2\r\n";
    ScratchFolder folder;
    const std::wstring path = folder.write(L"Two.kua", text);
    EXPECT_TRUE(IsConnectionBarOnInFile(path));
    EXPECT_FALSE(IsConnectionBarOnInText(std::wstring(text, text + sizeof text - 1)));
}

// Not enabled: the file is still read, nothing is traced.
TEST_F(FileTraceTest, FileTestWithoutSessionWritesNothing)
{
    ScratchFolder folder;
    const std::wstring path = folder.write(L"On.kua", QZ_DESK "ConnectionBar=1\r\n");
    EXPECT_TRUE(IsConnectionBarOnInFile(path));
    enableTracing(8);
    EXPECT_TRUE(IsConnectionBarOnInFile(path));
    EXPECT_TRUE(records().empty());
}

} // namespace
