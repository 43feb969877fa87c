// The telemetry-service sink, through the process-wide bridge to the stand-in
// library beside this program: records, metadata, sampling, required and
// "label" properties, answers, the immediate-logging call, and a context.
#include "Telemetry.h"
#include "TallyportRecord.h"
#include "TelemetryTestDoubles.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

using namespace Telemetry;
using tallytest::ScopedEnvironment;
using tallytest::TallyportCall;
using tallytest::TallyportRecording;
using TelemetryTest::RecordingLogger;
using TelemetryTest::stringProperty;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Every sink of this program carries this configuration, so whichever send
// comes first configures the bridge with it.
const ZUB::Configuration& Config()
{
    static const ZUB::Configuration config{"Orvanta.NimbrelApp.Win.Prod",
                                           "Windows",
                                           "9f3c2a10-1111-2222-3333-444455556666",
                                           "test-service-key-000000000000000",
                                           "C:\\users\\test\\Temp\\zubDiscovery.txt",
                                           "https://telemetry.example/telemetry/Orvanta.NimbrelApp.Win.Prod/",
                                           "Orvanta.NimbrelApp",
                                           "24.5.1"};
    return config;
}

Event ZubEvent(std::string name, std::optional<ZUB::Metadata> metadata, std::uint32_t flags = 1,
               std::string category = "")
{
    Event event{std::move(category), std::move(name), Payload{}, flags, {}};
    if (metadata)
        event.sinkMetadata[ZubSinkName] = *metadata;
    return event;
}

constexpr ZUB::Metadata kEveryEvent{1, 1};

std::vector<TallyportCall> Only(const TallyportRecording& recording, const char* exportName)
{
    std::vector<TallyportCall> out;
    for (const TallyportCall& call : recording.calls())
    {
        if (call.exportName == exportName)
            out.push_back(call);
    }
    return out;
}

std::vector<TallyportCall> V2Calls(const TallyportRecording& recording)
{
    return Only(recording, "OrvAnalyticsLogEventWithPropertiesV2");
}

} // namespace

TEST(ZubSink, NameFeaturesAndConfiguration)
{
    ZUB::Sink sink(Config());
    EXPECT_EQ(sink.name(), "ZUBSink");
    EXPECT_EQ(sink.name(), ZubSinkName);
    EXPECT_EQ(sink.supportedFeatures(), (FeatureSet{6, 7, 8}));
    EXPECT_EQ(sink.config().endpointUrl, Config().endpointUrl);
    EXPECT_EQ(sink.config().productVersion, Config().productVersion);
}

TEST(ZubSink, DeliveredEventRecordAsTheLibrarySeesIt)
{
    TallyportRecording recording;
    ZUB::Sink sink(Config());
    const std::vector<Property> properties = {stringProperty("LegacyPanorelEnabled", "true"),
                                              stringProperty("Empty", ""), stringProperty("label", "kept back", 1),
                                              stringProperty("Label", "an ordinary pair"),
                                              stringProperty("Reason", "machine value")};
    EXPECT_TRUE(sink.send(ZubEvent("Feature.AppExperience.Panorel", kEveryEvent, 1, "ignored category"), properties));

    const std::vector<TallyportCall> calls = recording.calls();
    ASSERT_EQ(calls.size(), 1u);
    const TallyportCall& call = calls[0];
    EXPECT_EQ(call.exportName, "OrvAnalyticsLogEventWithPropertiesV2");
    EXPECT_EQ(call.text("module"), "Tallyport.dll");
    EXPECT_EQ(call.text("event.name"), "Feature.AppExperience.Panorel") << "the category is not sent";
    EXPECT_EQ(call.number("event.flag"), 0) << "mode 1";
    EXPECT_EQ(call.number("event.propertyCount"), 3);
    EXPECT_EQ(call.pairs("property"),
              (Pairs{{"LegacyPanorelEnabled", "true"}, {"Label", "an ordinary pair"}, {"Reason", "machine value"}}));
    EXPECT_EQ(call.number("flag"), 0) << "event flags 1";
    EXPECT_EQ(call.number("value"), 1);

    // The bridge's copy of this configuration, eight strings in order.
    const ZUB::Configuration& c = Config();
    EXPECT_EQ(call.text("client.applicationId"), c.applicationId);
    EXPECT_EQ(call.text("client.platform"), c.platform);
    EXPECT_EQ(call.text("client.deviceId"), c.deviceId);
    // The stand-in keeps only the key's length and digest, so that neither
    // its record nor a failure message here holds the key.
    EXPECT_EQ(call.number("client.keyLength"), static_cast<long long>(c.key.size()));
    EXPECT_EQ(call.field("client.key").raw.size(), std::string("sha256:").size() + 64);
    EXPECT_TRUE(call.field("client.key").raw == tallytest::KeyFingerprint(c.key)) << "service key differs";
    std::string record;
    ASSERT_TRUE(qztest::ReadWholeFile(recording.path(), record));
    EXPECT_EQ(record.find(c.key), std::string::npos) << "the service key was recorded in the clear";
    EXPECT_EQ(call.text("client.discoveryFilePath"), c.discoveryFilePath);
    EXPECT_EQ(call.text("client.endpointUrl"), c.endpointUrl);
    EXPECT_EQ(call.text("client.productName"), c.productName);
    EXPECT_EQ(call.text("client.productVersion"), c.productVersion);
    EXPECT_EQ(call.text("client.extra"), std::nullopt);
    EXPECT_EQ(call.number("dimensionCount"), 0);
    EXPECT_EQ(call.pointer("dimensions"), 0u);
}

TEST(ZubSink, ModeAndEventFlagsBecomeTheRecordFlagAndTheBool)
{
    TallyportRecording recording;
    ZUB::Sink sink(Config());
    struct Row
    {
        std::uint32_t mode;
        std::uint32_t eventFlags;
        long long recordFlag;
        long long boolean;
    };
    for (const Row& row : {Row{0, 0, 1, 1}, Row{0, 1, 1, 0}, Row{1, 0, 0, 1}, Row{7, 2, 0, 0}})
    {
        SCOPED_TRACE(std::to_string(row.mode) + "/" + std::to_string(row.eventFlags));
        recording.clear();
        EXPECT_TRUE(sink.send(ZubEvent("e", ZUB::Metadata{row.mode, 0}, row.eventFlags), {}));
        const std::vector<TallyportCall> calls = V2Calls(recording);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].number("event.flag"), row.recordFlag);
        EXPECT_EQ(calls[0].number("flag"), row.boolean);
        // No pairs: a null array and a count of 0.
        EXPECT_EQ(calls[0].pointer("event.properties"), 0u);
        EXPECT_EQ(calls[0].number("event.propertyCount"), 0);
    }
}

TEST(ZubSink, WithoutItsMetadataNothingIsSent)
{
    TallyportRecording recording;
    ZUB::Sink sink(Config());
    Event other = ZubEvent("e", std::nullopt);
    other.sinkMetadata["OrvAnalyticsSink"] = kEveryEvent;
    Event wrongType = ZubEvent("e", std::nullopt);
    wrongType.sinkMetadata[ZubSinkName] = std::string("mode 1");
    Event wrongCase = ZubEvent("e", std::nullopt);
    wrongCase.sinkMetadata["ZubSink"] = kEveryEvent;
    for (const Event& event : {ZubEvent("e", std::nullopt), other, wrongType, wrongCase})
    {
        EXPECT_FALSE(sink.findMetadata(event).has_value());
        EXPECT_FALSE(sink.send(event, {stringProperty("a", "1")}));
    }
    EXPECT_TRUE(recording.calls().empty());

    const std::optional<ZUB::Metadata> found = sink.findMetadata(ZubEvent("e", ZUB::Metadata{3, 10}));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->mode, 3u);
    EXPECT_EQ(found->sampleRate, 10u);
}

TEST(ZubSink, RequiredPropertiesAndTheLabel)
{
    TallyportRecording recording;
    ZUB::Sink sink(Config());
    const Event event = ZubEvent("e", kEveryEvent);

    // flags 1 and empty: false, nothing reaches the library.
    EXPECT_FALSE(sink.send(event, {stringProperty("a", "1"), stringProperty("user", "", 1)}));
    EXPECT_TRUE(recording.calls().empty());

    // Other flags with an empty text, and an empty "label" even when
    // required, are just left out.
    EXPECT_TRUE(sink.send(event, {stringProperty("a", "", 3), stringProperty("b", "", 2), stringProperty("label", "", 1),
                                  stringProperty("c", "3", 1)}));
    std::vector<TallyportCall> calls = V2Calls(recording);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pairs("property"), (Pairs{{"c", "3"}}));

    // The label is kept by the list but never sent; a later one replaces it.
    ZUB::CStringPropertyList owned;
    ZUB::CStringPropertyList view = sink.buildPropertyList(
        {stringProperty("label", "first"), stringProperty("x", "1"), stringProperty("label", "second")}, owned);
    EXPECT_EQ(owned.label, "second");
    EXPECT_EQ(view.label, "second");
    ASSERT_EQ(owned.pairs.size(), 1u);
    ASSERT_EQ(view.pairs.size(), 1u);
    EXPECT_EQ(view.pairs[0].key, owned.pairs[0].key) << "the second list holds the same strings";
    EXPECT_STREQ(owned.pairs[0].key, "x");
    EXPECT_STREQ(owned.pairs[0].value, "1");
    ZUB::releasePairs(owned);
    EXPECT_TRUE(owned.pairs.empty());

    // What was built before the missing property is left to the caller.
    ZUB::CStringPropertyList partial;
    EXPECT_THROW(sink.buildPropertyList({stringProperty("x", "1"), stringProperty("user", "", 1)}, partial),
                 ZUB::MissingRequiredPropertyException);
    EXPECT_EQ(partial.pairs.size(), 1u);
    ZUB::releasePairs(partial);
}

TEST(ZubSink, MissingRequiredPropertyText)
{
    const ZUB::MissingRequiredPropertyException error("user");
    EXPECT_STREQ(error.what(), "Missing required property: user");
    const ZUB::MissingRequiredPropertyException copy(error);
    EXPECT_STREQ(copy.what(), "Missing required property: user");
    EXPECT_STREQ(ZUB::MissingRequiredPropertyException("").what(), "Missing required property: ");
}

TEST(ZubSink, MakeCStringPairCopiesBothTexts)
{
    const std::string name = "key";
    const std::string text("va\0lue", 6);
    const ZUB::CStringPair made = ZUB::makeCStringPair(name, text);
    ASSERT_TRUE(made.valid);
    EXPECT_STREQ(made.pair.key, "key");
    EXPECT_EQ(std::memcmp(made.pair.value, "va\0lue\0", 7), 0);
    std::free(const_cast<char*>(made.pair.key));
    std::free(const_cast<char*>(made.pair.value));
}

TEST(ZubSink, LibraryAnswersDecideTheResult)
{
    TallyportRecording recording;
    ZUB::Sink sink(Config());
    const Event event = ZubEvent("e", kEveryEvent);
    {
        ScopedEnvironment refuse(L"TALLYPORT_ANSWER", L"0");
        EXPECT_FALSE(sink.send(event, {}));
    }
    {
        ScopedEnvironment two(L"TALLYPORT_ANSWER", L"2");
        EXPECT_TRUE(sink.send(event, {})) << "any non-zero answer is success";
    }
    {
        ScopedEnvironment negative(L"TALLYPORT_ANSWER", L"-1");
        EXPECT_TRUE(sink.send(event, {}));
    }
    EXPECT_EQ(V2Calls(recording).size(), 3u);
}

TEST(ZubSink, ForceGoesToTheImmediateCall)
{
    TallyportRecording recording;
    ZUB::Sink sink(Config());
    EXPECT_TRUE(sink.submit(ZubEvent("Forced", ZUB::Metadata{0, 1}), {stringProperty("a", "1")}, true));
    const std::vector<TallyportCall> calls = recording.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].exportName, "OrvAnalyticsForceLogEvent");
    EXPECT_EQ(calls[0].text("event.name"), "Forced");
    EXPECT_EQ(calls[0].number("event.flag"), 1);
    EXPECT_EQ(calls[0].pairs("property"), (Pairs{{"a", "1"}}));
    EXPECT_EQ(calls[0].text("client.productName"), Config().productName);
}

TEST(ZubSink, RenderingFailuresPassToTheCaller)
{
    TallyportRecording recording;
    ZUB::Sink sink(Config());
    const std::vector<Property> properties = {stringProperty("a", "1"), Property{"f", PropertyFunction{}, 0}};
    EXPECT_THROW(sink.send(ZubEvent("e", kEveryEvent), properties), std::bad_function_call);
    const std::vector<Property> throwing = {
        Property{"f", PropertyFunction{[]() -> std::string { throw std::runtime_error("render"); }}, 0}};
    EXPECT_THROW(sink.send(ZubEvent("e", kEveryEvent), throwing), std::runtime_error);
    EXPECT_TRUE(recording.calls().empty());
}

// Rates 0 and 1 never touch the generator: the sequence a caller seeded goes
// on as if nothing had drawn.
TEST(ZubSampling, RatesBelowTwoNeverDraw)
{
    TallyportRecording recording;
    ZUB::Sink sink(Config());
    for (const std::uint32_t rate : {0u, 1u})
    {
        SCOPED_TRACE(rate);
        std::srand(12345);
        const int first = std::rand();
        std::srand(12345);
        EXPECT_FALSE(ZUB::isSampledOut(rate));
        EXPECT_TRUE(sink.send(ZubEvent("e", ZUB::Metadata{1, rate}), {}));
        EXPECT_EQ(std::rand(), first);
    }
    EXPECT_EQ(V2Calls(recording).size(), 2u);
}

// Each event reseeds with the current second and draws once: the test draws
// the same number from the same seed and picks rates whose outcome it knows,
// retrying when a second boundary falls inside the attempt.
TEST(ZubSampling, RatesAboveOneFollowThePerSecondDraw)
{
    TallyportRecording recording;
    ZUB::Sink sink(Config());
    for (int attempt = 0; attempt < 10; ++attempt)
    {
        recording.clear();
        const std::time_t second = std::time(nullptr);
        std::srand(static_cast<unsigned int>(second));
        const auto draw = static_cast<std::uint32_t>(std::rand());
        // draw itself keeps the event, draw + 1 drops it (unless draw is 0 or 1).
        const std::vector<std::uint32_t> rates = {10u, 10u, draw < 2 ? 2u : draw, draw + 1, 2u, 3u};
        std::vector<bool> answers;
        std::vector<bool> isolatedOutcomes;
        for (const std::uint32_t rate : rates)
        {
            answers.push_back(sink.send(ZubEvent("sampled-" + std::to_string(rate), ZUB::Metadata{1, rate}), {}));
            isolatedOutcomes.push_back(ZUB::isSampledOut(rate));
        }
        if (std::time(nullptr) != second)
            continue;

        std::vector<std::string> expected;
        for (std::size_t i = 0; i < rates.size(); ++i)
        {
            const bool kept = draw % rates[i] == 0;
            EXPECT_TRUE(answers[i]) << "a dropped event is reported as sent";
            EXPECT_EQ(isolatedOutcomes[i], !kept) << rates[i];
            if (kept)
                expected.push_back("sampled-" + std::to_string(rates[i]));
        }
        std::vector<std::string> delivered;
        for (const TallyportCall& call : V2Calls(recording))
            delivered.push_back(call.text("event.name").value_or(""));
        EXPECT_EQ(delivered, expected) << "draw " << draw;
        if (draw >= 2)
        {
            EXPECT_NE(std::find(delivered.begin(), delivered.end(), "sampled-" + std::to_string(draw)), delivered.end());
            EXPECT_EQ(std::find(delivered.begin(), delivered.end(), "sampled-" + std::to_string(draw + 1)),
                      delivered.end());
        }
        return;
    }
    FAIL() << "every attempt crossed a second boundary";
}

TEST(ZubSink, ThroughAContextWithTheLaunchersMetadata)
{
    TallyportRecording recording;
    auto sink = std::make_shared<ZUB::Sink>(Config());
    auto logger = std::make_shared<RecordingLogger>(LogAll{false});
    Context context("Orvanta.Panorel", sink, logger);
    context.setProperty("Default", PropertyValue{std::string("d")}, 0);
    Event event{"", "Feature.AppExperience.Panorel", Payload{}, 1, {}};
    event.sinkMetadata[sink->name()] = ZUB::Metadata{1, 1};
    EXPECT_TRUE(context.send(event, {stringProperty("LegacyPanorelEnabled", "false")}));
    const std::vector<TallyportCall> calls = V2Calls(recording);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].pairs("property"), (Pairs{{"Default", "d"}, {"LegacyPanorelEnabled", "false"}}));
    EXPECT_TRUE(logger->errorLines().empty());
    EXPECT_EQ(logger->infoLines(),
              std::vector<std::string>{"Telemetry event /Feature.AppExperience.Panorel has been handled by Telemetry::Context"});
}
