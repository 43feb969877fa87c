// The demo program end to end: both events arrive, the client record's
// strings are shown, and the service key only as a mask.
#include "DeviceIdGenerator.h"
#include "TelemetryServiceSettings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// The program's output as a failure message may show it: should the key be
// in it after all, it is shown as a mark, never as text.
std::string Output(const qztest::ProgramRun& run)
{
    const std::string key = QZ_TELEMETRY_SERVICE_KEY;
    std::string all;
    for (const std::string& line : run.lines)
        all += line + "\n";
    for (std::size_t at = all.find(key); at != std::string::npos; at = all.find(key, at))
        all.replace(at, key.size(), "<the service key, in the clear>");
    return all;
}

bool ShowsKey(const std::string& output)
{
    return output.find("<the service key, in the clear>") != std::string::npos;
}

} // namespace

TEST(TelemetryDemo, ShowsWhatTheLibraryReceivedWithTheKeyMasked)
{
    const qztest::ProgramRun run = qztest::RunProgram(qztest::BinDir() + L"\\telemetry_demo.exe", L"");
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 0u);
    const std::string all = Output(run);
    EXPECT_FALSE(ShowsKey(all)) << "the service key was printed";
    auto has = [&](const std::string& text) { return all.find(text) != std::string::npos; };
    EXPECT_TRUE(has("category:  \"Orvanta.Panorel\"")) << all;
    EXPECT_TRUE(has("label:     \"current viewer\"")) << all;
    EXPECT_TRUE(has("pairs:     LaunchMode = inline, LegacyPanorelEnabled = false (2)")) << all;
    EXPECT_TRUE(has("applicationId:      \"Orvanta.NimbrelApp.Win.Prod\"")) << all;
    EXPECT_TRUE(has("key:                " + std::string(32, '*') + " (32 characters, masked)")) << all;
    EXPECT_TRUE(has("endpointUrl:        \"https://")) << all;
    EXPECT_TRUE(has("logger (info):  OrvAnalyticsSink has received an event")) << all;
}

// The demo's decision runs: the host in a second that lets the event through
// shows it with this machine's identifier; in one that drops it, says so. A
// forced overrun (QZ_HOST_OVERRUNS) makes a host begin its call in the second
// after the one it was given, which never lets an event through when that one
// does: a pass run's first attempt so shows nothing and is made again, and one
// whose every attempt is forced gives up after the last and says why. Runs
// that are to succeed get more attempts than the demo's three, so that a host
// slow to start on a busy machine has more chances.
TEST(TelemetryDemo, DecisionEventsAsTheDemoShowsThem)
{
    const qztest::ScratchFolder scratch;
    const std::wstring host = qztest::BinDir() + L"\\qzhost.exe";
    struct Shown
    {
        DWORD exitCode;
        std::string all;
        std::string overrunsLeft;
    };
    auto demo = [&](const std::wstring& options, int overruns) {
        const std::wstring counter = scratch.write(L"overruns.txt", std::to_string(overruns));
        const qztest::ProgramRun run = qztest::RunProgram(
            qztest::BinDir() + L"\\telemetry_demo.exe",
            L"--decision " + options + L" \"" + host + L"\" QzLauncher_IsLegacyPanorelEnabled",
            {{L"QZ_HOST_OVERRUNS", counter}}, false, 540000);
        EXPECT_TRUE(run.started);
        EXPECT_FALSE(run.timedOut);
        Shown shown{run.exitCode, Output(run), ""};
        EXPECT_FALSE(ShowsKey(shown.all)) << "the service key was printed";
        EXPECT_NE(shown.all.find("QzLauncher_IsLegacyPanorelEnabled -> "), std::string::npos) << shown.all;
        qztest::ReadWholeFile(counter, shown.overrunsLeft);
        return shown;
    };
    const auto has = [](const Shown& shown, const std::string& text) {
        return shown.all.find(text) != std::string::npos;
    };

    const Shown passed = demo(L"pass --attempts 6", 1);
    EXPECT_LE(passed.exitCode, 1u) << passed.all;
    EXPECT_TRUE(has(passed, "not a multiple of 10, so a decision event is sampled away")) << passed.all;
    EXPECT_TRUE(has(passed, "once more in the next second that lets the event through")) << passed.all;
    EXPECT_TRUE(has(passed, "a multiple of 10, so a decision event goes on")) << passed.all;
    EXPECT_TRUE(has(passed, "decision event at the stand-in analytics library")) << passed.all;
    EXPECT_TRUE(has(passed, "properties: LegacyPanorelEnabled = ")) << passed.all;
    EXPECT_TRUE(has(passed, "device id:  \"" + OrvantaUtility::DeviceIdGenerator::createClientID() +
                                "\" (this machine's identifier")) << passed.all;
    EXPECT_TRUE(has(passed, "service key: " + std::string(32, '*') + " (32 characters, masked)")) << passed.all;
    EXPECT_FALSE(has(passed, "could not show")) << passed.all;
    EXPECT_EQ(passed.overrunsLeft, "0");

    // A late call whose seconds all drop events shows the drop all the same;
    // one that ran into a second that lets it through is made again. Either
    // way the attempt that counted, the last, shows no event.
    const Shown dropped = demo(L"drop --attempts 6", 1);
    EXPECT_LE(dropped.exitCode, 1u) << dropped.all;
    const std::size_t last = dropped.all.rfind("telemetry: the call ran in second");
    const std::string counted = dropped.all.substr(last == std::string::npos ? 0 : last);
    EXPECT_NE(counted.find("no decision event reached the stand-in analytics library: it was sampled away"),
              std::string::npos) << dropped.all;
    EXPECT_EQ(counted.find("decision event at the stand-in"), std::string::npos) << dropped.all;
    EXPECT_FALSE(has(dropped, "could not show")) << dropped.all;
    EXPECT_EQ(dropped.overrunsLeft, "0");

    // Five overruns to hand out: three attempts take one each, then it stops.
    const Shown givenUp = demo(L"pass", 5);
    EXPECT_EQ(givenUp.exitCode, 3u) << givenUp.all;
    EXPECT_TRUE(has(givenUp, "the call left its second in each of 3 attempts, so the demo could not show what "
                             "becomes of the event in a second that lets the event through"))
        << givenUp.all;
    EXPECT_FALSE(has(givenUp, "decision event at the stand-in")) << givenUp.all;
    EXPECT_EQ(givenUp.overrunsLeft, "2");
}

// A host that shows nothing is a run that did not show the event, whatever
// its own exit code was.
TEST(TelemetryDemo, AHostThatMadeNoCallShowsNothing)
{
    struct Case
    {
        const char* name;
        std::wstring host;
        const char* said;
    };
    const Case cases[] = {
        {"no such host", qztest::BinDir() + L"\\no-such-host.exe", "telemetry: the host did not start"},
        {"no such export", qztest::BinDir() + L"\\qzhost.exe", "telemetry: the host made no call (exit code 2)"},
    };
    for (const Case& c : cases) {
        const qztest::ProgramRun run = qztest::RunProgram(qztest::BinDir() + L"\\telemetry_demo.exe",
                                                          L"--decision pass \"" + c.host + L"\" QzLauncher_NoSuchExport");
        ASSERT_TRUE(run.started) << c.name;
        const std::string all = Output(run);
        EXPECT_EQ(run.exitCode, 3u) << c.name << "\n" << all;
        EXPECT_NE(all.find(c.said), std::string::npos) << c.name << "\n" << all;
    }
}
