// Construction, wrapper ownership, the logged-on user's token (scripted
// process lists, Wine's explorer.exe and a stand-in of our own), and the
// token, SID and membership questions of the environment checker.
#include <windows.h>

#include <sddl.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "EnvChecker.h"
#include "RegUtil.h"
#include "Scoped.h"
#include "TestSupport.h"
#include "UtilityFakes.h"

using OrvantaUtility::EnvChecker;
using OrvantaUtility::OrvSecurityTokenApiWrapper;
using OrvantaUtility::RegUtil;
using utiltest::FakeProcess;
using utiltest::RecordingRegistryApi;
using utiltest::ScriptedTokenApi;
using utiltest::TokenUserSid;

namespace {

FakeProcess Proc(const wchar_t* name, DWORD pid, bool elevated = false, bool opens = true, bool tokenOpens = true)
{
    FakeProcess process;
    process.name = name;
    process.pid = pid;
    process.elevated = elevated;
    process.opens = opens;
    process.tokenOpens = tokenOpens;
    return process;
}

FakeProcess Explorer(DWORD pid, bool elevated = false)
{
    return Proc(L"explorer.exe", pid, elevated);
}

// A checker over a scripted wrapper that the test keeps looking at.
struct Scripted
{
    Scripted() : api(new ScriptedTokenApi), checker(api, &regUtil) {}
    RegUtil regUtil;
    ScriptedTokenApi* api;
    EnvChecker checker;
};

LUID TokenId(HANDLE token)
{
    TOKEN_STATISTICS statistics{};
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenStatistics, &statistics, sizeof statistics, &size)) {
        return LUID{};
    }
    return statistics.TokenId;
}

bool SameId(const LUID& a, const LUID& b)
{
    return a.LowPart == b.LowPart && a.HighPart == b.HighPart;
}

struct ExplorerSeen
{
    DWORD pid;
    LUID tokenId;
    bool elevated;
};

// Every explorer.exe of the prefix in snapshot order, as the test sees them.
std::vector<ExplorerSeen> ExplorersNow()
{
    std::vector<ExplorerSeen> seen;
    Scoped::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    if (!snapshot || !Process32FirstW(snapshot.get(), &entry)) {
        return seen;
    }
    do {
        if (_wcsicmp(entry.szExeFile, L"explorer.exe") != 0) {
            continue;
        }
        Scoped::Handle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID));
        Scoped::Token token;
        if (!process || !OpenProcessToken(process.get(), TOKEN_QUERY, token.put())) {
            continue;
        }
        TOKEN_ELEVATION elevation{};
        DWORD size = 0;
        GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &size);
        seen.push_back({entry.th32ProcessID, TokenId(token.get()), elevation.TokenIsElevated != 0});
    } while (Process32NextW(snapshot.get(), &entry));
    return seen;
}

// ---------------------------------------------------------------- construction and ownership

TEST(EnvCheckerConstruction, NullDependenciesAreRefusedWithTheirText)
{
    RegUtil regUtil;
    try {
        EnvChecker refused(nullptr, &regUtil);
        FAIL() << "constructed";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "unable to initialise the envchecker object");
    }

    int destroyed = 0;
    auto* api = new ScriptedTokenApi(&destroyed);
    try {
        EnvChecker refused(api, nullptr);
        FAIL() << "constructed";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "unable to initialise the envchecker object");
    }
    EXPECT_EQ(destroyed, 0) << "a refused wrapper stays the caller's";
    delete api;
}

TEST(EnvCheckerConstruction, EachWrapperIsReleasedOnceAfterItsLastUser)
{
    int tokenApis = 0;
    int registryApis = 0;
    auto regUtil = std::make_unique<RegUtil>(new RecordingRegistryApi(&registryApis));
    auto checker = std::make_unique<EnvChecker>(new ScriptedTokenApi(&tokenApis), regUtil.get());
    auto copy = std::make_unique<EnvChecker>(*checker);

    regUtil.reset();
    EXPECT_EQ(registryApis, 0);
    checker.reset();
    EXPECT_EQ(tokenApis, 0);
    EXPECT_EQ(registryApis, 0);

    // The copy still works through both.
    wchar_t x64[32];
    copy->GetVCRuntimeVersions(32, nullptr, x64, nullptr);
    EXPECT_TRUE(copy->IsLocalSystemSid(nullptr) == false);
    copy.reset();
    EXPECT_EQ(tokenApis, 1);
    EXPECT_EQ(registryApis, 1);
}

TEST(EnvCheckerConstruction, ReplacedTokenWrapperStaysWithItsOtherUsers)
{
    int first = 0;
    int second = 0;
    RegUtil regUtil;
    auto* firstApi = new ScriptedTokenApi(&first);
    auto checker = std::make_unique<EnvChecker>(firstApi, &regUtil);
    auto copy = std::make_unique<EnvChecker>(*checker);

    auto* secondApi = new ScriptedTokenApi(&second);
    checker->SetSecurityTokenApi(secondApi);
    checker->IsVistaOrLater();
    EXPECT_EQ(secondApi->calls, std::vector<std::string>{"GetVersionExW"});
    EXPECT_TRUE(firstApi->calls.empty());
    EXPECT_EQ(first, 0) << "the copy still uses the first wrapper";

    copy->IsVistaOrLater();
    EXPECT_EQ(firstApi->calls, std::vector<std::string>{"GetVersionExW"});
    copy.reset();
    EXPECT_EQ(first, 1);

    // A null wrapper or the one in use changes nothing.
    checker->SetSecurityTokenApi(nullptr);
    checker->SetSecurityTokenApi(secondApi);
    checker->IsVistaOrLater();
    EXPECT_EQ(secondApi->calls.size(), 2u);
    checker.reset();
    EXPECT_EQ(second, 1);
}

// ---------------------------------------------------------------- the explorer token, scripted

struct WalkCase
{
    const char* name;
    std::vector<FakeProcess> processes;
    DWORD expectedPid; // 0: no token
    bool preVista;
    std::size_t opened; // OpenProcess calls
};

TEST(ExplorerTokenWalk, FirstNonElevatedExplorerWinsAndEveryOtherHandleIsClosed)
{
    const std::vector<WalkCase> cases = {
        {"NoProcesses", {}, 0, false, 0},
        {"NoExplorer", {Proc(L"notepad.exe", 4), Proc(L"explorer.exe.bak", 8), Proc(L"xexplorer.exe", 12)}, 0, false,
         0},
        {"ElevatedThenNot", {Explorer(10, true), Explorer(20)}, 20, false, 2},
        {"OnlyElevated", {Explorer(10, true)}, 10, false, 1},
        {"AllElevatedTakesTheLast", {Explorer(10, true), Explorer(20, true), Explorer(30, true)}, 30, false, 3},
        {"FirstNotElevatedEndsTheWalk", {Explorer(10), Explorer(20)}, 10, false, 1},
        {"NameWithoutRegardToCase", {Proc(L"svchost.exe", 4), Proc(L"EXPLORER.EXE", 10)}, 10, false, 1},
        {"UnopenableProcessSkipped",
         {Proc(L"explorer.exe", 10, false, false), Explorer(20, true), Explorer(30)},
         30,
         false,
         3},
        {"LaterUnopenableKeepsTheFallback", {Explorer(10, true), Proc(L"explorer.exe", 20, false, false)}, 10, false,
         2},
        {"LaterTokenFailureDropsTheFallback",
         {Explorer(10, true), Proc(L"explorer.exe", 20, false, true, false)},
         0,
         false,
         2},
        {"PreVistaTakesTheFirst", {Explorer(10, true), Explorer(20)}, 10, true, 1},
    };
    for (const WalkCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s;
        s.api->processes = c.processes;
        s.api->scriptVersion = true;
        s.api->majorVersion = c.preVista ? 5 : 10;

        const HANDLE token = s.checker.GetExplorerToken();
        EXPECT_EQ(token, c.expectedPid == 0 ? nullptr : ScriptedTokenApi::TokenHandle(c.expectedPid));

        std::set<HANDLE> stillOpen;
        if (token != nullptr) {
            stillOpen.insert(token);
        }
        EXPECT_EQ(s.api->openHandles, stillOpen) << "only the answer is left open";
        EXPECT_EQ(s.api->foreignCloses, 0);
        const std::vector<std::string> opens = s.api->CallsStartingWith("OpenProcess ");
        EXPECT_EQ(opens.size(), c.opened);
        for (const std::string& open : opens) {
            EXPECT_EQ(open.rfind("OpenProcess 0x400 inherit=0 pid=", 0), 0u) << open;
        }
        for (const std::string& open : s.api->CallsStartingWith("OpenProcessToken")) {
            EXPECT_EQ(open, "OpenProcessToken process 0xa");
        }
        EXPECT_EQ(s.api->CallsStartingWith("Process32FirstW"), std::vector<std::string>{"Process32FirstW size=568"});
        EXPECT_EQ(s.api->CallsStartingWith("CreateToolhelp32Snapshot"),
                  std::vector<std::string>{"CreateToolhelp32Snapshot 0x2 0"});
    }
}

TEST(ExplorerTokenWalk, FailedSnapshotsGiveNoToken)
{
    {
        Scripted s;
        s.api->processes = {Explorer(10)};
        s.api->snapshotFails = true;
        EXPECT_EQ(s.checker.GetExplorerToken(), nullptr);
        EXPECT_TRUE(s.api->CallsStartingWith("Process32FirstW").empty());
        EXPECT_TRUE(s.api->CallsStartingWith("CloseHandle").empty());
    }
    {
        Scripted s;
        s.api->processes = {Explorer(10)};
        s.api->firstFails = true;
        EXPECT_EQ(s.checker.GetExplorerToken(), nullptr);
        EXPECT_TRUE(s.api->openHandles.empty()) << "the snapshot is closed";
        EXPECT_TRUE(s.api->CallsStartingWith("OpenProcess").empty());
    }
}

// Parts that a derived checker overrides change the composite answers.
class Overriding : public EnvChecker
{
public:
    using EnvChecker::EnvChecker;
    bool IsTokenElevated(HANDLE) override { return false; }
    bool IsTokenLocalSystem(HANDLE) override { return true; }
};

TEST(ExplorerTokenWalk, CompositeQuestionsAskTheirPartsThroughTheInterface)
{
    RegUtil regUtil;
    auto* api = new ScriptedTokenApi;
    api->processes = {Explorer(10, true), Explorer(20)};
    Overriding checker(api, &regUtil);
    EXPECT_EQ(checker.GetExplorerToken(), ScriptedTokenApi::TokenHandle(10));
    EXPECT_TRUE(checker.IsRunningAsLocalSystem());
    EXPECT_FALSE(checker.IsProcessElevated());
}

// ---------------------------------------------------------------- the explorer token, for real

TEST(ExplorerTokenReal, WineExplorerSuppliesTheUsersToken)
{
    ASSERT_TRUE(utiltest::ExplorerRuns());
    const std::vector<ExplorerSeen> explorers = ExplorersNow();
    ASSERT_FALSE(explorers.empty()) << "Wine's explorer.exe should run in the prefix";

    EnvChecker checker;
    Scoped::Token token(checker.GetExplorerToken());
    ASSERT_TRUE(token);
    EXPECT_EQ(TokenUserSid(token.get()), qztest::CurrentUserSid());
    // The first one that is not elevated, or the last one when all are.
    ExplorerSeen expected = explorers.back();
    for (const ExplorerSeen& seen : explorers) {
        if (!seen.elevated) {
            expected = seen;
            break;
        }
    }
    EXPECT_TRUE(SameId(TokenId(token.get()), expected.tokenId));
    // The token can be impersonated, which is what it is fetched for.
    EXPECT_TRUE(ImpersonateLoggedOnUser(token.get()));
    RevertToSelf();
    token.reset();

    Scoped::Token warm(checker.GetExplorerToken());
    warm.reset();
    const DWORD before = qztest::HandleCount();
    for (int i = 0; i < 10; ++i) {
        Scoped::Token again(checker.GetExplorerToken());
        EXPECT_TRUE(again);
    }
    EXPECT_EQ(qztest::HandleCount(), before);
}

// A second explorer.exe of our own: started here and ended here.
class StandInExplorer
{
public:
    StandInExplorer()
    {
        const std::wstring target = folder.file(L"explorer.exe");
        if (!CopyFileW((qztest::BinDir() + L"\\utility_idle_helper.exe").c_str(), target.c_str(), FALSE)) {
            ADD_FAILURE() << "cannot copy the idle helper: " << GetLastError();
            return;
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        std::wstring commandLine = L"\"" + target + L"\"";
        if (!CreateProcessW(target.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &info)) {
            ADD_FAILURE() << "cannot start the stand-in explorer.exe: " << GetLastError();
            return;
        }
        process.reset(info.hProcess);
        thread.reset(info.hThread);
        pid = info.dwProcessId;
    }
    ~StandInExplorer()
    {
        if (process) {
            TerminateProcess(process.get(), 0);
            WaitForSingleObject(process.get(), 10000);
        }
    }
    StandInExplorer(const StandInExplorer&) = delete;
    StandInExplorer& operator=(const StandInExplorer&) = delete;

    // Declared first: the folder goes after the process has ended.
    qztest::ScratchFolder folder;
    Scoped::Handle process;
    Scoped::Handle thread;
    DWORD pid = 0;
};

TEST(ExplorerTokenReal, WithTwoElevatedExplorersTheLastOneIsTaken)
{
    ASSERT_TRUE(utiltest::ExplorerRuns());
    StandInExplorer standIn;
    ASSERT_TRUE(standIn.process);
    const std::vector<ExplorerSeen> explorers = ExplorersNow();
    ASSERT_GE(explorers.size(), 2u);
    for (const ExplorerSeen& seen : explorers) {
        if (!seen.elevated) {
            GTEST_SKIP() << "an explorer.exe runs without elevation here";
        }
    }
    EnvChecker checker;
    Scoped::Token token(checker.GetExplorerToken());
    ASSERT_TRUE(token);
    EXPECT_TRUE(SameId(TokenId(token.get()), explorers.back().tokenId));
}

TEST(ExplorerTokenReal, SessionTokenComesFromAnExplorerOfThatSession)
{
    ASSERT_TRUE(utiltest::ExplorerRuns());
    DWORD own = 0;
    ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &own));
    EnvChecker checker;
    for (const DWORD session : {static_cast<DWORD>(0xFFFFFFFF), own}) {
        SCOPED_TRACE(session);
        Scoped::Token token(checker.GetExplorerTokenForSession(session));
        ASSERT_TRUE(token);
        EXPECT_EQ(TokenUserSid(token.get()), qztest::CurrentUserSid());
    }
    EXPECT_EQ(checker.GetExplorerTokenForSession(own + 1234), nullptr);
}

TEST(ExplorerTokenWalk, SessionTokenTakesTheFirstExplorerWhoseSessionIsKnown)
{
    const DWORD self = GetCurrentProcessId();
    const DWORD nowhere = 0xFFF0; // no such process: its session cannot be told
    {
        Scripted s;
        s.api->processes = {Proc(L"explorer.exe", nowhere, true), Explorer(self, true)};
        EXPECT_EQ(s.checker.GetExplorerTokenForSession(0xFFFFFFFF), ScriptedTokenApi::TokenHandle(self));
        EXPECT_EQ(s.api->openHandles, std::set<HANDLE>{ScriptedTokenApi::TokenHandle(self)});
        EXPECT_EQ(s.api->CallsStartingWith("OpenProcess "),
                  std::vector<std::string>{"OpenProcess 0x400 inherit=0 pid=" + std::to_string(self)});
    }
    {
        Scripted s;
        s.api->processes = {Proc(L"explorer.exe", self, false, false), Explorer(self + 4)};
        EXPECT_EQ(s.checker.GetExplorerTokenForSession(0xFFFFFFFF), nullptr) << "only the first match is tried";
        EXPECT_TRUE(s.api->openHandles.empty());
    }
    {
        Scripted s;
        s.api->processes = {Proc(L"notepad.exe", self)};
        EXPECT_EQ(s.checker.GetExplorerTokenForSession(0xFFFFFFFF), nullptr);
        EXPECT_TRUE(s.api->openHandles.empty());
    }
    {
        Scripted s;
        s.api->snapshotFails = true;
        EXPECT_EQ(s.checker.GetExplorerTokenForSession(0xFFFFFFFF), nullptr);
    }
}

// ---------------------------------------------------------------- SIDs and tokens

Scoped::LocalMemory<PSID> Sid(const wchar_t* text)
{
    Scoped::LocalMemory<PSID> sid;
    EXPECT_TRUE(ConvertStringSidToSidW(text, sid.put()));
    return sid;
}

TEST(EnvCheckerTokens, LocalSystemSidIsOnlyS_1_5_18)
{
    EnvChecker checker;
    EXPECT_TRUE(checker.IsLocalSystemSid(Sid(L"S-1-5-18").get()));
    EXPECT_FALSE(checker.IsLocalSystemSid(Sid(L"S-1-5-19").get()));
    EXPECT_FALSE(checker.IsLocalSystemSid(Sid(qztest::CurrentUserSid().c_str()).get()));
    EXPECT_FALSE(checker.IsLocalSystemSid(nullptr));

    Scripted s;
    s.api->convertSidFails = true;
    EXPECT_FALSE(s.checker.IsLocalSystemSid(Sid(L"S-1-5-18").get()));
    EXPECT_EQ(s.api->calls, (std::vector<std::string>{"ConvertStringSidToSidW S-1-5-18", "GetLastError"}));
}

TEST(EnvCheckerTokens, TokenUserDecidesLocalSystem)
{
    Scoped::Token own;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, own.put()));
    EnvChecker checker;
    EXPECT_FALSE(checker.IsTokenLocalSystem(own.get()));
    EXPECT_FALSE(checker.IsTokenLocalSystem(nullptr));
    EXPECT_FALSE(checker.IsTokenLocalSystem(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0xBAD0))));
    EXPECT_FALSE(checker.IsRunningAsLocalSystem());

    struct Case
    {
        const char* name;
        const wchar_t* sid;
        bool firstError;
        bool secondFails;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"System", L"S-1-5-18", true, false, true},
        {"User", L"S-1-5-21-1-2-3-1000", true, false, false},
        {"SizingAnswersAnotherError", L"S-1-5-18", false, false, false},
        {"SecondCallFails", L"S-1-5-18", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s;
        s.api->tokenUserSid = c.sid;
        s.api->tokenUserFirstError = c.firstError;
        s.api->tokenUserSecondFails = c.secondFails;
        EXPECT_EQ(s.checker.IsTokenLocalSystem(own.get()), c.expected);
        s.api->calls.clear();
        EXPECT_EQ(s.checker.IsRunningAsLocalSystem(), c.expected);
        EXPECT_EQ(s.api->calls.front(), "OpenProcessToken self 0x8");
        EXPECT_EQ(s.api->CallsStartingWith("CloseHandle"), std::vector<std::string>{"CloseHandle real"});
    }

    Scripted failing;
    failing.api->ownTokenFails = true;
    EXPECT_FALSE(failing.checker.IsRunningAsLocalSystem());
    EXPECT_FALSE(failing.checker.IsProcessElevated());
    EXPECT_TRUE(failing.api->CallsStartingWith("GetTokenInformation").empty());
}

TEST(EnvCheckerTokens, ElevationIsTheTokensOwnAnswer)
{
    Scoped::Token own;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, own.put()));
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(own.get(), TokenElevation, &elevation, sizeof elevation, &size));

    EnvChecker checker;
    EXPECT_EQ(checker.IsTokenElevated(own.get()), elevation.TokenIsElevated != 0);
    EXPECT_EQ(checker.IsProcessElevated(), elevation.TokenIsElevated != 0);
    EXPECT_FALSE(checker.IsTokenElevated(nullptr));

    Scripted s;
    s.api->processes = {Explorer(10, true)};
    s.checker.GetExplorerToken();
    EXPECT_TRUE(s.checker.IsTokenElevated(ScriptedTokenApi::TokenHandle(10)));
    EXPECT_EQ(s.api->CallsStartingWith("GetTokenInformation").back(), "GetTokenInformation 20 4");
}

TEST(EnvCheckerTokens, VistaOrLaterNeedsNtAndMajorSix)
{
    EnvChecker checker;
    EXPECT_TRUE(checker.IsVistaOrLater()) << "Wine reports a later Windows";

    struct Case
    {
        const char* name;
        bool fails;
        DWORD platform;
        DWORD major;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"Six", false, VER_PLATFORM_WIN32_NT, 6, true},
        {"Ten", false, VER_PLATFORM_WIN32_NT, 10, true},
        {"Five", false, VER_PLATFORM_WIN32_NT, 5, false},
        {"NineXPlatform", false, VER_PLATFORM_WIN32_WINDOWS, 6, false},
        {"CallFails", true, VER_PLATFORM_WIN32_NT, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s;
        s.api->scriptVersion = true;
        s.api->versionFails = c.fails;
        s.api->platformId = c.platform;
        s.api->majorVersion = c.major;
        EXPECT_EQ(s.checker.IsVistaOrLater(), c.expected);
        EXPECT_EQ(s.api->versionSizeSeen, 284u);
    }
}

TEST(EnvCheckerTokens, AdministratorsMembershipOfTheCallingThread)
{
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    Scoped::AllocatedSid administrators;
    ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                         0, administrators.put()));
    BOOL member = FALSE;
    ASSERT_TRUE(CheckTokenMembership(nullptr, administrators.get(), &member));
    EnvChecker checker;
    EXPECT_EQ(checker.IsUserAdmin(), member);

    for (const BOOL scripted : {TRUE, FALSE}) {
        Scripted s;
        s.api->scriptMembership = true;
        s.api->member = scripted;
        EXPECT_EQ(s.checker.IsUserAdmin(), scripted);
        EXPECT_EQ(s.api->calls, (std::vector<std::string>{"AllocateAndInitializeSid 0 0 0 0 0 5 count=2 32 544 0 0 0 "
                                                          "0 0 0",
                                                          "CheckTokenMembership null"}));
    }
    {
        Scripted s;
        s.api->membershipFails = true;
        EXPECT_EQ(s.checker.IsUserAdmin(), FALSE);
    }
    {
        Scripted s;
        s.api->allocateSidFails = true;
        EXPECT_EQ(s.checker.IsUserAdmin(), FALSE);
        EXPECT_TRUE(s.api->CallsStartingWith("CheckTokenMembership").empty());
    }
}

} // namespace
