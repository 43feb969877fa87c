// What the debugger receives from DebugPrintW / DebugPrintA: each case runs in a
// probe process under the test support's debugger loop.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct DebugCase
{
    const char* name;
    std::vector<std::string> expected; // debug strings in order, as UTF-8
};

void PrintTo(const DebugCase& c, std::ostream* os)
{
    *os << c.name;
}

std::string Repeat(char c, std::size_t n)
{
    return std::string(n, c);
}

std::vector<std::string> RunCase(const char* name)
{
    const qztest::ProgramRun run =
        qztest::RunProgram(qztest::BinDir() + L"\\utility_debug_probe.exe", qztest::Wide(name), {}, true);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_FALSE(run.crashed) << std::hex << run.crashCode;
    EXPECT_EQ(run.exitCode, 0u) << "probe does not know the case";
    return run.debug;
}

class DebugOutput : public ::testing::TestWithParam<DebugCase>
{
};

TEST_P(DebugOutput, ReachesTheDebuggerAsExpected)
{
    const std::vector<std::string> got = RunCase(GetParam().name);
    ASSERT_EQ(got.size(), GetParam().expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].size(), GetParam().expected[i].size());
        EXPECT_EQ(got[i], GetParam().expected[i]);
    }
}

const std::string kSameLine = "same 7\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, DebugOutput,
    ::testing::Values(
        // A longer message is cut to its first 259 characters, never dropped.
        DebugCase{"wide-300", {Repeat('w', 259)}}, DebugCase{"ansi-300", {Repeat('n', 259)}},
        DebugCase{"wide-260", {Repeat('w', 259)}}, DebugCase{"ansi-260", {Repeat('n', 259)}},
        // 259 characters and the terminator fit exactly.
        DebugCase{"wide-259", {Repeat('w', 259)}}, DebugCase{"ansi-259", {Repeat('n', 259)}},
        DebugCase{"prefix-and-cut",
                  {"Hash string is too short: " + Repeat('w', 259 - 26),
                   "Hash string is too short: " + Repeat('n', 259 - 26)}},
        // A format without conversions passes unchanged, line end included.
        DebugCase{"wide-plain", {"Input string does not have correct format\n"}},
        DebugCase{"ansi-plain", {"Input string does not have correct format\n"}},
        // Windows conversions: %s is a text of the function's own width.
        DebugCase{"wide-conversions", {"FindFirstFile failed Error: 3\n", "[path] 4294967295 -5\n"}},
        DebugCase{"ansi-conversions", {"Failed in createNewClientIdIfNeeded: bad json\n", "[path] 4294967295 -5\n"}},
        // Function name and line leave no trace in the output.
        DebugCase{"names-and-lines", {kSameLine, kSameLine, kSameLine, kSameLine, kSameLine}},
        DebugCase{"long-argument-then-short", {Repeat('n', 259), "short\n", Repeat('w', 259), "short\n"}},
        // No format: an empty message rather than a crash.
        DebugCase{"null-format", {"", ""}}),
    [](const ::testing::TestParamInfo<DebugCase>& row) {
        std::string name = row.param.name;
        for (char& c : name) {
            if (c == '-') {
                c = '_';
            }
        }
        return name;
    });

// The cut counts UTF-16 units. Wine hands a wide debug string to the debugger
// in its ANSI form (one byte per character here), Windows as UTF-16; either
// way 259 characters arrive.
TEST(DebugOutputWide, NonAsciiTextIsCutAfter259Characters)
{
    const std::vector<std::string> got = RunCase("wide-non-ascii");
    ASSERT_EQ(got.size(), 1u);
    const std::string asWide = qztest::Utf8(std::wstring(259, L'\u00e9'));
    const std::string asAnsi = GetACP() == 1252 ? std::string(259, '\xE9') : asWide;
    EXPECT_TRUE(got[0] == asWide || got[0] == asAnsi) << got[0].size() << " bytes";
}

} // namespace
