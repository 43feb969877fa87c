#include "LegacyRegistry.h"

#include "Exports.h"
#include "LegacyViewer.h"
#include "TelemetryEvent.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <optional>

using namespace legacytest;

namespace {

struct SentEvent
{
    std::string name;
    std::vector<std::pair<std::string, std::string>> properties;
};
std::vector<SentEvent> gEvents;

void Observe(const std::vector<Telemetry::Property>& properties, const std::string& name)
{
    SentEvent e{name, {}};
    for (const auto& p : properties) {
        EXPECT_EQ(p.flags, 0u);
        const std::string* text = std::get_if<std::string>(&p.value);
        EXPECT_NE(text, nullptr) << "string values only";
        e.properties.emplace_back(p.name, text ? *text : std::string());
    }
    gEvents.push_back(e);
}

using Props = std::vector<std::pair<std::string, std::string>>;
const Props kLegacyBecauseSdk = {{"LegacyPanorelEnabled", "true"}, {"LegacyPanorelReason", "WindowsAppSdkNotInstalled"}};
const Props kLegacyBecauseRegistry = {{"LegacyPanorelEnabled", "true"}, {"LegacyPanorelReason", "RegistryValue"}};
const Props kCurrent = {{"LegacyPanorelEnabled", "false"}};

// A registry value for one case: a DWORD, or a string (the wrong type).
struct Value
{
    std::optional<DWORD> dword;
    std::optional<std::wstring> text;
};
const Value kAbsent{};
Value Dword(DWORD v)
{
    return {v, std::nullopt};
}
Value Text(const wchar_t* t)
{
    return {std::nullopt, std::wstring(t)};
}

void Put(HKEY root, const wchar_t* name, const Value& value)
{
    if (value.dword) {
        ASSERT_TRUE(qztest::WriteDword(root, 0, kPanorelKey, name, *value.dword));
    } else if (value.text) {
        ASSERT_TRUE(qztest::WriteString(root, 0, kPanorelKey, name, *value.text));
    }
}

class LegacyDecision : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gEvents.clear();
        capture.enable();
    }

    LegacyRegistry registry; // no feature-flag library for this process
    TraceCapture capture;
    Seam::ScopedOverride<TelemetryEventCalls> sender_{TelemetryEventCallsHook(), {&Observe}};
};

TEST_F(LegacyDecision, RegistryAndFeatureFlagTable)
{
    struct Case
    {
        const char* name;
        Value machine;
        Value user;
        bool answer;
        Props properties;
        std::vector<USHORT> traces;
    };
    const Case cases[] = {
        {"machine 0 forces legacy", Dword(0), Dword(2), true, kLegacyBecauseSdk, {13}},
        {"machine 1, user 1", Dword(1), Dword(1), true, kLegacyBecauseRegistry, {13, 14}},
        {"machine 1, user 2", Dword(1), Dword(2), false, kCurrent, {13, 14}},
        {"machine 1, user 0", Dword(1), Dword(0), false, kCurrent, {13, 14}},
        {"no machine value, user 1", kAbsent, Dword(1), true, kLegacyBecauseRegistry, {14}},
        {"nothing set: feature flag without library", kAbsent, kAbsent, false, kCurrent, {15}},
        {"machine 7 defers to the flag", Dword(7), kAbsent, false, kCurrent, {13, 15}},
        {"REG_SZ under both names is absent", Text(L"0"), Text(L"1"), false, kCurrent, {15}},
        {"REG_SZ machine, user 1", Text(L"0"), Dword(1), true, kLegacyBecauseRegistry, {14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LegacyRegistry clean;
        Put(HKEY_LOCAL_MACHINE, kMachineValue, c.machine);
        Put(HKEY_CURRENT_USER, kUserValue, c.user);
        gEvents.clear();
        capture.clear();

        EXPECT_EQ(DecideLegacyViewer(), c.answer);
        ASSERT_EQ(gEvents.size(), 1u) << "exactly one event per decision";
        EXPECT_EQ(gEvents[0].name, "Feature.AppExperience.Panorel");
        EXPECT_EQ(gEvents[0].properties, c.properties);
        EXPECT_EQ(capture.launcherNumbers(), c.traces);
        if (c.machine.dword) {
            ASSERT_NE(capture.find(13), nullptr);
            EXPECT_EQ(capture.find(13)->dword(), *c.machine.dword);
        }
        if (const CapturedTrace* user = capture.find(14)) {
            EXPECT_EQ(user->dword(), *c.user.dword);
        }
        if (const CapturedTrace* flag = capture.find(15)) {
            EXPECT_EQ(flag->arguments.at(0), std::vector<unsigned char>({'d', 'i', 's', 'a', 'b', 'l', 'e', 'd', 0}));
        }
    }
}

TEST_F(LegacyDecision, ExportTracesEntryAndAnswer)
{
    qztest::WriteDword(HKEY_LOCAL_MACHINE, 0, kPanorelKey, kMachineValue, 0);
    EXPECT_TRUE(QzLauncher_IsLegacyPanorelEnabled());
    EXPECT_EQ(capture.launcherNumbers(), (std::vector<USHORT>{43, 13, 44}));
    EXPECT_EQ(capture.find(44)->text(), "TRUE");
    EXPECT_EQ(capture.find(44)->arguments[0].size(), 5u);

    qztest::WriteDword(HKEY_LOCAL_MACHINE, 0, kPanorelKey, kMachineValue, 1);
    capture.clear();
    EXPECT_FALSE(QzLauncher_IsLegacyPanorelEnabled());
    EXPECT_EQ(capture.find(44)->text(), "FALSE");
    EXPECT_EQ(gEvents.size(), 2u);
}

// The bridge loads its library once per process, so each feature-flag case
// runs the decision in a fresh probe process.
struct ProbeResult
{
    qztest::ProgramRun run;
    bool has(const std::string& line) const
    {
        for (const auto& l : run.lines) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
};

ProbeResult Probe(const qztest::EnvList& env)
{
    return {qztest::RunProgram(qztest::BinDir() + L"\\legacy_probe.exe", L"", env)};
}

class LegacyFeatureFlag : public ::testing::Test
{
protected:
    void UseLibrary(const std::wstring& path)
    {
        ASSERT_TRUE(qztest::WriteString(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kFlagwellKey, L"X64", path));
    }
    LegacyRegistry registry;
};

TEST_F(LegacyFeatureFlag, FlagDecidesWhenNoRegistryValueDoes)
{
    UseLibrary(qztest::BinDir() + L"\\Flagwell.dll");
    struct Case
    {
        const wchar_t* flag;
        const char* answer;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {L"1", "ANSWER TRUE",
         {"PROP LegacyPanorelEnabled=true flags=0", "PROP LegacyPanorelReason=FeatureFlag flags=0", "TRACE 15 enabled"}},
        {L"0", "ANSWER FALSE", {"PROP LegacyPanorelEnabled=false flags=0", "TRACE 15 disabled"}},
    };
    for (const Case& c : cases) {
        const ProbeResult r = Probe({{L"FLAGWELL_ANSWER_IsLegacyPanorelEnabled", c.flag}});
        ASSERT_TRUE(r.run.started);
        EXPECT_TRUE(r.has(c.answer));
        for (const auto& line : c.lines) {
            EXPECT_TRUE(r.has(line)) << line;
        }
        EXPECT_EQ(r.run.LinesStartingWith("EVENT ").size(), 1u);
        EXPECT_EQ(r.run.LinesStartingWith("PROP ").size(), c.lines.size() - 1);
        EXPECT_EQ(r.run.LinesStartingWith("CALL ").size(), 1u) << "only the legacy query is asked";
        EXPECT_FALSE(r.run.LinesStartingWith("CALL ").empty() ||
                     r.run.LinesStartingWith("CALL ")[0].find("IsLegacyPanorelEnabled") == std::string::npos);
    }
}

TEST_F(LegacyFeatureFlag, MachineValueZeroNeverAsksTheFlag)
{
    UseLibrary(qztest::BinDir() + L"\\Flagwell.dll");
    qztest::WriteDword(HKEY_LOCAL_MACHINE, 0, kPanorelKey, kMachineValue, 0);
    qztest::WriteDword(HKEY_CURRENT_USER, 0, kPanorelKey, kUserValue, 0);
    const ProbeResult r = Probe({{L"FLAGWELL_ANSWER_IsLegacyPanorelEnabled", L"0"}});
    EXPECT_TRUE(r.has("ANSWER TRUE"));
    EXPECT_TRUE(r.has("PROP LegacyPanorelReason=WindowsAppSdkNotInstalled flags=0"));
    EXPECT_TRUE(r.run.LinesStartingWith("LOADED").empty());
    EXPECT_FALSE(r.has("TRACE 14 0"));
    EXPECT_TRUE(r.has("TRACE 13 0"));
}

TEST_F(LegacyFeatureFlag, MissingLibraryAnswersFalse)
{
    UseLibrary(qztest::BinDir() + L"\\NoSuchFlagwell.dll");
    const ProbeResult r = Probe({});
    EXPECT_TRUE(r.has("ANSWER FALSE"));
    EXPECT_TRUE(r.has("TRACE 15 disabled"));
    EXPECT_TRUE(r.has("PROP LegacyPanorelEnabled=false flags=0"));
    EXPECT_TRUE(r.has("TRACE 43"));
    EXPECT_TRUE(r.has("TRACE 44 FALSE"));
}

// The same decisions through the real DLL, loaded by the stand-in host.
TEST_F(LegacyFeatureFlag, ThroughTheHostAndTheDll)
{
    UseLibrary(qztest::BinDir() + L"\\Flagwell.dll");
    const std::wstring host = qztest::BinDir() + L"\\qzhost.exe";
    auto run = [&](const wchar_t* flag) {
        return qztest::RunProgram(host, L"QzLauncher_IsLegacyPanorelEnabled",
                                  {{L"FLAGWELL_ANSWER_IsLegacyPanorelEnabled", flag}});
    };
    qztest::ProgramRun on = run(L"1");
    EXPECT_EQ(on.exitCode, 0u);
    EXPECT_EQ(on.LinesStartingWith("QzLauncher_IsLegacyPanorelEnabled -> TRUE").size(), 1u);
    qztest::ProgramRun off = run(L"0");
    EXPECT_EQ(off.exitCode, 1u);
    EXPECT_EQ(off.LinesStartingWith("QzLauncher_IsLegacyPanorelEnabled -> FALSE").size(), 1u);

    qztest::WriteDword(HKEY_LOCAL_MACHINE, 0, kPanorelKey, kMachineValue, 0);
    qztest::ProgramRun forced = run(L"0");
    EXPECT_EQ(forced.exitCode, 0u);
}

} // namespace
