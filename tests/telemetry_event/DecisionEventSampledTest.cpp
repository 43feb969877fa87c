// The viewer-decision event as the sink samples it, one second in ten: the
// stand-in host loads the real QZLauncher.dll, which hands each decision to the
// stand-in analytics library beside it, and this program decides once itself.
//
// Passing seconds can be 40 seconds apart, so everything that needs one runs
// in the same one: the hosts are started ahead of it, each waits for it to
// begin (qzhost --at) and tells in which seconds its call ran, and this
// program makes its own call then too. A run in which any call left the second
// is made again in the next one. One second that drops events is used the
// same way, and one more passing second serves many threads of one host
// deciding at once; that run counts once at least one of its calls began and
// ended inside the second. The tests then look at what the runs saw.
#include "DeviceIdGenerator.h"
#include "Exports.h"
#include "FeatureFlagNativeHelper.h"
#include "LegacyRegistry.h"
#include "SampledSeconds.h"
#include "StandinViewer.h"
#include "TallyportRecord.h"
#include "TelemetryServiceConfiguration.h"
#include "TelemetryServiceSettings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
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
const wchar_t kFlagAnswer[] = L"FLAGWELL_ANSWER_IsLegacyPanorelEnabled";
constexpr int kAttempts = 5;
// Time for the hosts to start and load the library before the second begins.
constexpr long long kLeadMs = 1500;
// Threads of the crowded host, and the decisions each makes. A busy machine
// stretches them over many seconds; only those inside the passing second are
// sure to be delivered.
constexpr int kCrowdThreads = 16;
constexpr int kCrowdCalls = 5;

// Held in a variable: a check that fails prints the name, never the key.
const std::string& ServiceKey()
{
    static const std::string key = QZ_TELEMETRY_SERVICE_KEY;
    return key;
}

std::vector<TallyportCall> DecisionEvents(const std::vector<TallyportCall>& calls)
{
    return tallytest::CallsTo(calls, {"OrvAnalyticsLogEventWithPropertiesV2", "OrvAnalyticsForceLogEvent",
                                      "OrvAnalyticsLogEventWithProperties"});
}

// One export called by a host in the second, and what reached its own record.
struct HostCall
{
    qztest::ProgramRun run;
    std::string record; // the stand-in analytics library's record, as written
    std::vector<TallyportCall> calls;
    qztest::ViewerRecord viewer;
    bool viewerStarted = false;

    std::string answer(const std::string& exportName) const
    {
        for (const std::string& line : run.LinesStartingWith(exportName + " -> ")) {
            return line.substr(exportName.size() + 4);
        }
        return "(no answer)";
    }
};

// What one second saw: the hosts' calls and this program's own.
struct SecondSeen
{
    std::time_t second = 0; // 0: no attempt counted
    std::vector<HostCall> hosts;
    bool ownAnswer = true;
    bool ownInside = false; // this program's call began and ended in the second
    std::vector<TallyportCall> ownCalls;
};

// Whether the host's call began and ended in the second (qzhost --at).
bool CalledWithin(const qztest::ProgramRun& run, std::time_t second)
{
    const std::string text = std::to_string(static_cast<long long>(second));
    return !run.LinesStartingWith("called in seconds " + text + " " + text).empty();
}

// How many of a crowded host's calls began and ended in the second; -1 when
// the host did not say.
long long CallsInside(const qztest::ProgramRun& run, std::time_t second)
{
    const std::string prefix = "calls inside second " + std::to_string(static_cast<long long>(second)) + " ";
    for (const std::string& line : run.LinesStartingWith(prefix)) {
        return std::atoll(line.c_str() + prefix.size());
    }
    return -1;
}

// Whether an attempt in `second` counts.
using Accept = std::function<bool(const SecondSeen& seen, std::time_t second)>;

bool EveryCallInside(const SecondSeen& seen, std::time_t second)
{
    bool inside = seen.ownInside;
    for (const HostCall& host : seen.hosts) {
        inside = inside && CalledWithin(host.run, second);
    }
    return inside;
}

// A host to start for a second: its export, whether it gets the launch
// request, its own environment, and options that come before the export.
struct HostPlan
{
    std::wstring exportName;
    bool withRequest;
    qztest::EnvList env;
    std::wstring options = {};
};

class SecondRunner
{
public:
    SecondRunner() { request_ = scratch_.write(L"request.txt", "/KUAContents:\"" + kBarOnText + "\" /clsessionid:7"); }

    std::wstring RecordPath(std::size_t host) const { return scratch_.file(L"tally" + std::to_wstring(host) + L".txt"); }
    std::wstring ViewerPath(std::size_t host) const
    {
        return scratch_.file(L"viewer" + std::to_wstring(host) + L".txt");
    }

    std::wstring Arguments(const HostPlan& plan, std::time_t at) const
    {
        std::wstring arguments;
        if (at != 0) {
            arguments = L"--at " + std::to_wstring(static_cast<long long>(at)) + L" ";
        }
        if (!plan.options.empty()) {
            arguments += plan.options + L" ";
        }
        arguments += plan.exportName;
        if (plan.withRequest) {
            arguments += L" --from-file \"" + request_ + L"\"";
        }
        return arguments;
    }

    // The first trust check in a prefix can take seconds: not inside the one
    // waited for.
    void WarmUp()
    {
        const std::wstring record = scratch_.file(L"warm-up.txt");
        qztest::RunProgram(Host(), Arguments({L"QzLauncher_Launch", true, {}}, 0), {{L"QZ_VIEWER_RECORD", record}});
        qztest::ViewerRecord viewer;
        qztest::AwaitViewerRecord(0, record, viewer);
    }

    // Every host and this program's own query in the next second whose outcome
    // is `passing`, made again in the next such second until an attempt counts.
    SecondSeen Run(bool passing, const std::vector<HostPlan>& plans, const Accept& accept = EveryCallInside)
    {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            const std::time_t second = qztest::NextSecond(passing, kLeadMs);
            SecondSeen seen;
            std::vector<qztest::StartedProgram> started;
            for (std::size_t i = 0; i < plans.size(); ++i) {
                DeleteFileW(RecordPath(i).c_str());
                DeleteFileW(ViewerPath(i).c_str());
                qztest::EnvList env = plans[i].env;
                env.push_back({L"TALLYPORT_RECORD", RecordPath(i)});
                env.push_back({L"QZ_VIEWER_RECORD", ViewerPath(i)});
                started.emplace_back(Host(), Arguments(plans[i], second), env);
            }
            own_.clear();
            qztest::SleepUntil(second);
            const std::time_t ownFirst = std::time(nullptr);
            seen.ownAnswer = QzLauncher_IsLegacyPanorelEnabled();
            seen.ownInside = ownFirst == second && std::time(nullptr) == second;
            seen.ownCalls = own_.calls();

            for (std::size_t i = 0; i < plans.size(); ++i) {
                HostCall host;
                host.run = started[i].Finish(60000);
                qztest::ReadWholeFile(RecordPath(i), host.record);
                host.calls = tallytest::ParseTallyportRecord(host.record);
                if (plans[i].exportName == L"QzLauncher_Launch") {
                    host.viewerStarted = qztest::AwaitViewerRecord(0, ViewerPath(i), host.viewer);
                }
                seen.hosts.push_back(std::move(host));
            }
            if (accept(seen, second)) {
                seen.second = second;
                return seen;
            }
        }
        return {};
    }

private:
    static std::wstring Host() { return qztest::BinDir() + L"\\qzhost.exe"; }

    qztest::ScratchFolder scratch_;
    std::wstring request_;
    tallytest::TallyportRecording own_;
};

// The hosts of each second, in this order.
enum DroppedHost { kDroppedQuery, kDroppedLaunch };
enum PassingHost { kPassingCheck, kPassingQuery, kPassingLaunch };

struct Seconds
{
    SecondSeen dropped;
    SecondSeen passing;
};

// The two seconds, run once for the whole program.
const Seconds& Seen()
{
    static const Seconds seen = [] {
        Seconds s;
        legacytest::LegacyRegistry registry; // no values, no feature-flag library
        qztest::RegistryValueGuard deviceGuid(HKEY_LOCAL_MACHINE, 0, kSparvelKeyPath, kDeviceGuidValueName);
        qztest::WriteString(HKEY_LOCAL_MACHINE, 0, kSparvelKeyPath, kDeviceGuidValueName, kLoadTimeGuid);
        // This program decides without the feature-flag library, whatever the
        // hosts of the passing second are given: the one load attempt of the
        // process is made now.
        FeatureFlagNativeHelper::GetInstance();
        SecondRunner runner;
        runner.WarmUp();

        s.dropped = runner.Run(false, {{L"QzLauncher_IsLegacyPanorelEnabled", false, {}},
                                       {L"QzLauncher_Launch", true, {}}});

        // The hosts of the passing second decide by the stand-in feature-flag
        // library, each as its environment steers it: the query for the
        // current viewer, the launch for the legacy one.
        qztest::WriteString(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, legacytest::kFlagwellKey, L"X64",
                            qztest::BinDir() + L"\\Flagwell.dll");
        s.passing = runner.Run(true, {{L"QzLauncher_Check", true, {}},
                                      {L"QzLauncher_IsLegacyPanorelEnabled", false, {{kFlagAnswer, L"0"}}},
                                      {L"QzLauncher_Launch", true, {{kFlagAnswer, L"1"}}}});
        return s;
    }();
    return seen;
}

// Many threads of one host decide in one passing second while the product
// version in the registry is an empty text: the bridge then never counts as
// configured, so every event delivered hands it the client record again.
const SecondSeen& Crowded()
{
    static const SecondSeen seen = [] {
        legacytest::LegacyRegistry registry;
        qztest::RegistryValueGuard version(HKEY_LOCAL_MACHINE, 0, kWaypostUninstallKeyPath, kDisplayVersionValueName);
        qztest::WriteString(HKEY_LOCAL_MACHINE, 0, kWaypostUninstallKeyPath, kDisplayVersionValueName, L"");
        // Only the host decides by the stand-in feature-flag library.
        FeatureFlagNativeHelper::GetInstance();
        qztest::WriteString(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, legacytest::kFlagwellKey, L"X64",
                            qztest::BinDir() + L"\\Flagwell.dll");
        const std::wstring options =
            L"--threads " + std::to_wstring(kCrowdThreads) + L" --calls " + std::to_wstring(kCrowdCalls);
        SecondRunner runner;
        // A host that failed ends the attempts too: the failure is what the
        // test then reports.
        return runner.Run(true, {{L"QzLauncher_IsLegacyPanorelEnabled", false, {{kFlagAnswer, L"1"}}, options}},
                          [](const SecondSeen& attempt, std::time_t second) {
                              const qztest::ProgramRun& run = attempt.hosts[0].run;
                              return run.crashed || run.timedOut || run.exitCode != 0 ||
                                     CallsInside(run, second) > 0;
                          });
    }();
    return seen;
}

void ExpectClientRecord(const TallyportCall& call)
{
    const Telemetry::ZUB::Configuration& c = TelemetryServiceConfiguration();
    EXPECT_EQ(call.text("client.applicationId"), "Orvanta.NimbrelApp.Win.Prod");
    EXPECT_EQ(call.text("client.platform"), "Windows");
    EXPECT_EQ(call.text("client.deviceId"), OrvantaUtility::DeviceIdGenerator::createClientID())
        << "the identifier computed now, not the one read at load";
    EXPECT_EQ(call.number("client.keyLength"), 32);
    EXPECT_TRUE(call.field("client.key").raw == tallytest::KeyFingerprint(ServiceKey())) << "service key differs";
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

class DecisionEventInAPassingSecond : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(Seen().passing.second, 0) << "no attempt stayed inside a passing second"; }
    const SecondSeen& seen = Seen().passing;
};

TEST_F(DecisionEventInAPassingSecond, LegacyQueryThroughTheHost)
{
    const HostCall& query = seen.hosts[kPassingQuery];
    EXPECT_EQ(query.answer("QzLauncher_IsLegacyPanorelEnabled"), "FALSE");
    const std::vector<TallyportCall> events = DecisionEvents(query.calls);
    ASSERT_EQ(events.size(), 1u);
    ExpectEventRecord(events[0], {{"LegacyPanorelEnabled", "false"}});
    EXPECT_EQ(query.record.find(ServiceKey()), std::string::npos) << "the service key was recorded in the clear";
}

TEST_F(DecisionEventInAPassingSecond, CheckDecidesNothingAndSendsNothing)
{
    const HostCall& check = seen.hosts[kPassingCheck];
    EXPECT_EQ(check.answer("QzLauncher_Check"), "TRUE");
    EXPECT_TRUE(check.calls.empty());
}

TEST_F(DecisionEventInAPassingSecond, LaunchThroughTheHost)
{
    const HostCall& launch = seen.hosts[kPassingLaunch];
    EXPECT_EQ(launch.answer("QzLauncher_Launch"), "TRUE");
    ASSERT_TRUE(launch.viewerStarted);
    EXPECT_EQ(qztest::Wide(launch.viewer.get("exe")), qztest::LegacyViewerPath());
    const std::vector<TallyportCall> events = DecisionEvents(launch.calls);
    ASSERT_EQ(events.size(), 1u) << "one decision per launch";
    ExpectEventRecord(events[0], {{"LegacyPanorelEnabled", "true"}, {"LegacyPanorelReason", "FeatureFlag"}});
}

// The platform's own sink in this program, through the bridge to the stand-in
// library beside it.
TEST_F(DecisionEventInAPassingSecond, LegacyQueryInThisProgram)
{
    EXPECT_FALSE(seen.ownAnswer);
    const std::vector<TallyportCall> events = DecisionEvents(seen.ownCalls);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text("event.name"), "Feature.AppExperience.Panorel");
    EXPECT_EQ(events[0].pairs("property"), (Pairs{{"LegacyPanorelEnabled", "false"}}));
    EXPECT_EQ(events[0].text("client.deviceId"), OrvantaUtility::DeviceIdGenerator::createClientID());
}

// The real library in a host whose threads decide at once. Every decision
// answers as on one thread and every record that reaches the library is whole;
// the decisions a busy machine pushes past the passing second are dropped by
// the draw, so only those that began and ended inside it must have delivered.
// The lock around the bridge itself is guarded by LoadingTest's
// BridgeFromManyThreads (probe sink-threads), where every event is delivered.
TEST(DecisionEventFromManyHostThreads, EveryDecisionAnswersAsAloneAndEveryRecordIsWhole)
{
    const SecondSeen& seen = Crowded();
    ASSERT_NE(seen.second, 0) << "in " << kAttempts
                              << " passing seconds no call of the crowded host began and ended inside one";
    const HostCall& crowd = seen.hosts[0];
    EXPECT_FALSE(crowd.run.crashed) << std::hex << crowd.run.crashCode;
    EXPECT_EQ(crowd.run.exitCode, 0u);
    const int decisions = kCrowdThreads * kCrowdCalls;
    EXPECT_EQ(crowd.run.LinesStartingWith("answers "),
              std::vector<std::string>{"answers " + std::to_string(decisions) + " 0"});
    EXPECT_EQ(crowd.answer("QzLauncher_IsLegacyPanorelEnabled"), "TRUE");

    // Each decision inside the second delivered its event, and each record
    // holds the configuration as built at load, field by field: the empty
    // product version as no text.
    const long long inside = CallsInside(crowd.run, seen.second);
    const std::vector<TallyportCall> events = DecisionEvents(crowd.calls);
    EXPECT_GE(static_cast<long long>(events.size()), inside) << "a decision inside the passing second sent nothing";
    EXPECT_LE(events.size(), static_cast<std::size_t>(decisions));
    const Telemetry::ZUB::Configuration& c = TelemetryServiceConfiguration();
    const tallytest::FieldValues expected = {
        {"(export)", "OrvAnalyticsLogEventWithPropertiesV2"},
        {"module", "Tallyport.dll"},
        {"event.name", "Feature.AppExperience.Panorel"},
        {"event.flag", "0"},
        {"event.propertyCount", "2"},
        {"property0.key", "LegacyPanorelEnabled"},
        {"property0.value", "true"},
        {"property1.key", "LegacyPanorelReason"},
        {"property1.value", "FeatureFlag"},
        {"flag", "0"},
        {"value", "1"},
        {"client.applicationId", "Orvanta.NimbrelApp.Win.Prod"},
        {"client.platform", "Windows"},
        {"client.deviceId", OrvantaUtility::DeviceIdGenerator::createClientID()},
        {"client.keyLength", "32"},
        {"client.key", tallytest::KeyFingerprint(ServiceKey())},
        {"client.discoveryFilePath", c.discoveryFilePath},
        {"client.endpointUrl", c.endpointUrl},
        {"client.productName", "Orvanta.NimbrelApp"},
        {"client.productVersion", "(null)"},
        {"client.extra", "(null)"},
        {"client.customDimensionCount", "0"},
        {"dimensionCount", "0"},
    };
    const std::vector<std::string> differing =
        tallytest::DifferingCalls(events, [&](const TallyportCall&) { return expected; });
    EXPECT_TRUE(differing.empty()) << differing.size() << " records differ, the first: " << differing.front();
    EXPECT_EQ(crowd.record.find(ServiceKey()), std::string::npos) << "the service key was recorded in the clear";
}

TEST(DecisionEventInASecondThatDropsIt, NothingIsSentAndNoAnswerChanges)
{
    const SecondSeen& seen = Seen().dropped;
    ASSERT_NE(seen.second, 0) << "no attempt stayed inside a second that drops events";
    EXPECT_FALSE(seen.ownAnswer);
    EXPECT_TRUE(seen.ownCalls.empty());
    const HostCall& query = seen.hosts[kDroppedQuery];
    const HostCall& launch = seen.hosts[kDroppedLaunch];
    EXPECT_EQ(query.answer("QzLauncher_IsLegacyPanorelEnabled"), "FALSE");
    EXPECT_EQ(launch.answer("QzLauncher_Launch"), "TRUE");
    ASSERT_TRUE(launch.viewerStarted);
    EXPECT_EQ(qztest::Wide(launch.viewer.get("exe")), qztest::CurrentViewerPath());
    EXPECT_TRUE(query.calls.empty()) << "the library is not even loaded for a dropped event";
    EXPECT_TRUE(launch.calls.empty()) << "the library is not even loaded for a dropped event";
}

} // namespace
