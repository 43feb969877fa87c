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
// shows it with this machine's identifier; in one that drops it, says so.
TEST(TelemetryDemo, DecisionEventsAsTheDemoShowsThem)
{
    const std::wstring host = qztest::BinDir() + L"\\qzhost.exe";
    auto demo = [&](const wchar_t* sampling) {
        const qztest::ProgramRun run = qztest::RunProgram(
            qztest::BinDir() + L"\\telemetry_demo.exe",
            std::wstring(L"--decision ") + sampling + L" \"" + host + L"\" QzLauncher_IsLegacyPanorelEnabled", {}, false,
            120000);
        EXPECT_TRUE(run.started);
        EXPECT_FALSE(run.crashed);
        const std::string all = Output(run);
        EXPECT_FALSE(ShowsKey(all)) << "the service key was printed";
        EXPECT_NE(all.find("QzLauncher_IsLegacyPanorelEnabled -> "), std::string::npos) << all;
        return all;
    };
    const std::string passed = demo(L"pass");
    const auto has = [](const std::string& all, const std::string& text) { return all.find(text) != std::string::npos; };
    if (has(passed, "ran on into second")) {
        GTEST_SKIP() << "the host ran past its second: " << passed;
    }
    EXPECT_TRUE(has(passed, "a multiple of 10, so a decision event goes on")) << passed;
    EXPECT_TRUE(has(passed, "decision event at the stand-in analytics library")) << passed;
    EXPECT_TRUE(has(passed, "properties: LegacyPanorelEnabled = ")) << passed;
    EXPECT_TRUE(has(passed, "device id:  \"" + OrvantaUtility::DeviceIdGenerator::createClientID() +
                                "\" (this machine's identifier")) << passed;
    EXPECT_TRUE(has(passed, "service key: " + std::string(32, '*') + " (32 characters, masked)")) << passed;

    const std::string dropped = demo(L"drop");
    if (has(dropped, "ran on into second")) {
        GTEST_SKIP() << "the host ran past its second: " << dropped;
    }
    EXPECT_TRUE(has(dropped, "no decision event reached the stand-in analytics library: it was sampled away")) << dropped;
    EXPECT_FALSE(has(dropped, "decision event at the stand-in")) << dropped;
}
