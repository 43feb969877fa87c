// The check through the built DLL: loaded in this process, and from the stand-in host.
#include "CheckTestSupport.h"
#include "Scoped.h"

#include <gtest/gtest.h>

#include <string>

using qztest::BinDir;
using qztest::ScratchFolder;
using checktest::kInlineOff;
using checktest::kInlineOn;
using checktest::ViewerSwitchGuard;

namespace {

const std::wstring kInlineOnWithoutCrLf =
    L"viewer.exe /KUAContents:\"[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nConnectionBar=1\" /clsessionid:42";

std::wstring SignedRequest(const std::wstring& path)
{
    return L"viewer.exe /signedkuafile:\"" + path + L"\" /clsessionid:9";
}

class EndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override { viewerSwitch_.removeValue(); }

    ViewerSwitchGuard viewerSwitch_;
    ScratchFolder folder_;
};

TEST_F(EndToEndTest, LoadedDllAnswersCheck)
{
    const Scoped::Module dll(LoadLibraryW((BinDir() + L"\\QZLauncher.dll").c_str()));
    ASSERT_TRUE(dll) << GetLastError();
    using CheckExport = bool (*)(const wchar_t*);
    const auto check =
        reinterpret_cast<CheckExport>(reinterpret_cast<void*>(GetProcAddress(dll.get(), "QzLauncher_Check")));
    ASSERT_NE(check, nullptr);

    const std::wstring on = folder_.write(L"On.kua", "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nConnectionBar=1\r\n");
    const std::wstring off = folder_.write(L"Off.kua", "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nConnectionBar=0\r\n");

    EXPECT_TRUE(check(kInlineOn.c_str()));
    EXPECT_FALSE(check(kInlineOnWithoutCrLf.c_str()));
    EXPECT_FALSE(check(kInlineOff.c_str()));
    EXPECT_TRUE(check(SignedRequest(on).c_str()));
    EXPECT_FALSE(check(SignedRequest(off).c_str()));
    EXPECT_FALSE(check(L""));
    EXPECT_FALSE(check(nullptr));

    viewerSwitch_.setDword(0);
    EXPECT_FALSE(check(kInlineOn.c_str()));
    EXPECT_FALSE(check(SignedRequest(on).c_str()));
}

struct HostRun
{
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;
};

// qzhost.exe QzLauncher_Check <request>, all it wrote in one string.
HostRun RunHost(const std::wstring& request)
{
    HostRun run;
    const qztest::ProgramRun program = qztest::RunProgram(BinDir() + L"\\qzhost.exe", L"QzLauncher_Check " + request);
    if (!program.started) {
        ADD_FAILURE() << "qzhost did not start";
        return run;
    }
    if (program.timedOut) {
        ADD_FAILURE() << "qzhost did not end";
        return run;
    }
    run.exitCode = program.exitCode;
    for (std::size_t i = 0; i < program.lines.size(); ++i) {
        run.output += (i == 0 ? "" : "\n") + program.lines[i];
    }
    while (!run.output.empty() && (run.output.back() == '\n' || run.output.back() == '\r')) {
        run.output.pop_back();
    }
    return run;
}

TEST_F(EndToEndTest, HostProcessAnswersCheck)
{
    const std::wstring on = folder_.write(L"On.kua", "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nConnectionBar=2\r\n");
    const std::wstring bare = folder_.write(L"Bare.kua", "[Desk]\r\nConnectionBar=1\r\n");
    struct
    {
        const char* name;
        std::wstring request;
        bool answer;
    } const cases[] = {
        {"inline on", kInlineOn, true},
        {"inline without final CRLF", kInlineOnWithoutCrLf, false},
        {"inline off", kInlineOff, false},
        {"signed file, bar 2", SignedRequest(on), true},
        {"signed file without ApplicationServers", SignedRequest(bare), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HostRun run = RunHost(c.request);
        EXPECT_EQ(run.output, c.answer ? "QzLauncher_Check -> TRUE" : "QzLauncher_Check -> FALSE");
        EXPECT_EQ(run.exitCode, c.answer ? 0u : 1u);
    }

    // The host's file form hands the request over byte for byte.
    const std::wstring request = kInlineOn;
    const std::wstring requestFile = folder_.write(L"request.txt", std::string(request.begin(), request.end()));
    const HostRun fromFile = RunHost(L"--from-file " + requestFile);
    EXPECT_EQ(fromFile.output, "QzLauncher_Check -> TRUE");
    EXPECT_EQ(fromFile.exitCode, 0u);

    // The child reads the same per-user switch.
    viewerSwitch_.setDword(0);
    const HostRun off = RunHost(kInlineOn);
    EXPECT_EQ(off.output, "QzLauncher_Check -> FALSE");
    EXPECT_EQ(off.exitCode, 1u);
}

} // namespace
