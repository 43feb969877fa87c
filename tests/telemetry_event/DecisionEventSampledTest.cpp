// The viewer-decision event end to end: the stand-in host loads the real
// QZLauncher.dll, which hands each decision to the stand-in analytics library
// beside it. The event is sampled one second in ten, so each call is made in a
// second computed in advance from the same generator.
#include "DeviceIdGenerator.h"
#include "LegacyRegistry.h"
#include "SampledSeconds.h"
#include "StandinViewer.h"
#include "TallyportRecord.h"
#include "TelemetryServiceConfiguration.h"
#include "TelemetryServiceSettings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;
using tallytest::TallyportCall;

const std::string kCrlf = "\r\n";
const std::string kBarOnText =
    "[ApplicationServers]" + kCrlf + "Desk=" + kCrlf + "[Desk]" + kCrlf + "ConnectionBar=1" + kCrlf;
// A device GUID for the record built at load, so that the event's identifier
// is seen to replace it.
const wchar_t kLoadTimeGuid[] = L"9f3c2a10-1111-2222-3333-444455556666";

std::vector<TallyportCall> DecisionEvents(const tallytest::TallyportRecording& recording)
{
    std::vector<TallyportCall> out;
    for (const TallyportCall& call : recording.calls()) {
        if (call.exportName == "OrvAnalyticsLogEventWithPropertiesV2" ||
            call.exportName == "OrvAnalyticsForceLogEvent" || call.exportName == "OrvAnalyticsLogEventWithProperties") {
            out.push_back(call);
        }
    }
    return out;
}

class DecisionEventThroughTheHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        deviceGuid_.emplace(HKEY_LOCAL_MACHINE, 0, kSparvelKeyPath, kDeviceGuidValueName);
        ASSERT_TRUE(qztest::WriteString(HKEY_LOCAL_MACHINE, 0, kSparvelKeyPath, kDeviceGuidValueName, kLoadTimeGuid));
        request_ = scratch_.write(L"request.txt", "/KUAContents:\"" + kBarOnText + "\" /clsessionid:7");
        viewerRecord_ = scratch_.file(L"viewer.txt");
    }

    qztest::ProgramRun Host(const std::wstring& exportName, bool withRequest = false)
    {
        std::wstring arguments = exportName;
        if (withRequest) {
            arguments += L" --from-file \"" + request_ + L"\"";
        }
        return qztest::RunProgram(qztest::BinDir() + L"\\qzhost.exe", arguments,
                                  {{L"QZ_VIEWER_RECORD", viewerRecord_}});
    }

    // The export's answer as the host printed it.
    static std::string Answer(const qztest::ProgramRun& run, const std::string& exportName)
    {
        for (const std::string& line : run.LinesStartingWith(exportName + " -> ")) {
            return line.substr(exportName.size() + 4);
        }
        return "(no answer)";
    }

    // The first trust check in a prefix can take seconds: not inside the one
    // the test waited for.
    void WarmUp()
    {
        Host(L"QzLauncher_Launch", true);
        qztest::ViewerRecord viewer;
        qztest::AwaitViewerRecord(0, viewerRecord_, viewer);
        DeleteFileW(viewerRecord_.c_str());
    }

    void ExpectClientRecord(const TallyportCall& call)
    {
        const Telemetry::ZUB::Configuration& c = TelemetryServiceConfiguration();
        EXPECT_EQ(call.text("client.applicationId"), "Orvanta.NimbrelApp.Win.Prod");
        EXPECT_EQ(call.text("client.platform"), "Windows");
        EXPECT_EQ(call.text("client.deviceId"), OrvantaUtility::DeviceIdGenerator::createClientID())
            << "the identifier computed now, not the one read at load";
        EXPECT_EQ(call.number("client.keyLength"), 32);
        EXPECT_TRUE(call.field("client.key").raw == tallytest::KeyFingerprint(QZ_TELEMETRY_SERVICE_KEY))
            << "service key differs";
        EXPECT_EQ(call.text("client.discoveryFilePath"), c.discoveryFilePath);
        EXPECT_EQ(call.text("client.endpointUrl"), c.endpointUrl);
        EXPECT_EQ(call.text("client.productName"), "Orvanta.NimbrelApp");
        EXPECT_EQ(call.text("client.productVersion"), c.productVersion);
        EXPECT_EQ(call.number("client.customDimensionCount"), 0);
    }

    void ExpectEventRecord(const TallyportCall& call, const Pairs& properties)
    {
        EXPECT_EQ(call.exportName, "OrvAnalyticsLogEventWithPropertiesV2");
        EXPECT_EQ(call.text("module"), "Tallyport.dll");
        EXPECT_EQ(call.text("event.name"), "Feature.AppExperience.Panorel");
        EXPECT_EQ(call.number("event.flag"), 0) << "mode 1";
        EXPECT_EQ(call.number("event.propertyCount"), static_cast<long long>(properties.size()));
        EXPECT_EQ(call.pairs("property"), properties);
        EXPECT_EQ(call.number("flag"), 0) << "event flags 1";
        EXPECT_EQ(call.number("value"), 1);
        ExpectClientRecord(call);
    }

    legacytest::LegacyRegistry registry_; // no values, no feature-flag library
    std::optional<qztest::RegistryValueGuard> deviceGuid_;
    qztest::ScratchFolder scratch_;
    tallytest::TallyportRecording recording_;
    std::wstring request_;
    std::wstring viewerRecord_;
};

TEST_F(DecisionEventThroughTheHost, LegacyQueryInAPassingSecond)
{
    qztest::ProgramRun check;
    qztest::ProgramRun query;
    ASSERT_NE(qztest::RunInSecond(true,
                                  [&] {
                                      recording_.clear();
                                      check = Host(L"QzLauncher_Check", true);
                                      query = Host(L"QzLauncher_IsLegacyPanorelEnabled");
                                  }),
              0)
        << "no attempt stayed inside a passing second";
    EXPECT_EQ(Answer(check, "QzLauncher_Check"), "TRUE");
    EXPECT_EQ(Answer(query, "QzLauncher_IsLegacyPanorelEnabled"), "FALSE");
    const std::vector<TallyportCall> events = DecisionEvents(recording_);
    ASSERT_EQ(events.size(), 1u) << "the check decides nothing and sends nothing";
    ExpectEventRecord(events[0], {{"LegacyPanorelEnabled", "false"}});
    std::string record;
    ASSERT_TRUE(qztest::ReadWholeFile(recording_.path(), record));
    EXPECT_EQ(record.find(QZ_TELEMETRY_SERVICE_KEY), std::string::npos) << "the service key was recorded in the clear";
}

TEST_F(DecisionEventThroughTheHost, LaunchInAPassingSecond)
{
    ASSERT_TRUE(qztest::WriteDword(HKEY_LOCAL_MACHINE, 0, legacytest::kPanorelKey, legacytest::kMachineValue, 0));
    WarmUp();
    qztest::ProgramRun launch;
    ASSERT_NE(qztest::RunInSecond(true,
                                  [&] {
                                      recording_.clear();
                                      launch = Host(L"QzLauncher_Launch", true);
                                  }),
              0)
        << "no attempt stayed inside a passing second";
    EXPECT_EQ(Answer(launch, "QzLauncher_Launch"), "TRUE");
    qztest::ViewerRecord viewer;
    ASSERT_TRUE(qztest::AwaitViewerRecord(0, viewerRecord_, viewer));
    EXPECT_EQ(qztest::Wide(viewer.get("exe")), qztest::LegacyViewerPath());
    const std::vector<TallyportCall> events = DecisionEvents(recording_);
    ASSERT_EQ(events.size(), 1u) << "one decision per launch";
    ExpectEventRecord(events[0], {{"LegacyPanorelEnabled", "true"}, {"LegacyPanorelReason", "WindowsAppSdkNotInstalled"}});
}

TEST_F(DecisionEventThroughTheHost, SampledAwaySecondSendsNothingAndChangesNoAnswer)
{
    WarmUp();
    qztest::ProgramRun query;
    qztest::ProgramRun launch;
    ASSERT_NE(qztest::RunInSecond(false,
                                  [&] {
                                      recording_.clear();
                                      query = Host(L"QzLauncher_IsLegacyPanorelEnabled");
                                      launch = Host(L"QzLauncher_Launch", true);
                                  }),
              0);
    EXPECT_EQ(Answer(query, "QzLauncher_IsLegacyPanorelEnabled"), "FALSE");
    EXPECT_EQ(Answer(launch, "QzLauncher_Launch"), "TRUE");
    qztest::ViewerRecord viewer;
    ASSERT_TRUE(qztest::AwaitViewerRecord(0, viewerRecord_, viewer));
    EXPECT_EQ(qztest::Wide(viewer.get("exe")), qztest::CurrentViewerPath());
    EXPECT_TRUE(DecisionEvents(recording_).empty());
    EXPECT_TRUE(recording_.calls().empty()) << "the library is not even loaded for a dropped event";
}

} // namespace
