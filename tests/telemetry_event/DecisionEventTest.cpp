// The viewer-decision event in this process: what reaches the sink (event,
// metadata, properties, configuration with the current device identifier),
// one context and sink per decision, and trace 12 when no sink can be made.
// The sampled delivery is in DecisionEventSampledTest.cpp.
#include "DeviceIdGenerator.h"
#include "Exports.h"
#include "HashUtility.h"
#include "LegacyRegistry.h"
#include "LegacyViewer.h"
#include "TallyportRecord.h"
#include "TelemetryEvent.h"
#include "TelemetryServiceConfiguration.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <any>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct SeenEvent
{
    Telemetry::Event event;
    Pairs properties;
    std::vector<std::uint32_t> flags;
    Telemetry::ZUB::Configuration configuration;
};

std::vector<SeenEvent> gSeen;
int gSinksMade = 0;
int gSinksAlive = 0;
bool gSinkThrows = false;

// The telemetry-service sink, noting what it is handed before it sends.
class NotingSink : public Telemetry::ZUB::Sink
{
public:
    explicit NotingSink(const Telemetry::ZUB::Configuration& copy) : Sink(copy)
    {
        ++gSinksMade;
        ++gSinksAlive;
    }
    ~NotingSink() override { --gSinksAlive; }

    bool send(const Telemetry::Event& event, const std::vector<Telemetry::Property>& properties) override
    {
        SeenEvent seen{event, {}, {}, config()};
        for (const Telemetry::Property& p : properties) {
            seen.properties.emplace_back(p.name, Telemetry::valueToString(p.value));
            seen.flags.push_back(p.flags);
        }
        gSeen.push_back(seen);
        if (gSinkThrows) {
            throw std::runtime_error("sink failed");
        }
        return Sink::send(event, properties);
    }
};

std::shared_ptr<Telemetry::ZUB::Sink> MakeNotingSink(const Telemetry::ZUB::Configuration& configuration)
{
    return std::make_shared<NotingSink>(configuration);
}
std::shared_ptr<Telemetry::ZUB::Sink> MakeNoSink(const Telemetry::ZUB::Configuration&)
{
    return nullptr;
}
std::shared_ptr<Telemetry::ZUB::Sink> MakeThrowing(const Telemetry::ZUB::Configuration&)
{
    throw std::bad_alloc();
}

TelemetryEventCalls WithSinkMaker(TelemetrySinkMaker maker)
{
    TelemetryEventCalls calls = PlatformTelemetryEventCalls();
    calls.makeSink = maker;
    return calls;
}

class DecisionEvent : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gSeen.clear();
        gSinksMade = 0;
        gSinkThrows = false;
    }
    void TearDown() override { gSinkThrows = false; }

    legacytest::LegacyRegistry registry_; // no values: the flag decides
    // The bridge is the process's, made by whichever decision came first in
    // this program, and the stand-in library answers true unless told: the
    // flag says false with or without that library.
    tallytest::ScopedEnvironment flagAnswer_{L"FLAGWELL_ANSWER_IsLegacyPanorelEnabled", L"0"};
    tallytest::TallyportRecording recording_;
};

const std::vector<Telemetry::Property> kLegacyProperties = {
    {"LegacyPanorelEnabled", std::string("true"), 0},
    {"LegacyPanorelReason", std::string("WindowsAppSdkNotInstalled"), 0},
};

TEST_F(DecisionEvent, SinkReceivesTheEventTheMetadataAndTheCurrentDeviceIdentifier)
{
    const Seam::ScopedOverride<TelemetryEventCalls> noting(TelemetryEventCallsHook(), WithSinkMaker(&MakeNotingSink));
    SendTelemetryEvent(kLegacyProperties, kPanorelEventName);

    ASSERT_EQ(gSeen.size(), 1u);
    const Telemetry::Event& event = gSeen[0].event;
    EXPECT_EQ(event.category, "");
    EXPECT_EQ(event.name, "Feature.AppExperience.Panorel");
    EXPECT_EQ(event.flags, 1u);
    EXPECT_EQ(event.payload.index(), 0u);
    EXPECT_EQ(std::get<0>(event.payload).index(), 0u) << "the default, empty payload";
    ASSERT_EQ(event.sinkMetadata.size(), 1u);
    const auto entry = event.sinkMetadata.find("ZUBSink");
    ASSERT_NE(entry, event.sinkMetadata.end());
    const auto* metadata = std::any_cast<Telemetry::ZUB::Metadata>(&entry->second);
    ASSERT_NE(metadata, nullptr);
    EXPECT_EQ(metadata->mode, 1u);
    EXPECT_EQ(metadata->sampleRate, 10u);
    EXPECT_EQ(gSeen[0].properties, (Pairs{{"LegacyPanorelEnabled", "true"},
                                          {"LegacyPanorelReason", "WindowsAppSdkNotInstalled"}}));
    EXPECT_EQ(gSeen[0].flags, (std::vector<std::uint32_t>{0, 0}));

    // The load-time record, with only the device identifier replaced.
    const Telemetry::ZUB::Configuration& atLoad = TelemetryServiceConfiguration();
    const Telemetry::ZUB::Configuration& sent = gSeen[0].configuration;
    const std::string deviceId = OrvantaUtility::DeviceIdGenerator::createClientID();
    ASSERT_EQ(deviceId.size(), 36u);
    EXPECT_NE(atLoad.deviceId, deviceId) << "the record built at load holds another identifier";
    EXPECT_EQ(sent.deviceId, deviceId);
    EXPECT_EQ(CurrentDeviceIdUtf8(), deviceId);
    EXPECT_EQ(sent.applicationId, atLoad.applicationId);
    EXPECT_EQ(sent.platform, atLoad.platform);
    EXPECT_TRUE(sent.key == atLoad.key) << "service key differs";
    EXPECT_EQ(sent.discoveryFilePath, atLoad.discoveryFilePath);
    EXPECT_EQ(sent.endpointUrl, atLoad.endpointUrl);
    EXPECT_EQ(sent.productName, atLoad.productName);
    EXPECT_EQ(sent.productVersion, atLoad.productVersion);
    EXPECT_EQ(gSinksAlive, 0) << "the sink is released after the send";
}

TEST_F(DecisionEvent, EachDecisionGetsItsOwnSinkAndContext)
{
    const Seam::ScopedOverride<TelemetryEventCalls> noting(TelemetryEventCallsHook(), WithSinkMaker(&MakeNotingSink));
    EXPECT_FALSE(QzLauncher_IsLegacyPanorelEnabled());
    ASSERT_TRUE(qztest::WriteDword(HKEY_LOCAL_MACHINE, 0, legacytest::kPanorelKey, legacytest::kMachineValue, 0));
    EXPECT_TRUE(QzLauncher_IsLegacyPanorelEnabled());
    EXPECT_EQ(gSinksMade, 2);
    EXPECT_EQ(gSinksAlive, 0);
    ASSERT_EQ(gSeen.size(), 2u);
    EXPECT_EQ(gSeen[0].properties, (Pairs{{"LegacyPanorelEnabled", "false"}}));
    EXPECT_EQ(gSeen[1].properties, (Pairs{{"LegacyPanorelEnabled", "true"},
                                          {"LegacyPanorelReason", "WindowsAppSdkNotInstalled"}}));
}

TEST_F(DecisionEvent, NoSinkTracesTwelveAndSendsNothing)
{
    for (const TelemetrySinkMaker maker : {&MakeNoSink, &MakeThrowing}) {
        const Seam::ScopedOverride<TelemetryEventCalls> failing(TelemetryEventCallsHook(), WithSinkMaker(maker));
        TraceCapture capture;
        capture.enable(9, KTF_ERROR);
        recording_.clear();
        EXPECT_NO_THROW(SendTelemetryEvent(kLegacyProperties, kPanorelEventName));
        EXPECT_EQ(capture.launcherNumbers(), std::vector<USHORT>{LaunchTrace::NoTelemetrySink});
        ASSERT_EQ(capture.launcherRecords(LaunchTrace::NoTelemetrySink).size(), 1u);
        EXPECT_TRUE(capture.launcherRecords(LaunchTrace::NoTelemetrySink)[0].arguments.empty());
        EXPECT_TRUE(recording_.calls().empty());

        // A failure message: not written to a session that asks for progress only.
        capture.clear();
        capture.enable(9, KTF_INFO);
        SendTelemetryEvent(kLegacyProperties, kPanorelEventName);
        EXPECT_TRUE(capture.launcherRecords(LaunchTrace::NoTelemetrySink).empty());

        // The decision does not notice.
        capture.enable(9, KTF_ERROR | KTF_INFO);
        capture.clear();
        EXPECT_FALSE(QzLauncher_IsLegacyPanorelEnabled());
        EXPECT_EQ(capture.launcherNumbers(),
                  (std::vector<USHORT>{LaunchTrace::LegacyQueryEntered, LaunchTrace::FeatureQueryAnswered,
                                       LaunchTrace::NoTelemetrySink, LaunchTrace::LegacyQueryAnswered}));
    }
}

TEST_F(DecisionEvent, EmptyDeviceIdentifierIsStillSent)
{
    static OrvantaUtility::HashCalls failing = OrvantaUtility::PlatformHashCalls();
    failing.finishHash = [](BCRYPT_HASH_HANDLE, PUCHAR, ULONG, ULONG) -> NTSTATUS {
        return static_cast<NTSTATUS>(0xC0000001);
    };
    const Seam::ScopedOverride<TelemetryEventCalls> noting(TelemetryEventCallsHook(), WithSinkMaker(&MakeNotingSink));
    {
        const Seam::ScopedOverride<OrvantaUtility::HashCalls> hash(OrvantaUtility::HashCallsHook(), failing);
        SendTelemetryEvent(kLegacyProperties, kPanorelEventName);
    }
    ASSERT_EQ(gSeen.size(), 1u);
    EXPECT_EQ(gSeen[0].configuration.deviceId, "");
    EXPECT_EQ(gSeen[0].configuration.applicationId, TelemetryServiceConfiguration().applicationId);
}

TEST_F(DecisionEvent, SinkThatThrowsChangesNoAnswer)
{
    const Seam::ScopedOverride<TelemetryEventCalls> noting(TelemetryEventCallsHook(), WithSinkMaker(&MakeNotingSink));
    gSinkThrows = true;
    EXPECT_NO_THROW(SendTelemetryEvent(kLegacyProperties, kPanorelEventName));
    EXPECT_FALSE(QzLauncher_IsLegacyPanorelEnabled());
    ASSERT_TRUE(qztest::WriteDword(HKEY_LOCAL_MACHINE, 0, legacytest::kPanorelKey, legacytest::kMachineValue, 0));
    EXPECT_TRUE(DecideLegacyViewer());
    EXPECT_EQ(gSeen.size(), 3u);
    EXPECT_EQ(gSinksAlive, 0);
}

} // namespace
