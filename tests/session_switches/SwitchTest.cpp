// Session switches, the numeric session identifier, the quoted long path and the
// viewer's command line.
#include "Scoped.h"
#include "SessionSwitches.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

struct ArgumentCase
{
    const wchar_t* commandLine;
    const wchar_t* arguments; // inline mode: begins with the space before /extsessionid:
};

// Host command line in, viewer argument string out.
const ArgumentCase kArgumentCases[] = {
    {L"", L" /extsessionid:"},
    {L"/KUAContents:\"[App]\" connectionbar=1", L" /extsessionid:"},
    {L"/clsessionid:A /CLSESSIONID:B", L" /extsessionid: /clsessionid:B"},
    {L"\"/resourceid:My App\" /extsessionid:42", L" /extsessionid:42 \"/resourceid:My App\""},
    // numeric identifier, base 0, unsigned then signed
    {L"/extsessionid:0x10", L" /extsessionid:16"},
    {L"/extsessionid:0X1f", L" /extsessionid:31"},
    {L"/extsessionid:010", L" /extsessionid:8"},
    {L"/extsessionid:12ab", L" /extsessionid:12"},
    {L"/extsessionid:-1", L" /extsessionid:4294967295"},
    {L"/extsessionid:-0x1", L" /extsessionid:4294967295"},
    {L"/extsessionid:+5", L" /extsessionid:5"},
    {L"/extsessionid:4294967295", L" /extsessionid:4294967295"},
    {L"/extsessionid:4294967296", L" /extsessionid:"},
    {L"/extsessionid:99999999999999999999", L" /extsessionid:"},
    {L"/extsessionid:-4294967296", L" /extsessionid:"},
    {L"/extsessionid:abc", L" /extsessionid:"},
    {L"/extsessionid:", L" /extsessionid:"},
    {L"/extsessionid:0008", L" /extsessionid:0"},
    {L"/extsessionid:a:7", L" /extsessionid:7"},
    {L"/extsessionid::5", L" /extsessionid:5"},
    {L"/extsessionid:\t7", L" /extsessionid:7"},
    {L"/ExtSessionId:007 /extsessionid:3", L" /extsessionid:3"},
    // keys lower-cased, values kept
    {L"/TransactionID:AbC /StoreUrl:https://Store.Example/Path",
     L" /extsessionid: /transactionid:AbC /storeurl:https://Store.Example/Path"},
    // tokens without a colon, unknown switches, near misses: nothing
    {L"/clsessionid clsessionid:x /clsessionidx:y /unknown:1 /storeurl", L" /extsessionid:"},
    {L"/clsessionid:", L" /extsessionid: /clsessionid:"},
    // every slot, given out of order, comes out in slot order
    {L"/gatewayurl:g /storeurl:s /resourceid:r /isbrowserextensionlaunch:1 /cmmainwindowhandle:0x20 "
     L"/reconnecthwnd:0x10 /transactionid:t /clsessionid:c /extsessionid:3",
     L" /extsessionid:3 /clsessionid:c /transactionid:t /reconnecthwnd:0x10 /cmmainwindowhandle:0x20 "
     L"/isbrowserextensionlaunch:1 \"/resourceid:r\" /storeurl:s /gatewayurl:g"},
    // extra spaces give no tokens
    {L"   /clsessionid:A      /transactionid:T   ", L" /extsessionid: /clsessionid:A /transactionid:T"},
    // quotes anywhere in a token are dropped
    {L"/clsessionid:\"A\"B", L" /extsessionid: /clsessionid:AB"},
    // an unbalanced quote runs to the end of the line and stays one value
    {L"/clsessionid:A \"/storeurl:x /gatewayurl:y", L" /extsessionid: /clsessionid:A \"/storeurl:x /gatewayurl:y\""},
    {L"\"", L" /extsessionid:"},
    // a value that came quoted with a space or tab stays one argument for the viewer
    {L"\"/storeurl:https://s /gatewayurl:evil\"", L" /extsessionid: \"/storeurl:https://s /gatewayurl:evil\""},
    {L"/clsessionid:A\t/transactionid:T", L" /extsessionid: \"/clsessionid:A\t/transactionid:T\""},
    // backslashes before a closing quote are doubled
    {L"\"/resourceid:dir\\\"", L" /extsessionid: \"/resourceid:dir\\\\\""},
    {L"\"/storeurl:a b\\\\\"", L" /extsessionid: \"/storeurl:a b\\\\\\\\\""},
    {L"/storeurl:a\\b\\", L" /extsessionid: /storeurl:a\\b\\"},
};

TEST(ViewerArguments, CommandLineInArgumentStringOut)
{
    for (const auto& c : kArgumentCases) {
        EXPECT_EQ(BuildViewerArguments(L"", ParseLaunchSwitches(c.commandLine)), c.arguments)
            << "command line: " << testing::PrintToString(std::wstring(c.commandLine));
    }
}

// What a viewer built on the platform's argument rules sees of its command line.
std::vector<std::wstring> ViewerArgv(const std::wstring& commandLine)
{
    int count = 0;
    const Scoped::LocalMemory<LPWSTR*> argv(CommandLineToArgvW(commandLine.c_str(), &count));
    std::vector<std::wstring> args;
    for (int i = 0; argv && i < count; ++i) {
        args.emplace_back(argv.get()[i]);
    }
    return args;
}

TEST(ViewerArguments, EachPassedSwitchReachesTheViewerAsOneArgument)
{
    const std::wstring viewer = L"C:\\Program Files\\Client\\Orvanta.Panorel.App.exe";
    const std::wstring host = L"\"/resourceid:My App\\\" \"/storeurl:https://s /gatewayurl:evil\" "
                              L"/clsessionid:a\tb /transactionid:T /extsessionid:5";
    const auto args = ViewerArgv(ComposeViewerCommandLine(viewer, BuildViewerArguments(L"", ParseLaunchSwitches(host))));
    const std::vector<std::wstring> expected = {
        viewer, L"/extsessionid:5", L"/clsessionid:a\tb", L"/transactionid:T", L"/resourceid:My App\\",
        L"/storeurl:https://s /gatewayurl:evil",
    };
    EXPECT_EQ(args, expected);
}

TEST(ViewerArguments, LaterSwitchOfAKindWinsAndKeepsItsOwnValue)
{
    const LaunchSwitches s = ParseLaunchSwitches(L"/clsessionid:A /CLSESSIONID:B /ClSessionId:Ab12");
    EXPECT_EQ(s.clSessionId, L"/clsessionid:Ab12");
    for (std::size_t i = 0; i < kLaunchSwitchCount; ++i) {
        if (i != 1) {
            EXPECT_TRUE(s.slot(i).empty()) << i;
        }
    }
}

TEST(ViewerArguments, SwitchNamesInSlotOrder)
{
    const wchar_t* names[] = {L"/extsessionid:",       L"/clsessionid:",
                              L"/transactionid:",      L"/reconnecthwnd:",
                              L"/cmmainwindowhandle:", L"/isbrowserextensionlaunch:",
                              L"/resourceid:",         L"/storeurl:",
                              L"/gatewayurl:"};
    for (std::size_t i = 0; i < kLaunchSwitchCount; ++i) {
        EXPECT_EQ(LaunchSwitchName(i), names[i]);
    }
}

TEST(SplitCommandLine, QuotesAndSpaces)
{
    using V = std::vector<std::wstring>;
    EXPECT_EQ(SplitCommandLine(L"a \"b c\" d", false), (V{L"a", L"\"b c\"", L"d"}));
    EXPECT_EQ(SplitCommandLine(L"a \"b c\" d", true), (V{L"a", L"b c", L"d"}));
    EXPECT_EQ(SplitCommandLine(L"  a   b  ", true), (V{L"a", L"b"}));
    EXPECT_EQ(SplitCommandLine(L"a\tb c", true), (V{L"a\tb", L"c"}));
    EXPECT_EQ(SplitCommandLine(L"x\"y z", true), (V{L"xy z"}));
    EXPECT_EQ(SplitCommandLine(L"x\"y z", false), (V{L"x\"y z"}));
    EXPECT_EQ(SplitCommandLine(L"\"\" a", true), (V{L"a"}));
    EXPECT_EQ(SplitCommandLine(L"\"\" a", false), (V{L"\"\"", L"a"}));
    EXPECT_EQ(SplitCommandLine(L"", true), V{});
    EXPECT_EQ(SplitCommandLine(L"     ", false), V{});
}

TEST(NumericSwitchValue, NoTextNoValue)
{
    EXPECT_FALSE(NumericSwitchValue(L"", L":").has_value());
    EXPECT_EQ(NumericSwitchValue(L"42", L":").value_or(L"none"), L"42");
    EXPECT_EQ(NumericSwitchValue(L"/x:1:2:3", L":").value_or(L"none"), L"3");
    EXPECT_EQ(NumericSwitchValue(L"/x:9", L"").value_or(L"none"), L"none");
    EXPECT_EQ(NumericSwitchValue(L"/extsessionid:0x10", L":").value_or(L"none"), L"16");
    // The number starts one past the separator's position, even for a longer
    // separator: the rest of that separator is read as part of the number.
    EXPECT_EQ(NumericSwitchValue(L"/x::17", L"::").value_or(L"none"), L"none");
    EXPECT_EQ(NumericSwitchValue(L"id=x7", L"x7").value_or(L"none"), L"7");
}

unsigned long Throws(const std::wstring&, std::size_t*, int)
{
    throw 5;
}
long ThrowsSigned(const std::wstring&, std::size_t*, int)
{
    throw std::out_of_range("x");
}
unsigned long SeesBase(const std::wstring&, std::size_t* index, int base)
{
    *index = 3;
    return static_cast<unsigned long>(base);
}

TEST(NumericSwitchValue, TryParseCatchesWhateverTheParserThrows)
{
    std::size_t index = 0;
    const int base = 16;
    EXPECT_FALSE(TryParseUnsigned(&Throws, L"1", &index, &base).ok);
    EXPECT_FALSE(TryParseSigned(&ThrowsSigned, L"1", &index, &base).ok);
    const ParsedNumber seen = TryParseUnsigned(&SeesBase, L"1", &index, &base);
    EXPECT_TRUE(seen.ok);
    EXPECT_EQ(seen.value, 16u);
    EXPECT_EQ(index, 3u);
    const ParsedNumber negative = TryParseSigned(&StandardSignedParser, L"-2", &index, &base);
    EXPECT_TRUE(negative.ok);
    EXPECT_EQ(negative.value, 0xFFFFFFFEu);
}

TEST(QuotedLongPath, ExistingFileGetsItsLongForm)
{
    qztest::ScratchFolder folder;
    const std::wstring longName = folder.file(L"A rather long launch file name.kua");
    ASSERT_TRUE(qztest::WriteWholeFile(longName, "[x]\r\n"));
    wchar_t shortName[MAX_PATH] = {};
    const DWORD shortLength = GetShortPathNameW(longName.c_str(), shortName, MAX_PATH);
    ASSERT_GT(shortLength, 0u);
    wchar_t expected[MAX_PATH] = {};
    ASSERT_GT(GetLongPathNameW(longName.c_str(), expected, MAX_PATH), 0u);

    EXPECT_EQ(QuotedLongPath(longName), L"\"" + std::wstring(expected) + L"\"");
    EXPECT_EQ(QuotedLongPath(shortName), L"\"" + std::wstring(expected) + L"\"");
}

TEST(QuotedLongPath, MissingFileIsQuotedAsGiven)
{
    const std::wstring missing = L"c:\\no such folder\\desk.kua";
    EXPECT_EQ(QuotedLongPath(missing), L"\"" + missing + L"\"");
    EXPECT_EQ(QuotedLongPath(L""), L"\"\"");
}

TEST(QuotedLongPath, PathOverMaxPathTakesTheLargerBuffer)
{
    qztest::ScratchFolder folder;
    std::wstring deep = folder.path();
    while (deep.size() < 300) {
        deep += L"\\" + std::wstring(40, L'd');
        ASSERT_TRUE(CreateDirectoryW(deep.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    }
    const std::wstring file = deep + L"\\desk.kua";
    ASSERT_TRUE(qztest::WriteWholeFile(file, "[x]\r\n"));
    ASSERT_GT(file.size(), static_cast<std::size_t>(MAX_PATH));

    const DWORD needed = GetLongPathNameW(file.c_str(), nullptr, 0);
    ASSERT_GT(needed, static_cast<DWORD>(MAX_PATH));
    std::wstring expected(needed, L'\0');
    expected.resize(GetLongPathNameW(file.c_str(), &expected[0], needed));
    EXPECT_EQ(QuotedLongPath(file), L"\"" + expected + L"\"");
}

// Answers for a fake GetLongPathNameW: the first call, then every later one.
DWORD gFirstAnswer = 0;
DWORD gLaterAnswer = 0;
int gCalls = 0;
DWORD WINAPI FakeLongPath(LPCWSTR, LPWSTR buffer, DWORD size)
{
    const DWORD answer = gCalls++ == 0 ? gFirstAnswer : gLaterAnswer;
    if (answer > 0 && answer < size) {
        for (DWORD i = 0; i < answer; ++i) {
            buffer[i] = L'L';
        }
        buffer[answer] = L'\0';
    }
    return answer;
}

TEST(QuotedLongPath, RetryOnlyUsesAnAnswerThatFits)
{
    const std::wstring given = L"c:\\f\\desk.kua";
    struct Case
    {
        DWORD first, later;
        std::wstring expected;
        int calls;
    };
    const Case cases[] = {
        {12, 0, L"\"" + std::wstring(12, L'L') + L"\"", 1},
        {0, 0, L"\"" + given + L"\"", 1},
        {300, 299, L"\"" + std::wstring(299, L'L') + L"\"", 2},
        {300, 0, L"\"" + given + L"\"", 2},
        {300, 400, L"\"" + given + L"\"", 2}, // grew again between the calls
        {300, 300, L"\"" + given + L"\"", 2},
    };
    for (const auto& c : cases) {
        gFirstAnswer = c.first;
        gLaterAnswer = c.later;
        gCalls = 0;
        EXPECT_EQ(QuotedLongPath(given, &FakeLongPath), c.expected) << c.first << "/" << c.later;
        EXPECT_EQ(gCalls, c.calls);
    }
}

TEST(ViewerCommandLine, InlineModeHasTwoSpacesAfterTheViewer)
{
    LaunchRequest request;
    request.commandLine = L"/KUAContents:\"[a]\" /extsessionid:42 /storeurl:https://s";
    request.launchFileText = L"[a]";
    request.inlineMode = true;
    EXPECT_EQ(BuildViewerCommandLine(L"C:\\A\\B\\Orvanta.Panorel.App.exe", request),
              L"\"C:\\A\\B\\Orvanta.Panorel.App.exe\"  /extsessionid:42 /storeurl:https://s");
}

TEST(ViewerCommandLine, FileModeStartsWithTheQuotedLongPath)
{
    qztest::ScratchFolder folder;
    const std::wstring file = folder.file(L"Desk Top.kua");
    ASSERT_TRUE(qztest::WriteWholeFile(file, "[x]\r\n"));
    std::wstring lower = file;
    for (auto& c : lower) {
        c = static_cast<wchar_t>(towlower(c));
    }
    LaunchRequest request;
    request.commandLine = L"\"" + lower + L"\" /extsessionid:0x2A /clsessionid:c1";
    request.signedPath = lower;
    request.inlineMode = false;
    EXPECT_EQ(BuildViewerCommandLine(L"C:\\V\\PNClassic.exe", request),
              L"\"C:\\V\\PNClassic.exe\" " + QuotedLongPath(lower) + L" /extsessionid:42 /clsessionid:c1");

    request.signedPath = L"c:\\files\\desk.kua";
    request.commandLine = L"/signedkuafile:c:\\files\\desk.kua";
    EXPECT_EQ(BuildViewerCommandLine(L"C:\\V\\PNClassic.exe", request),
              L"\"C:\\V\\PNClassic.exe\" \"c:\\files\\desk.kua\" /extsessionid:");
}

TEST(ViewerCommandLine, LongAndOddCommandLinesDoNotBreakTheParser)
{
    std::wstring huge;
    for (int i = 0; i < 20000; ++i) {
        huge += L"/storeurl:" + std::to_wstring(i) + L" \"/resourceid:" + std::to_wstring(i) + L" x ";
    }
    huge += std::wstring(1 << 20, L'"');
    huge += L" /clsessionid:" + std::wstring(100000, L'c');
    const LaunchSwitches s = ParseLaunchSwitches(huge);
    EXPECT_EQ(s.clSessionId.size(), 13u + 100000u);
    const std::wstring args = BuildViewerArguments(L"", s);
    EXPECT_EQ(args.rfind(L" /extsessionid:", 0), 0u);
}

} // namespace
