// Where a launch request keeps its launch file: signed path on disk or inline text.
#include "CheckTestSupport.h"
#include "LaunchRequest.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ostream>

using checktest::Expand;
using checktest::Lower;
using qztest::ScratchFolder;

namespace {

struct PathCase
{
    const char* name;
    const wchar_t* commandLine; // "{dir}" is the scratch folder
    const wchar_t* expected;    // before lower-casing; empty: no path
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

// Real files in a scratch folder; the folder itself must survive the
// bare-word rules (no space, no quote, no launch-file extension in it).
class SignedPathTest : public ::testing::TestWithParam<PathCase>
{
protected:
    static void SetUpTestSuite()
    {
        folder_ = new ScratchFolder;
        folder_->write(L"Desk.kua", "x");
        folder_->write(L"Desk.tmp", "x");
        folder_->write(L"Only.tmp", "x");
        folder_->write(L"My Desk.kua", "x");
        folder_->makeFolder(L"Folder.kua");
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        folder_ = nullptr;
    }
    static const std::wstring& dir() { return folder_->path(); }

    static ScratchFolder* folder_;
};
ScratchFolder* SignedPathTest::folder_ = nullptr;

TEST_P(SignedPathTest, FindsExistingLaunchFile)
{
    const std::wstring lowered = Lower(dir());
    ASSERT_EQ(lowered.find_first_of(L" \""), std::wstring::npos) << "scratch folder unsuitable";
    ASSERT_EQ(lowered.find(L".kua"), std::wstring::npos);
    ASSERT_EQ(lowered.find(L".tmp"), std::wstring::npos);

    const PathCase& c = GetParam();
    const std::wstring expected = Lower(Expand(c.expected, dir()));
    EXPECT_EQ(ExtractSignedLaunchFilePath(Expand(c.commandLine, dir())), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignedPathTest,
    ::testing::Values(
        // Quoted switch: the path between the quotes, lower-cased.
        PathCase{"QuotedSwitch", L"viewer.exe /signedkuafile:\"{dir}\\Desk.KUA\" /clsessionid:7", L"{dir}\\Desk.kua"},
        PathCase{"QuotedSwitchTmp", L"viewer.exe /signedkuafile:\"{dir}\\Only.tmp\"", L"{dir}\\Only.tmp"},
        PathCase{"QuotedSwitchWithSpaceInPath", L"/signedkuafile:\"{dir}\\My Desk.kua\" /x", L"{dir}\\My Desk.kua"},
        PathCase{"QuotedSwitchMissingFile", L"viewer.exe /signedkuafile:\"{dir}\\Gone.kua\"", L""},
        PathCase{"SwitchInAnyCase", L"VIEWER.EXE /SignedKuaFile:\"{dir}\\DESK.KUA\"", L"{dir}\\Desk.kua"},
        PathCase{"ExistingFolderCounts", L"/signedkuafile:\"{dir}\\Folder.kua\"", L"{dir}\\Folder.kua"},
        // Bare switch: everything from the switch up to the extension.
        PathCase{"BareSwitchTmp", L"viewer.exe /signedkuafile:{dir}\\Only.TMP /storeurl:x", L"{dir}\\Only.tmp"},
        PathCase{"BareSwitchKeepsSpaces", L"viewer.exe /signedkuafile:{dir}\\My Desk.kua /x", L"{dir}\\My Desk.kua"},
        // ".kua" is looked for before ".tmp", whatever the switch named.
        PathCase{"KuaBeforeTmpBare", L"viewer.exe /signedkuafile:{dir}\\Desk.tmp {dir}\\Desk.kua", L"{dir}\\Desk.kua"},
        PathCase{"KuaBeforeTmpQuoted", L"viewer.exe /signedkuafile:\"{dir}\\Desk.tmp\" \"{dir}\\Desk.kua\"",
                 L"{dir}\\Desk.kua"},
        PathCase{"MissingKuaHidesExistingTmp", L"viewer.exe {dir}\\Desk.tmp {dir}\\Gone.kua", L""},
        PathCase{"TmpWhenNoKuaAnywhere", L"viewer.exe {dir}\\Desk.tmp", L"{dir}\\Desk.tmp"},
        // The extension is searched after the switch only; the bare word still finds it.
        PathCase{"ExtensionBeforeSwitch", L"viewer.exe {dir}\\Desk.kua /signedkuafile:none", L"{dir}\\Desk.kua"},
        PathCase{"TmpAfterSwitchDespiteKuaBefore", L"viewer.exe {dir}\\Gone.kua /signedkuafile:{dir}\\Desk.tmp /x",
                 L"{dir}\\Desk.tmp"},
        // Bare extension without a switch.
        PathCase{"BareWordAfterSpace", L"viewer.exe {dir}\\Desk.kua", L"{dir}\\Desk.kua"},
        PathCase{"WholeCommandLineIsPath", L"{dir}\\Desk.kua", L"{dir}\\Desk.kua"},
        PathCase{"QuotedBareWord", L"viewer.exe \"{dir}\\Desk.kua\" /x", L"{dir}\\Desk.kua"},
        PathCase{"SpaceAfterLastQuote", L"viewer.exe \"a b\" {dir}\\Desk.kua /x", L"{dir}\\Desk.kua"},
        PathCase{"QuoteBeforeNoSpaceAfterNoClosingQuote", L"viewer.exe \"{dir}\\Desk.kua /x", L""},
        // The word after the last space would name the file once ".." is resolved.
        PathCase{"QuoteInsideLastWord", L"viewer.exe {dir}\\a\"b\\..\\Desk.kua", L""},
        PathCase{"UnquotedSpaceCutsPath", L"viewer.exe {dir}\\My Desk.kua", L""},
        PathCase{"NoExtension", L"viewer.exe /signedkuafile:\"{dir}\\Desk.txt\"", L""},
        PathCase{"EmptyCommandLine", L"", L""}),
    [](const ::testing::TestParamInfo<PathCase>& p) { return std::string(p.param.name); });

// Without quotes only the last word before the extension is tried: as a
// relative name it resolves in the current folder.
TEST_F(SignedPathTest, UnquotedPathWithSpaceTriesOnlyLastWord)
{
    std::wstring found;
    {
        const qztest::ScopedCurrentFolder inDir(dir());
        ASSERT_TRUE(inDir.entered());
        found = ExtractSignedLaunchFilePath(Expand(L"viewer.exe {dir}\\My Desk.kua", dir()));
    }
    EXPECT_EQ(found, L"desk.kua");
}

struct InlineCase
{
    const char* name;
    const wchar_t* commandLine;
    std::wstring expected;
};

void PrintTo(const InlineCase& c, std::ostream* os)
{
    *os << c.name;
}

class InlineTextTest : public ::testing::TestWithParam<InlineCase>
{
};

TEST_P(InlineTextTest, CutsTextBeforeClosingQuote)
{
    EXPECT_EQ(ExtractInlineLaunchFile(GetParam().commandLine), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, InlineTextTest,
    ::testing::Values(
        InlineCase{"CrLfBeforeQuoteDropped", L"viewer.exe /KUAContents:\"[A]\r\nB=1\r\n\" /clsessionid:7", L"[A]\r\nB=1"},
        InlineCase{"CasePreserved", L"/KUAContents:\"[ApplicationServers]\r\nDesk=\r\n\"", L"[ApplicationServers]\r\nDesk="},
        InlineCase{"TwoCharactersLostWithoutCrLf", L"/KUAContents:\"abcd\" x", L"ab"},
        InlineCase{"QuoteAtTwoGivesEmpty", L"/KUAContents:\"ab\" x", L""},
        InlineCase{"QuoteAtOneWrapsToRest", L"/KUAContents:\"a\" tail", L"a\" tail"},
        InlineCase{"QuoteAtZeroWrapsToRest", L"x /KUAContents:\"\" tail", L"\" tail"},
        InlineCase{"NoClosingQuote", L"/KUAContents:\"abc\r\n", L""},
        InlineCase{"SwitchWithoutQuote", L"/KUAContents:abc\r\n\"", L""},
        InlineCase{"LowerCaseSwitch", L"/kuacontents:\"abc\r\n\"", L""},
        InlineCase{"OtherCaseSwitch", L"/KuaContents:\"abc\r\n\"", L""},
        InlineCase{"FirstSwitchWins", L"/KUAContents:\"one\r\n\" /KUAContents:\"two\r\n\"", L"one"},
        InlineCase{"NoSwitch", L"viewer.exe /signedkuafile:\"c:\\x.kua\"", L""}),
    [](const ::testing::TestParamInfo<InlineCase>& p) { return std::string(p.param.name); });

} // namespace
