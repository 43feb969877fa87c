// The check through the built DLL: loaded in this process, and from the stand-in host.
#include "CheckTestSupport.h"

#include <gtest/gtest.h>

#include <string>

using checktest::ProgramFolder;
using checktest::ScratchFolder;
using checktest::ViewerSwitchGuard;

namespace {

// Inline text must end with CRLF: the two characters before the closing quote are dropped.
const std::wstring kInlineOn =
    L"viewer.exe /KUAContents:\"[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nConnectionBar=1\r\n\" /clsessionid:42";
const std::wstring kInlineOnWithoutCrLf =
    L"viewer.exe /KUAContents:\"[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nConnectionBar=1\" /clsessionid:42";
const std::wstring kInlineOff =
    L"viewer.exe /KUAContents:\"[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nConnectionBar=0\r\n\" /clsessionid:42";

std::wstring SignedRequest(const std::wstring& path)
{
    return L"viewer.exe /signedkuafile:\"" + path + L"\" /clsessionid:9";
}

struct Module
{
    HMODULE handle = nullptr;
    explicit Module(const std::wstring& path) : handle(LoadLibraryW(path.c_str())) {}
    ~Module()
    {
        if (handle) {
            FreeLibrary(handle);
        }
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
};

struct Handle
{
    HANDLE value = nullptr;
    Handle() = default;
    explicit Handle(HANDLE h) : value(h) {}
    ~Handle() { reset(); }
    void reset()
    {
        if (value && value != INVALID_HANDLE_VALUE) {
            CloseHandle(value);
        }
        value = nullptr;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

class EndToEndTest : public ::testing::Test
{
protected:
    void SetUp() override { viewerSwitch_.removeValue(); }

    ViewerSwitchGuard viewerSwitch_;
    ScratchFolder folder_;
};

TEST_F(EndToEndTest, LoadedDllAnswersCheck)
{
    Module dll(ProgramFolder() + L"\\QZLauncher.dll");
    ASSERT_NE(dll.handle, nullptr) << GetLastError();
    using CheckExport = bool (*)(const wchar_t*);
    const auto check =
        reinterpret_cast<CheckExport>(reinterpret_cast<void*>(GetProcAddress(dll.handle, "QzLauncher_Check")));
    ASSERT_NE(check, nullptr);

    const std::wstring on = folder_.writeFile(L"On.kua", "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nConnectionBar=1\r\n");
    const std::wstring off = folder_.writeFile(L"Off.kua", "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nConnectionBar=0\r\n");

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

// qzhost.exe QzLauncher_Check <request>, its output read through a pipe.
HostRun RunHost(const std::wstring& request)
{
    HostRun run;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) {
        ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
        return run;
    }
    Handle reader(readEnd);
    Handle writer(writeEnd);
    SetHandleInformation(reader.value, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = writer.value;
    startup.hStdError = writer.value;
    const std::wstring host = ProgramFolder() + L"\\qzhost.exe";
    std::wstring commandLine = L"\"" + host + L"\" QzLauncher_Check " + request;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(host.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        return run;
    }
    Handle child(process.hProcess);
    Handle thread(process.hThread);
    writer.reset(); // the child holds the only write end now

    char buffer[512];
    DWORD got = 0;
    while (ReadFile(reader.value, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        run.output.append(buffer, got);
    }
    if (WaitForSingleObject(child.value, 30000) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "qzhost did not end";
        TerminateProcess(child.value, 99);
        return run;
    }
    GetExitCodeProcess(child.value, &run.exitCode);
    while (!run.output.empty() && (run.output.back() == '\n' || run.output.back() == '\r')) {
        run.output.pop_back();
    }
    return run;
}

TEST_F(EndToEndTest, HostProcessAnswersCheck)
{
    const std::wstring on = folder_.writeFile(L"On.kua", "[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nConnectionBar=2\r\n");
    const std::wstring bare = folder_.writeFile(L"Bare.kua", "[Desk]\r\nConnectionBar=1\r\n");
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
    const std::wstring requestFile = folder_.writeFile(L"request.txt", std::string(request.begin(), request.end()));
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
