// What reaches the debugger from the device identifier: each case runs in the
// probe process under the test support's debugger loop.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "DeviceIdGenerator.h"
#include "DeviceIdTestPaths.h"
#include "DeviceIdTestSupport.h"
#include "TestSupport.h"

using OrvantaUtility::DeviceIdGenerator;

namespace {

struct ProbeOutput
{
    std::vector<std::string> debug;
    std::vector<std::string> results;
};

ProbeOutput RunProbe(const char* name, const qztest::EnvList& env = {})
{
    const qztest::ProgramRun run = qztest::RunProgram(devidtest::ProbePath(), qztest::Wide(name), env, true);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_FALSE(run.crashed) << std::hex << run.crashCode;
    EXPECT_EQ(run.exitCode, 0u) << "probe does not know the case";
    ProbeOutput out;
    out.debug = run.debug;
    for (const std::string& line : run.LinesStartingWith("result=")) {
        out.results.push_back(line.substr(7));
    }
    return out;
}

struct MessageCase
{
    const char* name;
    std::vector<std::string> debug;
    std::vector<std::string> results;
};

void PrintTo(const MessageCase& c, std::ostream* os)
{
    *os << c.name;
}

class DeviceIdMessages : public ::testing::TestWithParam<MessageCase>
{
};

TEST_P(DeviceIdMessages, ReachTheDebuggerInOrder)
{
    const ProbeOutput out = RunProbe(GetParam().name);
    EXPECT_EQ(out.debug, GetParam().debug);
    EXPECT_EQ(out.results, GetParam().results);
}

const std::string kFallback = "A0B0AF95-B63E-4250-9687-C65BCB0C88B6";

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceIdMessages,
    ::testing::Values(
        // Each CNG call that fails names itself, and the hash is empty.
        MessageCase{"hash-fail-open", {"BCryptOpenAlgorithmProvider failed\n"}, {""}},
        MessageCase{"hash-fail-object-length", {"BCryptGetProperty BCRYPT_OBJECT_LENGTH failed\n"}, {""}},
        MessageCase{"hash-fail-hash-length", {"BCryptGetProperty BCRYPT_HASH_LENGTH failed\n"}, {""}},
        MessageCase{"hash-fail-create", {"BCryptCreateHash failed\n"}, {""}},
        MessageCase{"hash-fail-data", {"BCryptHashData failed\n"}, {""}},
        MessageCase{"hash-fail-finish", {"BCryptFinishHash failed\n"}, {""}},
        // A failed hash travels through the fold and the layout: the empty
        // text, not the fallback.
        MessageCase{"id-hash-fail",
                    {"BCryptOpenAlgorithmProvider failed\n", "Hash string is too short: \n",
                     "Input string does not have correct format\n"},
                    {""}},
        // The normal computation says nothing of its own.
        MessageCase{"id-fixed-sources", {}, {"c82d47fb-07b3-4573-84d3-1135c9cb4e5f"}},
        MessageCase{"id-throws-standard", {"Failed to createClientID: disk gone\n"}, {kFallback}},
        MessageCase{"id-throws-other", {"Failed to createClientID\n"}, {kFallback}},
        MessageCase{"fold-63", {"Hash string is too short: " + std::string(63, 'a') + "\n"}, {""}},
        MessageCase{"uuid-31-33",
                    {"Input string does not have correct format\n", "Input string does not have correct format\n"},
                    {"", ""}}),
    [](const ::testing::TestParamInfo<MessageCase>& row) {
        std::string name = row.param.name;
        for (char& c : name) {
            if (c == '-') {
                c = '_';
            }
        }
        return name;
    });

std::string UserNameUtf8()
{
    wchar_t name[257] = {};
    DWORD size = 257;
    EXPECT_TRUE(GetUserNameW(name, &size));
    return qztest::Utf8(name);
}

const std::vector<std::string> kNoBiosSerial = {"Calling scan function for Serial Number\n",
                                                 "Failed to get Serial Number\n"};

// Wine answers the Unix user's name, an empty serial for its first disk, and
// has no SMBIOS runtime class.
TEST(DeviceIdRealSources, AsWinePresentsThem)
{
    const ProbeOutput out = RunProbe("real-sources");
    ASSERT_EQ(out.results.size(), 3u);
    EXPECT_FALSE(out.results[0].empty());
    EXPECT_EQ(out.results[0], UserNameUtf8());
    EXPECT_EQ(out.results[1], "");
    EXPECT_EQ(out.results[2], "");
    // The disk's empty serial is no failure: only the BIOS serial says so.
    EXPECT_EQ(out.debug, kNoBiosSerial);
}

TEST(DeviceIdRealSources, IdentifierFromTheUserNameAlone)
{
    const ProbeOutput out = RunProbe("real-id");
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.debug, kNoBiosSerial);

    const std::string id = out.results[0];
    EXPECT_TRUE(devidtest::IsWellFormedId(id)) << id;
    // Another process computes the same identifier...
    EXPECT_EQ(DeviceIdGenerator::createClientID(), id);
    // ...which is the one of the user name with two empty serials.
    const devidtest::FixedSources sources({UserNameUtf8(), "", ""});
    EXPECT_EQ(DeviceIdGenerator::createClientID(), id);
}

// Wine names the user after USER, so a user outside ASCII is shown by the test
// entry that sets it (and names the user it set in QZ_TEST_USER_NAME): the
// name reaches the identifier as UTF-8, not as the low bytes of its UTF-16
// units, which an ASCII name cannot tell apart. Elsewhere it skips; that entry
// fails unless this test ran and passed, so keep its name in step there.
TEST(DeviceIdRealSources, UserNameOutsideAsciiIsUtf8)
{
    wchar_t wanted[257] = {};
    if (GetEnvironmentVariableW(L"QZ_TEST_USER_NAME", wanted, 257) == 0) {
        GTEST_SKIP() << "run by the test entry that sets USER to a name outside ASCII";
    }
    wchar_t name[257] = {};
    DWORD size = 257;
    ASSERT_TRUE(GetUserNameW(name, &size));
    ASSERT_STREQ(name, wanted) << "Wine names the user after USER";
    const std::wstring text = name;
    ASSERT_TRUE(std::any_of(text.begin(), text.end(), [](wchar_t c) { return c > 0x7F; }));
    const std::string utf8 = qztest::Utf8(text);

    EXPECT_EQ(DeviceIdGenerator::getUserName(), utf8);
    const ProbeOutput sources = RunProbe("real-sources");
    ASSERT_EQ(sources.results.size(), 3u);
    EXPECT_EQ(sources.results[0], utf8);
    const ProbeOutput id = RunProbe("real-id");
    ASSERT_EQ(id.results.size(), 1u);
    const devidtest::FixedSources fixed({utf8, "", ""});
    EXPECT_EQ(id.results[0], DeviceIdGenerator::createClientID());
}

// With the stand-in runtime class in place a fresh process reads the SMBIOS
// serial: U+0100 narrows to a zero byte, so "AB" alone makes the identifier,
// whatever the user's name.
TEST(DeviceIdRealSources, SmbiosSerialThroughTheRuntimeClass)
{
    const devidtest::StandinRegistration registration;
    ASSERT_TRUE(registration.written());
    const ProbeOutput out = RunProbe("real-id", {{L"QZ_STANDIN_SMBIOS_SERIAL", L"AB\u0100CD"}});
    EXPECT_EQ(out.debug, std::vector<std::string>{"Calling scan function for Serial Number\n"});
    EXPECT_EQ(out.results, std::vector<std::string>{"815640cd-0e71-4d99-8b2b-a6714b08f98d"});
}

} // namespace
