// The demo program end to end: both events arrive, the client record's
// strings are shown, and the service key only as a mask.
#include "TelemetryServiceSettings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(TelemetryDemo, ShowsWhatTheLibraryReceivedWithTheKeyMasked)
{
    const qztest::ProgramRun run = qztest::RunProgram(qztest::BinDir() + L"\\telemetry_demo.exe", L"");
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.crashed);
    EXPECT_EQ(run.exitCode, 0u);
    std::string all;
    for (const std::string& line : run.lines)
        all += line + "\n";
    EXPECT_EQ(all.find(QZ_TELEMETRY_SERVICE_KEY), std::string::npos) << "the service key was printed";
    auto has = [&](const std::string& text) { return all.find(text) != std::string::npos; };
    EXPECT_TRUE(has("category:  \"Orvanta.Panorel\"")) << all;
    EXPECT_TRUE(has("label:     \"current viewer\"")) << all;
    EXPECT_TRUE(has("pairs:     LaunchMode = inline, LegacyPanorelEnabled = false (2)")) << all;
    EXPECT_TRUE(has("applicationId:      \"Orvanta.NimbrelApp.Win.Prod\"")) << all;
    EXPECT_TRUE(has("key:                " + std::string(32, '*') + " (32 characters, masked)")) << all;
    EXPECT_TRUE(has("endpointUrl:        \"https://")) << all;
    EXPECT_TRUE(has("logger (info):  OrvAnalyticsSink has received an event")) << all;
}
