// What reaches the debugger from the client-information handler: each case
// runs in the probe under the test support's debugger loop.
#include <gtest/gtest.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ClientInfoProbeCases.h"
#include "TestSupport.h"

namespace {

struct ProbeOutput
{
    std::vector<std::string> debug;
    std::vector<std::string> results;
};

ProbeOutput RunProbe(const std::string& name)
{
    const qztest::ProgramRun run =
        qztest::RunProgram(qztest::BinDir() + L"\\client_info_probe.exe", qztest::Wide(name), {}, true);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.crashed) << std::hex << run.crashCode;
    EXPECT_EQ(run.exitCode, 0u) << "probe does not know " << name;
    ProbeOutput out{run.debug, {}};
    for (const std::string& line : run.LinesStartingWith("result=")) {
        out.results.push_back(line.substr(7));
    }
    return out;
}

// The parser's own message for a text, as the handler reports it: cut to the
// 259 characters of the debugger buffer.
std::string ParseMessage(const std::string& name)
{
    std::string what = "(no exception)";
    try {
        const auto value = nlohmann::json::parse(*clientinfotest::ProbeTextNamed(name), nullptr, true, false);
        if (value.is_object() && value.contains("version")) {
            what = value.at("version").get<std::string>();
        }
    } catch (const std::exception& e) {
        what = e.what();
    }
    return ("Failed to parse client info from file: " + what + "\n").substr(0, 259);
}

struct MessageCase
{
    std::string name;
    std::vector<std::string> debug;
    std::vector<std::string> results;
};

TEST(ClientInfoMessages, ReachTheDebuggerAsWritten)
{
    const std::string stored = "0f1e2d3c-4b5a-4968-8778-695a4b3c2d1e";
    const MessageCase cases[] = {
        {"parse:empty", {ParseMessage("empty")}, {"|"}},
        {"parse:syntax", {ParseMessage("syntax")}, {"|"}},
        // The identifier was read first; it is dropped with the version.
        {"parse:number-version", {ParseMessage("number-version")}, {"|"}},
        {"parse:long-message", {ParseMessage("long-message")}, {"|"}},
        {"parse:array", {}, {"|"}},
        {"parse:valid", {}, {"v3|" + stored}},
        {"create-over:empty", {ParseMessage("empty")}, {"true"}},
        {"create-over:number-version", {ParseMessage("number-version")}, {"true"}},
        {"create-over:valid", {}, {"true"}},
        {"create-throws-std", {"Failed in createNewClientIdIfNeeded: disk gone\n"}, {"false"}},
        {"create-throws-other", {}, {"false"}},
        {"read-throws-std", {"Failed in readClientIdFromFile: disk gone\n"}, {""}},
        {"read-throws-other", {"Failed in readClientIdFromFile\n"}, {""}},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ProbeOutput out = RunProbe(c.name);
        EXPECT_EQ(out.debug, c.debug);
        EXPECT_EQ(out.results, c.results);
    }
    EXPECT_EQ(ParseMessage("long-message").size(), 259u) << "the long case must reach the cut";
}

} // namespace
