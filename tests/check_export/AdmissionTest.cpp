// Check export and the admission phase of the driver: answers, registry use and traces.
#include "CheckTestSupport.h"
#include "Exports.h"
#include "Launcher.h"
#include "LauncherRegistry.h"

#include <gtest/gtest.h>

#include <ostream>

// Import slots of this program; the launcher core is linked in and uses them.
extern "C" decltype(&RegOpenKeyExW) __imp_RegOpenKeyExW;
extern "C" decltype(&RegQueryValueExW) __imp_RegQueryValueExW;

using checktest::ImportSwap;
using checktest::Lower;
using qztest::ScratchFolder;
using checktest::TracedTest;
using checktest::kInlineOff;
using checktest::kInlineOn;
using checktest::ViewerSwitchGuard;

namespace {

const char kFileOn[] = "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nConnectionBar=1\r\n";

using Numbers = std::vector<USHORT>;
const Numbers kInlineAdmitted = {41, 24, 26, 27, 30, 42};
const Numbers kInlineSwitchedOff = {41, 24, 26, 27, 29, 42};

struct RegistryUse
{
    struct Open
    {
        HKEY root;
        std::wstring subKey;
        REGSAM sam;
        LSTATUS status;
    };
    std::vector<Open> opens;
    int queries = 0;
};

RegistryUse* gUse = nullptr;
decltype(&RegOpenKeyExW) gRealOpen = nullptr;
decltype(&RegQueryValueExW) gRealQuery = nullptr;

LSTATUS WINAPI WatchedOpen(HKEY root, LPCWSTR subKey, DWORD options, REGSAM sam, PHKEY result)
{
    const LSTATUS status = gRealOpen(root, subKey, options, sam, result);
    if (gUse) {
        gUse->opens.push_back({root, subKey ? subKey : L"", sam, status});
    }
    return status;
}

LSTATUS WINAPI WatchedQuery(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size)
{
    if (gUse) {
        ++gUse->queries;
    }
    return gRealQuery(key, name, reserved, type, data, size);
}

// Records the registry calls of the launcher core while alive.
class RegistryWatch
{
public:
    RegistryWatch()
        : open_(&__imp_RegOpenKeyExW, &WatchedOpen), query_(&__imp_RegQueryValueExW, &WatchedQuery)
    {
        gRealOpen = open_.original();
        gRealQuery = query_.original();
        gUse = &use_;
    }
    ~RegistryWatch() { gUse = nullptr; }
    const RegistryUse& use() const { return use_; }

private:
    ImportSwap<decltype(&RegOpenKeyExW)> open_;
    ImportSwap<decltype(&RegQueryValueExW)> query_;
    RegistryUse use_;
};

class AdmissionTest : public TracedTest
{
protected:
    // QzLauncher_Check with the registry watched.
    bool check(const wchar_t* commandLine)
    {
        RegistryWatch watch;
        const bool answer = QzLauncher_Check(commandLine);
        use_ = watch.use();
        return answer;
    }
    bool check(const std::wstring& commandLine) { return check(commandLine.c_str()); }

    void expectOnlyViewerSwitchRead() const
    {
        ASSERT_EQ(use_.opens.size(), 1u);
        EXPECT_EQ(use_.opens[0].root, HKEY_CURRENT_USER);
        EXPECT_EQ(use_.opens[0].subKey, L"SOFTWARE\\Orvanta\\Halvane\\Panorel");
        EXPECT_EQ(use_.opens[0].sam, static_cast<REGSAM>(KEY_QUERY_VALUE));
        // One value query, when the key is there to be queried.
        EXPECT_EQ(use_.queries, use_.opens[0].status == ERROR_SUCCESS ? 1 : 0);
    }

    void expectAnswerTrace(bool answer) const
    {
        const CapturedTrace r = launcherRecord(42);
        ASSERT_EQ(r.arguments.size(), 1u);
        EXPECT_EQ(r.rawText(), answer ? std::string("TRUE", 5) : std::string("FALSE", 6));
    }
    void expectBarTrace(bool on) const
    {
        const CapturedTrace r = launcherRecord(30);
        ASSERT_EQ(r.arguments.size(), 1u);
        EXPECT_EQ(r.rawText(), on ? std::string("enabled", 8) : std::string("disabled", 9));
    }

    ViewerSwitchGuard viewerSwitch_;
    RegistryUse use_;
};

// ---------------------------------------------------------------- empty request

TEST_F(AdmissionTest, EmptyOrNullCommandLineAnswersFalseWithoutRegistry)
{
    viewerSwitch_.setDword(1);
    enableTracing();
    const wchar_t empty[] = L"";
    for (const wchar_t* commandLine : {static_cast<const wchar_t*>(empty), static_cast<const wchar_t*>(nullptr)}) {
        SCOPED_TRACE(commandLine ? "empty" : "null");
        clearRecords();
        EXPECT_FALSE(check(commandLine));
        EXPECT_TRUE(use_.opens.empty());
        EXPECT_EQ(use_.queries, 0);
        EXPECT_EQ(launcherNumbers(), (Numbers{41, 24, 25, 42}));
        EXPECT_TRUE(launcherRecord(25).arguments.empty());
        expectAnswerTrace(false);
    }
}

// ---------------------------------------------------------------- viewer switch

struct SwitchCase
{
    const char* name;
    bool present;
    DWORD type; // when not present: REG_NONE leaves the key as found, anything else creates it empty
    std::vector<BYTE> data;
    bool enabled;   // answer of the check on a request whose bar is on
    bool dwordRead; // ReadRegistryDword succeeds
};

void PrintTo(const SwitchCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<BYTE> Bytes(std::initializer_list<BYTE> bytes)
{
    return std::vector<BYTE>(bytes);
}

class ViewerSwitchTest : public AdmissionTest, public ::testing::WithParamInterface<SwitchCase>
{
protected:
    void SetUp() override
    {
        AdmissionTest::SetUp();
        const SwitchCase& c = GetParam();
        if (c.present) {
            viewerSwitch_.set(c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        } else if (c.type == REG_NONE) {
            viewerSwitch_.removeValue();
        } else {
            viewerSwitch_.createKeyOnly();
        }
    }
};

TEST_P(ViewerSwitchTest, OnlyAReadZeroStopsTheRequest)
{
    const SwitchCase& c = GetParam();
    enableTracing();
    EXPECT_EQ(check(kInlineOn), c.enabled);
    expectOnlyViewerSwitchRead();
    if (c.enabled) {
        EXPECT_EQ(launcherNumbers(), kInlineAdmitted);
        expectBarTrace(true);
    } else {
        EXPECT_EQ(launcherNumbers(), kInlineSwitchedOff);
    }
    expectAnswerTrace(c.enabled);

    EXPECT_EQ(IsViewerEnabled(), c.enabled);
    EXPECT_EQ(LaunchViewer(kInlineOn.c_str(), true), c.enabled);
}

TEST_P(ViewerSwitchTest, DwordReaderTakesOnlyFourByteDwords)
{
    const SwitchCase& c = GetParam();
    DWORD value = 0xA5A5A5A5;
    EXPECT_EQ(ReadRegistryDword(HKEY_CURRENT_USER, kPanorelKey, kPanorelEnabledValue, &value), c.dwordRead);
    if (c.dwordRead) {
        DWORD expected = 0;
        std::memcpy(&expected, c.data.data(), sizeof expected);
        EXPECT_EQ(value, expected);
        EXPECT_TRUE(ReadRegistryDword(HKEY_CURRENT_USER, kPanorelKey, kPanorelEnabledValue, nullptr));
    } else {
        EXPECT_EQ(value, 0xA5A5A5A5u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ViewerSwitchTest,
    ::testing::Values(SwitchCase{"Missing", false, REG_NONE, {}, true, false},
                      SwitchCase{"MissingInExistingKey", false, REG_DWORD, {}, true, false},
                      SwitchCase{"DwordZero", true, REG_DWORD, Bytes({0, 0, 0, 0}), false, true},
                      SwitchCase{"DwordOne", true, REG_DWORD, Bytes({1, 0, 0, 0}), true, true},
                      SwitchCase{"DwordHighBitsOnly", true, REG_DWORD, Bytes({0, 1, 0, 0}), true, true},
                      SwitchCase{"DwordAllOnes", true, REG_DWORD, Bytes({0xFF, 0xFF, 0xFF, 0xFF}), true, true},
                      SwitchCase{"StringZero", true, REG_SZ, Bytes({'0', 0, 0, 0}), true, false},
                      SwitchCase{"QwordZero", true, REG_QWORD, Bytes({0, 0, 0, 0, 0, 0, 0, 0}), true, false},
                      SwitchCase{"BinaryZero", true, REG_BINARY, Bytes({0, 0, 0, 0}), true, false},
                      SwitchCase{"ShortDwordZero", true, REG_DWORD, Bytes({0, 0}), true, false},
                      SwitchCase{"LongDwordZero", true, REG_DWORD, Bytes({0, 0, 0, 0, 0, 0, 0, 0}), true, false}),
    [](const ::testing::TestParamInfo<SwitchCase>& p) { return std::string(p.param.name); });

TEST_F(AdmissionTest, DwordReaderMissingKeyLeavesOutputAlone)
{
    DWORD value = 7;
    EXPECT_FALSE(ReadRegistryDword(HKEY_CURRENT_USER, L"SOFTWARE\\Orvanta\\Halvane\\Panorel\\NoSuchKey",
                                   kPanorelEnabledValue, &value));
    EXPECT_EQ(value, 7u);
}

// ---------------------------------------------------------------- request forms

TEST_F(AdmissionTest, InlineBarOffAnswersFalse)
{
    viewerSwitch_.removeValue();
    enableTracing();
    EXPECT_FALSE(check(kInlineOff));
    EXPECT_EQ(launcherNumbers(), kInlineAdmitted); // same steps, other answers
    expectBarTrace(false);
    expectAnswerTrace(false);
}

// Without inline text or a launch file the whole command line is the text.
TEST_F(AdmissionTest, WholeCommandLineServesAsLaunchFileText)
{
    viewerSwitch_.removeValue();
    enableTracing();
    struct
    {
        const wchar_t* commandLine;
        bool on;
    } const cases[] = {
        {L"viewer.exe /clsessionid:1\n[ApplicationServers]\nDesk=\n[Desk]\nConnectionBar=1\n", true},
        // Inline text that comes out empty (closing quote at 2) falls back the same way.
        {L"viewer.exe /KUAContents:\"ab\"\n[ApplicationServers]\nDesk=\n[Desk]\nConnectionBar=1\n", true},
        {L"viewer.exe /clsessionid:1 /storeurl:x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.commandLine)));
        clearRecords();
        EXPECT_EQ(check(c.commandLine), c.on);
        EXPECT_EQ(launcherNumbers(), (Numbers{41, 24, 26, 28, 30, 42}));
        expectBarTrace(c.on);
        expectAnswerTrace(c.on);
    }
}

// Inline text wins over the rest of the command line.
TEST_F(AdmissionTest, InlineTextIsTestedNotTheCommandLine)
{
    viewerSwitch_.removeValue();
    enableTracing();
    const std::wstring commandLine = kInlineOff + L"\n[ApplicationServers]\nDesk=\n[Desk]\nConnectionBar=1\n";
    EXPECT_FALSE(check(commandLine));
    EXPECT_EQ(launcherNumbers(), kInlineAdmitted);
}

class SignedFileTest : public AdmissionTest
{
protected:
    std::wstring request(const std::wstring& path) const
    {
        return L"viewer.exe /signedkuafile:\"" + path + L"\" /clsessionid:9";
    }
    ScratchFolder folder_;
};

TEST_F(SignedFileTest, FileBarDecidesAndPathIsTracedLowerCased)
{
    viewerSwitch_.removeValue();
    struct
    {
        const wchar_t* name;
        const char* contents;
        bool on;
    } const cases[] = {
        {L"Desk.KUA", kFileOn, true},
        {L"Two.kua", "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nConnectionBar=2\r\n", true},
        {L"Off.kua", "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nConnectionBar=0\r\n", false},
        {L"Bare.kua", "[Desk]\r\nConnectionBar=1\r\n", false},
    };
    enableTracing();
    for (const auto& c : cases) {
        const std::wstring path = folder_.write(c.name, c.contents);
        SCOPED_TRACE(testing::PrintToString(path));
        clearRecords();
        // The host's buffer is left as it was, though the driver lower-cases its copy.
        std::wstring hostBuffer = request(path);
        const std::wstring before = hostBuffer;
        EXPECT_EQ(check(hostBuffer.c_str()), c.on);
        EXPECT_EQ(hostBuffer, before);
        expectOnlyViewerSwitchRead();
        EXPECT_EQ(launcherNumbers(), (Numbers{41, 24, 10, 11, 30, 42}));
        const CapturedTrace read = launcherRecord(10);
        ASSERT_EQ(read.arguments.size(), 1u);
        EXPECT_EQ(read.rawWide(), Lower(path) + std::wstring(1, L'\0'));
        expectBarTrace(c.on);
        expectAnswerTrace(c.on);
    }
}

// The per-user switch is tested before the file is read.
TEST_F(SignedFileTest, SwitchedOffBeforeFileIsRead)
{
    viewerSwitch_.setDword(0);
    const std::wstring path = folder_.write(L"Desk.kua", kFileOn);
    enableTracing();
    EXPECT_FALSE(check(request(path)));
    EXPECT_EQ(launcherNumbers(), (Numbers{41, 24, 29, 42}));
    expectAnswerTrace(false);
}

// A launch file that no longer exists leaves an inline request (the whole command line).
TEST_F(SignedFileTest, MissingFileFallsBackToText)
{
    viewerSwitch_.removeValue();
    enableTracing();
    EXPECT_FALSE(check(request(folder_.path() + L"\\Gone.kua")));
    EXPECT_EQ(launcherNumbers(), (Numbers{41, 24, 26, 28, 30, 42}));
}

// ---------------------------------------------------------------- trace gating

struct GateCase
{
    const char* name;
    bool enable;
    UCHAR level;
    ULONG flags;
    Numbers empty;    // traces of an empty request
    Numbers admitted; // traces of an inline request whose bar is on
    Numbers refused;  // traces of the same request with the switch off
};

void PrintTo(const GateCase& c, std::ostream* os)
{
    *os << c.name;
}

class TraceGateTest : public AdmissionTest, public ::testing::WithParamInterface<GateCase>
{
};

TEST_P(TraceGateTest, AnswersDoNotDependOnTracing)
{
    const GateCase& c = GetParam();
    if (c.enable) {
        enableTracing(c.level, c.flags);
    }
    EXPECT_FALSE(check(L""));
    EXPECT_EQ(launcherNumbers(), c.empty);

    clearRecords();
    viewerSwitch_.removeValue();
    EXPECT_TRUE(check(kInlineOn));
    EXPECT_EQ(launcherNumbers(), c.admitted);

    clearRecords();
    viewerSwitch_.setDword(0);
    EXPECT_FALSE(check(kInlineOn));
    EXPECT_EQ(launcherNumbers(), c.refused);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TraceGateTest,
    ::testing::Values(GateCase{"NotEnabled", false, 0, 0, {}, {}, {}},
                      GateCase{"LevelEightAllFlags", true, 8, 0xFFFFFFFF, {}, {}, {}},
                      GateCase{"LevelNineBothFlags", true, 9, KTF_ERROR | KTF_INFO, {41, 24, 25, 42},
                               kInlineAdmitted, kInlineSwitchedOff},
                      GateCase{"HighestLevel", true, 255, 0xFFFFFFFF, {41, 24, 25, 42}, kInlineAdmitted,
                               kInlineSwitchedOff},
                      GateCase{"FailuresOnly", true, 9, KTF_ERROR, {25}, {}, {}},
                      GateCase{"ProgressOnly", true, 9, KTF_INFO, {41, 24, 42}, kInlineAdmitted, kInlineSwitchedOff},
                      GateCase{"OtherFlagsOnly", true, 9, 0xFFFFFFFF & ~(KTF_ERROR | KTF_INFO), {}, {}, {}}),
    [](const ::testing::TestParamInfo<GateCase>& p) { return std::string(p.param.name); });

// One record in full: the answer of the export.
TEST_F(AdmissionTest, AnswerRecordLayout)
{
    viewerSwitch_.removeValue();
    enableTracing();
    EXPECT_TRUE(check(kInlineOn));
    const CapturedTrace r = launcherRecord(42);
    EXPECT_EQ(r.session, kSession);
    EXPECT_EQ(r.header.Class.Type, 0xFF);
    EXPECT_EQ(r.header.Flags, 0x001A0000u);
    EXPECT_EQ(r.header.Size, 80u);
    TRACEHANDLE context = 0;
    std::memcpy(&context, reinterpret_cast<const unsigned char*>(&r.header) + 8, sizeof context);
    EXPECT_EQ(context, kSession);
    EXPECT_TRUE(IsEqualGUID(r.guid, kLauncherMessageGuid));
    // Every record of the check goes under the launcher's message GUID.
    EXPECT_EQ(launcherNumbers().size(), records().size());
}

} // namespace
