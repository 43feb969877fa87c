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
// shows it with this machine's identifier; in one that drops it, says so. Each
// run's first call is made to end in the next second (QZ_HOST_OVERRUNS), so
// each shows what it is for only by calling again; one whose every call does
// so gives up after three and says why.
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
    auto demo = [&](const wchar_t* sampling, int overruns) {
        const std::wstring counter = scratch.write(L"overruns.txt", std::to_string(overruns));
        const qztest::ProgramRun run = qztest::RunProgram(
            qztest::BinDir() + L"\\telemetry_demo.exe",
            std::wstring(L"--decision ") + sampling + L" \"" + host + L"\" QzLauncher_IsLegacyPanorelEnabled",
            {{L"QZ_HOST_OVERRUNS", counter}}, false, 240000);
        EXPECT_TRUE(run.started);
        EXPECT_FALSE(run.crashed);
        Shown shown{run.exitCode, Output(run), ""};
        EXPECT_FALSE(ShowsKey(shown.all)) << "the service key was printed";
        EXPECT_NE(shown.all.find("QzLauncher_IsLegacyPanorelEnabled -> "), std::string::npos) << shown.all;
        qztest::ReadWholeFile(counter, shown.overrunsLeft);
        return shown;
    };
    const auto has = [](const Shown& shown, const std::string& text) {
        return shown.all.find(text) != std::string::npos;
    };

    const Shown passed = demo(L"pass", 1);
    EXPECT_LE(passed.exitCode, 1u) << passed.all;
    EXPECT_TRUE(has(passed, "ran on into second")) << passed.all;
    EXPECT_TRUE(has(passed, "once more in the next second that lets the event through")) << passed.all;
    EXPECT_TRUE(has(passed, "a multiple of 10, so a decision event goes on")) << passed.all;
    EXPECT_TRUE(has(passed, "decision event at the stand-in analytics library")) << passed.all;
    EXPECT_TRUE(has(passed, "properties: LegacyPanorelEnabled = ")) << passed.all;
    EXPECT_TRUE(has(passed, "device id:  \"" + OrvantaUtility::DeviceIdGenerator::createClientID() +
                                "\" (this machine's identifier")) << passed.all;
    EXPECT_TRUE(has(passed, "service key: " + std::string(32, '*') + " (32 characters, masked)")) << passed.all;
    EXPECT_FALSE(has(passed, "could not show")) << passed.all;

    const Shown dropped = demo(L"drop", 1);
    EXPECT_LE(dropped.exitCode, 1u) << dropped.all;
    EXPECT_TRUE(has(dropped, "once more in the next second that drops the event")) << dropped.all;
    EXPECT_TRUE(has(dropped, "no decision event reached the stand-in analytics library: it was sampled away"))
        << dropped.all;
    EXPECT_FALSE(has(dropped, "decision event at the stand-in")) << dropped.all;
    EXPECT_FALSE(has(dropped, "could not show")) << dropped.all;

    // Five overruns to hand out: three attempts take one each, then it stops.
    const Shown givenUp = demo(L"drop", 5);
    EXPECT_EQ(givenUp.exitCode, 3u) << givenUp.all;
    EXPECT_TRUE(has(givenUp, "the call left its second in each of 3 attempts, so the demo could not show what "
                             "becomes of the event in a second that drops the event"))
        << givenUp.all;
    EXPECT_EQ(givenUp.overrunsLeft, "2");
}
