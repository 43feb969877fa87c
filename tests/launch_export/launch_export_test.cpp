#include "LegacyRegistry.h"
#include "StandinViewer.h"
#include "TestSupport.h"
#include "TraceCapture.h"

#include "Exports.h"
#include "Handover.h"
#include "TelemetryEvent.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

const std::string kCrlf = "\r\n";
const std::string kBarOnText =
    "[ApplicationServers]" + kCrlf + "Desk=" + kCrlf + "[Desk]" + kCrlf + "ConnectionBar=1" + kCrlf;

std::wstring InlineRequest(const std::string& launchFileText, const std::wstring& switches)
{
    return L"/KUAContents:\"" + qztest::Wide(launchFileText) + L"\" " + switches;
}

// The stand-in viewer writes what it received to QZ_VIEWER_RECORD.
class LaunchExport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        record_ = folder_.path() + L"\\viewer-record.txt";
        SetEnvironmentVariableW(L"QZ_VIEWER_RECORD", record_.c_str());
        events() = 0;
        capture_.enable();
    }
    void TearDown() override { SetEnvironmentVariableW(L"QZ_VIEWER_RECORD", nullptr); }

    static int& events()
    {
        static int count = 0;
        return count;
    }
    static void Count(const std::vector<Telemetry::Property>&, const std::string&) { ++events(); }

    bool Launch(const std::wstring& commandLine, qztest::ViewerRecord* record = nullptr)
    {
        DeleteFileW(record_.c_str());
        capture_.clear();
        const bool answer = QzLauncher_Launch(commandLine.c_str());
        if (record) {
            const CapturedTrace* created = capture_.find(LaunchTrace::ViewerProcessCreated);
            EXPECT_NE(created, nullptr) << "no viewer was started; launcher traces: "
                                        << ::testing::PrintToString(capture_.launcherNumbers());
            if (created) {
                EXPECT_TRUE(qztest::AwaitViewerRecord(created->dword(), record_, *record));
            }
        }
        return answer;
    }

    std::string TraceText(USHORT number) const
    {
        const CapturedTrace* t = capture_.find(number);
        return t ? t->text() : "<none>";
    }

    legacytest::LegacyRegistry registry_; // current viewer unless a test says otherwise
    qztest::ScratchFolder folder_;
    TraceCapture capture_;
    std::wstring record_;
    Seam::ScopedOverride<TelemetryEventCalls> sender_{TelemetryEventCallsHook(), {&Count}};
};

TEST_F(LaunchExport, InlineRequestStartsTheCurrentViewerBesideTheHost)
{
    const std::wstring commandLine = InlineRequest(kBarOnText, L"/ExtSessionId:0x10 /clsessionid:Ab12");
    qztest::ViewerRecord record;
    ASSERT_TRUE(Launch(commandLine, &record));

    EXPECT_EQ(capture_.launcherNumbers(),
              (std::vector<USHORT>{45, 24, 26, 27, 30, 15, 35, 39, 46}));
    EXPECT_EQ(TraceText(30), "enabled");
    EXPECT_EQ(TraceText(35), "true");
    EXPECT_EQ(TraceText(46), "TRUE");
    EXPECT_EQ(events(), 1) << "one decision, one event";

    const std::wstring viewer = qztest::CurrentViewerPath();
    EXPECT_EQ(qztest::Wide(record.get("exe")), viewer);
    EXPECT_EQ(record.commandLine(), L"\"" + viewer + L"\"  /extsessionid:16 /clsessionid:Ab12");
    // The inline text (less the two characters before its closing quote) and its NUL.
    const std::wstring text = qztest::Wide(kBarOnText.substr(0, kBarOnText.size() - 2));
    EXPECT_EQ(record.mapping(), qztest::BytesOfWide(text, true));
    const std::wstring input = qztest::WideFromBytes(record.standardInput());
    const std::wstring expectedStart = L"/kuacontentsize:" + std::to_wstring((text.size() + 1) * 2) + L" /kuafilecontent:";
    EXPECT_EQ(input.substr(0, expectedStart.size()), expectedStart);
    EXPECT_EQ(record.get("usestdhandles"), "1");
    // One allow entry for the launching user, read back with the file rights mapped.
    const std::string dacl = record.get("dacl");
    EXPECT_EQ(dacl.rfind("D:P(A;;", 0), 0u) << dacl;
    EXPECT_EQ(std::count(dacl.begin(), dacl.end(), '('), 1) << dacl;
    const std::string owner = ";;;" + qztest::Utf8(qztest::CurrentUserSid()) + ")";
    EXPECT_EQ(dacl.substr(dacl.size() - owner.size()), owner) << dacl;
}

TEST_F(LaunchExport, MachineValueZeroStartsTheLegacyViewer)
{
    qztest::WriteDword(HKEY_LOCAL_MACHINE, 0, legacytest::kPanorelKey, legacytest::kMachineValue, 0);
    qztest::ViewerRecord record;
    ASSERT_TRUE(Launch(InlineRequest(kBarOnText, L""), &record));
    EXPECT_EQ(qztest::Wide(record.get("exe")), qztest::LegacyViewerPath());
    EXPECT_EQ(record.commandLine(), L"\"" + qztest::LegacyViewerPath() + L"\"  /extsessionid:");
    EXPECT_EQ(events(), 1);
}

TEST_F(LaunchExport, SignedLaunchFileIsPassedByItsLongPath)
{
    const std::wstring file = folder_.write(L"Desk.kua", kBarOnText);
    const std::wstring lower = [&] {
        std::wstring l = file;
        for (auto& c : l) {
            c = static_cast<wchar_t>(towlower(c));
        }
        return l;
    }();
    wchar_t longPath[MAX_PATH] = {};
    ASSERT_GT(GetLongPathNameW(lower.c_str(), longPath, MAX_PATH), 0u);

    qztest::ViewerRecord record;
    ASSERT_TRUE(Launch(L"/signedkuafile:\"" + file + L"\" /extsessionid:42 /resourceid:Desk", &record));
    EXPECT_EQ(TraceText(35), "false");
    EXPECT_EQ(record.commandLine(), L"\"" + qztest::CurrentViewerPath() + L"\" \"" + longPath +
                                        L"\" /extsessionid:42 \"/resourceid:Desk\"");
    EXPECT_NE(record.get("usestdhandles"), "1");
    EXPECT_FALSE(record.has("mapping"));
}

TEST_F(LaunchExport, RefusedInAdmissionSendsNoEventAndStartsNothing)
{
    struct Case
    {
        const char* name;
        std::wstring commandLine;
    };
    const Case cases[] = {
        {"empty", L""},
        {"connection bar off", InlineRequest("[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nConnectionBar=0\r\n", L"")},
        {"no launch file at all", L"/clsessionid:1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Launch(c.commandLine));
        EXPECT_EQ(capture_.find(LaunchTrace::ViewerProcessCreated), nullptr);
        EXPECT_EQ(TraceText(46), "FALSE");
    }
    EXPECT_EQ(events(), 0);
}

TEST_F(LaunchExport, NoSecurityDescriptorStillStartsTheViewer)
{
    HandoverCalls calls = PlatformHandoverCalls();
    calls.openProcessToken = [](HANDLE, DWORD, PHANDLE) -> BOOL {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    };
    qztest::ViewerRecord record;
    bool answer = false;
    {
        Seam::ScopedOverride<HandoverCalls> noToken(HandoverCallsHook(), calls);
        answer = Launch(InlineRequest(kBarOnText, L""), &record);
    }

    EXPECT_TRUE(answer);
    EXPECT_EQ(capture_.find(17)->dword(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_NE(capture_.find(32), nullptr);
    EXPECT_NE(record.get("usestdhandles"), "1") << "no pipe without a mapping";
    EXPECT_FALSE(record.has("mapping"));
}

TEST_F(LaunchExport, RepeatedLaunchesLeaveNoHandleBehind)
{
    const std::wstring commandLine = InlineRequest(kBarOnText, L"/clsessionid:7");
    qztest::ViewerRecord record;
    ASSERT_TRUE(Launch(commandLine, &record)); // first use loads what stays loaded
    const DWORD before = qztest::HandleCount();
    for (int i = 0; i < 15; ++i) {
        ASSERT_TRUE(Launch(commandLine, &record));
    }
    Launch(L"");
    Launch(InlineRequest("[ApplicationServers]\r\n", L""));
    EXPECT_EQ(qztest::HandleCount(), before);
}

// A host folder whose viewer is missing or not signed by the maker.
class LaunchElsewhere : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const wchar_t* name : {L"launch_probe.exe", L"orvmui.dll", L"qzhost.exe", L"QZLauncher.dll"}) {
            ASSERT_TRUE(CopyFileW((qztest::BinDir() + L"\\" + name).c_str(), (folder_.path() + L"\\" + name).c_str(),
                                  FALSE));
        }
        request_ = folder_.write(L"request.txt", qztest::Utf8(InlineRequest(kBarOnText, L"")));
    }
    void PlaceViewer(const wchar_t* material)
    {
        ASSERT_TRUE(CopyFileW(qztest::ViewerMaterialPath(material).c_str(),
                              (folder_.path() + L"\\Orvanta.Panorel.App.exe").c_str(), FALSE));
    }
    qztest::ProgramRun Probe() { return qztest::RunProgram(folder_.path() + L"\\launch_probe.exe", request_); }

    legacytest::LegacyRegistry registry_;
    qztest::ScratchFolder folder_;
    std::wstring request_;
};

TEST_F(LaunchElsewhere, ViewerFailingThePublisherCheckIsNotStarted)
{
    const std::wstring viewer = folder_.path() + L"\\Orvanta.Panorel.App.exe";
    struct Case
    {
        const char* name;
        const wchar_t* material; // null: no viewer at all
    };
    const Case cases[] = {{"missing", nullptr}, {"unsigned", L"unsigned.exe"}, {"other publisher", L"other.exe"},
                          {"tampered", L"tampered.exe"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileW(viewer.c_str());
        if (c.material) {
            PlaceViewer(c.material);
        }
        const qztest::ProgramRun run = Probe();
        ASSERT_TRUE(run.started);
        EXPECT_EQ(run.LinesStartingWith("ANSWER FALSE").size(), 1u);
        EXPECT_EQ(run.LinesStartingWith("TRACE 31 " + qztest::Utf8(viewer)).size(), 1u);
        EXPECT_TRUE(run.LinesStartingWith("TRACE 39").empty());
        EXPECT_EQ(run.LinesStartingWith("EVENTS 1").size(), 1u);
    }
}

TEST_F(LaunchElsewhere, HostAnswersTrueOnlyWithTheMakersViewer)
{
    const std::wstring host = folder_.path() + L"\\qzhost.exe";
    const std::wstring args = L"QzLauncher_Launch --from-file \"" + request_ + L"\"";
    PlaceViewer(L"unsigned.exe");
    EXPECT_EQ(qztest::RunProgram(host, args).exitCode, 1u);
    PlaceViewer(L"maker.exe");
    const std::wstring record = folder_.path() + L"\\record.txt";
    const qztest::ProgramRun run = qztest::RunProgram(host, args, {{L"QZ_VIEWER_RECORD", record}});
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.LinesStartingWith("QzLauncher_Launch -> TRUE").size(), 1u);
    qztest::ViewerRecord seen;
    EXPECT_TRUE(qztest::AwaitViewerRecord(0, record, seen));
    EXPECT_EQ(qztest::Wide(seen.get("exe")), folder_.path() + L"\\Orvanta.Panorel.App.exe");
}

// What the demo's refused launch relies on: with --await-started the host
// counts the processes its call started and ends only after they did, so a
// started viewer's record is there when the host ends.
TEST_F(LaunchElsewhere, HostCountsAndAwaitsWhatItsCallStarted)
{
    const std::wstring host = folder_.path() + L"\\qzhost.exe";
    const std::wstring record = folder_.path() + L"\\record.txt";
    const std::wstring args = L"--await-started 60000 QzLauncher_Launch --from-file \"" + request_ + L"\"";
    struct Case
    {
        const char* name;
        const wchar_t* material;
        DWORD exitCode;
        const char* counted;
        bool recorded;
    };
    const Case cases[] = {{"other publisher", L"other.exe", 1, "processes the call started 0 0", false},
                          {"maker", L"maker.exe", 0, "processes the call started 1 0", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileW(record.c_str());
        PlaceViewer(c.material);
        const qztest::ProgramRun run = qztest::RunProgram(host, args, {{L"QZ_VIEWER_RECORD", record}}, false, 90000);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.LinesStartingWith(c.counted).size(), 1u) << ::testing::PrintToString(run.lines);
        EXPECT_EQ(GetFileAttributesW(record.c_str()) != INVALID_FILE_ATTRIBUTES, c.recorded);
    }
}

} // namespace
