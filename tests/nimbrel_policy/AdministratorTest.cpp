// Administrator checks and the session's explorer token: as Wine presents the
// current process (an elevated administrator, explorer.exe in the same
// session), and through the scripted security calls for what Wine cannot
// present: split tokens in either half, standard users, other sessions, old
// systems and every failing call, each with its tokens, SIDs and
// impersonations given back.
#include "QWMHelper.h"

#include "ScriptedSecurityCalls.h"
#include "TestSupport.h"
#include "UtilityFakes.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Scoped.h"

namespace {

using policytest::ScriptedProcess;
using policytest::ScriptedSecurity;
using policytest::ScriptedToken;

std::wstring TokenUserSid(HANDLE token)
{
    BYTE buffer[256];
    DWORD length = 0;
    if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length)) {
        return L"";
    }
    Scoped::LocalMemory<wchar_t*> text;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, text.put())) {
        return L"";
    }
    return text.get();
}

TEST(AdministratorChecks, AsWinePresentsTheProcess)
{
    const DWORD handlesBefore = qztest::HandleCount();
    for (int round = 0; round < 20; ++round) {
        EXPECT_TRUE(QWMHelper::IsMemberOfAdministrators());
        EXPECT_TRUE(QWMHelper::IsCurrentUserAdmin());
        // So is Wine's interactive user (explorer.exe's, else this process's).
        EXPECT_TRUE(QWMHelper::IsInteractiveUserAdmin());
    }
    EXPECT_FALSE(utiltest::ThreadImpersonates());
    EXPECT_EQ(qztest::HandleCount(), handlesBefore);
}

TEST(SessionExplorerToken, WinesExplorerInTheSameSession)
{
    ASSERT_TRUE(utiltest::ExplorerRuns());
    const DWORD handlesBefore = qztest::HandleCount();
    Scoped::Token token(QWMHelper::GetSessionExplorerToken());
    ASSERT_TRUE(token);
    // Opened for query and duplication: the user is readable and the token
    // duplicates for impersonation.
    EXPECT_EQ(TokenUserSid(token.get()), qztest::CurrentUserSid());
    Scoped::Token duplicate;
    EXPECT_TRUE(DuplicateToken(token.get(), SecurityImpersonation, duplicate.put()));
    duplicate.reset();
    token.reset();
    EXPECT_EQ(qztest::HandleCount(), handlesBefore);
}

struct ExplorerCase
{
    const char* name;
    std::vector<ScriptedProcess> processes;
    std::function<void(ScriptedSecurity&)> more; // optional
    const char* expected;                        // token label, null: no token
    std::size_t processesOpened;
};

TEST(SessionExplorerToken, InjectedProcessListsAndSessions)
{
    // Tokens 0 to 2 are those of explorer processes 10, 11 and 12.
    const ExplorerCase cases[] = {
        {"the first explorer.exe of the own session, not one of another session",
         {{L"services.exe", 5, 1}, {L"explorer.exe", 10, 2, false, true, 0}, {L"explorer.exe", 11, 1, false, true, 1},
          {L"explorer.exe", 12, 1, false, true, 2}},
         nullptr, "explorer 11", 1},
        {"the name in any letter case", {{L"EXPLORER.EXE", 11, 1, false, true, 1}}, nullptr, "explorer 11", 1},
        {"names that only resemble it",
         {{L"explorer.exe.bak", 10, 1, false, true, 0}, {L"myexplorer.exe", 11, 1, false, true, 1}}, nullptr, nullptr,
         0},
        {"a process whose session cannot be read is passed over",
         {{L"explorer.exe", 10, 1, true, true, 0}, {L"explorer.exe", 11, 1, false, true, 1}}, nullptr, "explorer 11",
         1},
        {"the first one does not open: later ones are not looked at",
         {{L"explorer.exe", 11, 1, false, false, 1}, {L"explorer.exe", 12, 1, false, true, 2}}, nullptr, nullptr, 1},
        {"its token does not open",
         {{L"explorer.exe", 11, 1, false, true, -1}, {L"explorer.exe", 12, 1, false, true, 2}}, nullptr, nullptr, 1},
        {"a session other than 1", {{L"explorer.exe", 10, 1, false, true, 0}, {L"explorer.exe", 12, 3, false, true, 2}},
         [](ScriptedSecurity& s) { s.ownSession = 3; }, "explorer 12", 1},
        {"no explorer.exe at all", {{L"services.exe", 5, 1}}, nullptr, nullptr, 0},
        {"the snapshot fails", {{L"explorer.exe", 11, 1, false, true, 1}},
         [](ScriptedSecurity& s) { s.snapshotFails = true; }, nullptr, 0},
        {"the own session cannot be read", {{L"explorer.exe", 11, 1, false, true, 1}},
         [](ScriptedSecurity& s) { s.ownSessionFails = true; }, nullptr, 0},
    };
    for (const ExplorerCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSecurity script;
        for (const char* label : {"explorer 10", "explorer 11", "explorer 12"}) {
            script.AddToken({label});
        }
        script.processes = c.processes;
        if (c.more) {
            c.more(script);
        }
        const HANDLE token = QWMHelper::GetSessionExplorerToken();
        EXPECT_EQ(script.Label(token), c.expected == nullptr ? "?" : c.expected);
        EXPECT_EQ(token == nullptr, c.expected == nullptr);
        const std::vector<std::string> opened = script.CallsStartingWith("OpenProcess ");
        EXPECT_EQ(opened.size(), c.processesOpened);
        for (const std::string& line : opened) {
            EXPECT_EQ(line.rfind("OpenProcess 0x400 inherit=0 ", 0), 0u) << line;
        }
        for (const std::string& line : script.CallsStartingWith("OpenProcessToken")) {
            EXPECT_EQ(line.substr(line.size() - 4), " 0xa") << line;
        }
        EXPECT_EQ(script.CallsStartingWith("CreateToolhelp32Snapshot 0x2 0").size(), script.ownSessionFails ? 0u : 1u);
        script.Close(token);
        EXPECT_EQ(script.Leaks(), "");
    }
}

struct AdminCase
{
    const char* name;
    std::function<void(ScriptedSecurity&)> script;
    bool currentUserAdmin;
    bool memberOfAdministrators;
};

TEST(CurrentUserAdmin, InjectedTokensAndFailures)
{
    const auto processToken = [](TOKEN_ELEVATION_TYPE type) {
        return [type](ScriptedSecurity& s) { s.processToken = s.AddToken({"process", type}); };
    };
    const AdminCase cases[] = {
        {"a member of Administrators", [](ScriptedSecurity& s) { s.effectiveMember = true; }, true, true},
        {"injected split administrator, not elevated (limited token)", processToken(TokenElevationTypeLimited), true,
         false},
        {"injected split administrator, elevated (full token)", processToken(TokenElevationTypeFull), true, false},
        {"injected standard user with UAC (default token)", processToken(TokenElevationTypeDefault), false, false},
        {"injected thread token decides before the process token",
         [](ScriptedSecurity& s) {
             s.threadToken = s.AddToken({"thread", TokenElevationTypeLimited});
             s.processToken = s.AddToken({"process", TokenElevationTypeDefault});
         },
         true, false},
        {"injected standard thread token on an administrator's process",
         [](ScriptedSecurity& s) {
             s.threadToken = s.AddToken({"thread", TokenElevationTypeDefault});
             s.processToken = s.AddToken({"process", TokenElevationTypeFull});
         },
         false, false},
        {"thread token refused for another reason: the process token is not tried",
         [](ScriptedSecurity& s) {
             s.threadTokenError = ERROR_ACCESS_DENIED;
             s.processToken = s.AddToken({"process", TokenElevationTypeFull});
         },
         false, false},
        {"the process token does not open", [](ScriptedSecurity&) {}, false, false},
        {"the elevation type cannot be read",
         [](ScriptedSecurity& s) { s.processToken = s.AddToken({"process", TokenElevationTypeFull, true}); }, false,
         false},
        {"the SID cannot be built: the token decides",
         [](ScriptedSecurity& s) {
             s.allocateSidFails = true;
             s.effectiveMember = true;
             s.processToken = s.AddToken({"process", TokenElevationTypeLimited});
         },
         true, false},
        {"a failing membership call counts as no membership",
         [](ScriptedSecurity& s) {
             s.effectiveMembershipFails = true;
             s.effectiveMember = true;
             s.processToken = s.AddToken({"process", TokenElevationTypeDefault});
         },
         false, false},
    };
    for (const AdminCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSecurity script;
        c.script(script);
        EXPECT_EQ(QWMHelper::IsCurrentUserAdmin(), c.currentUserAdmin);
        EXPECT_EQ(script.Leaks(), "");
        for (const std::string& line : script.CallsStartingWith("AllocateAndInitializeSid")) {
            EXPECT_EQ(line, "AllocateAndInitializeSid 5 2 32 544");
        }
        for (const std::string& line : script.CallsStartingWith("OpenThreadToken")) {
            EXPECT_EQ(line, "OpenThreadToken own 0xa self=1");
        }
        const bool threadAnswered = script.threadToken >= 0 || script.threadTokenError != ERROR_NO_TOKEN;
        if (script.effectiveMember && !script.allocateSidFails && !script.effectiveMembershipFails) {
            EXPECT_TRUE(script.CallsStartingWith("OpenThreadToken").empty());
        } else if (threadAnswered) {
            EXPECT_TRUE(script.CallsStartingWith("OpenProcessToken").empty());
        } else {
            EXPECT_EQ(script.CallsStartingWith("OpenProcessToken"), std::vector<std::string>{"OpenProcessToken own 0xa"});
        }
        script.calls.clear();
        EXPECT_EQ(QWMHelper::IsMemberOfAdministrators(), c.memberOfAdministrators);
        EXPECT_TRUE(script.CallsStartingWith("Open").empty());
        EXPECT_EQ(script.wrongSids, 0);
        EXPECT_EQ(script.Leaks(), "");
    }
}

struct InteractiveCase
{
    const char* name;
    std::function<void(ScriptedSecurity&)> script;
    bool expected;
};

// The interactive user's explorer.exe (process 40) with this token.
int Explorer(ScriptedSecurity& s, ScriptedToken token)
{
    const int index = s.AddToken(std::move(token));
    s.processes = {{L"explorer.exe", 40, 1, false, true, index}};
    return index;
}

// A split administrator: a limited token linked to an elevated one that is a
// member of Administrators.
void SplitAdministrator(ScriptedSecurity& s)
{
    const int elevated = s.AddToken({"elevated", TokenElevationTypeFull, false, -1, false, true});
    Explorer(s, {"explorer", TokenElevationTypeLimited, false, elevated});
}

TEST(InteractiveUserAdmin, InjectedUsersAndFailures)
{
    const InteractiveCase cases[] = {
        {"an administrator caller does not speak for a standard interactive user",
         [](ScriptedSecurity& s) {
             s.effectiveMember = true;
             Explorer(s, {"explorer", TokenElevationTypeDefault});
         },
         false},
        {"without an explorer.exe in its session an administrator caller answers for itself",
         [](ScriptedSecurity& s) {
             s.effectiveMember = true;
             s.processToken = s.AddToken({"process", TokenElevationTypeDefault});
             s.processes = {{L"explorer.exe", 40, 2}};
         },
         true},
        {"injected limited token linked to an elevated administrator", SplitAdministrator, true},
        {"injected limited token linked to a token outside Administrators",
         [](ScriptedSecurity& s) {
             const int linked = s.AddToken({"elevated", TokenElevationTypeFull});
             Explorer(s, {"explorer", TokenElevationTypeLimited, false, linked});
         },
         false},
        {"injected linked token that cannot be checked directly: its impersonation duplicate decides",
         [](ScriptedSecurity& s) {
             const int duplicate = s.AddToken({"dup:elevated", TokenElevationTypeFull, false, -1, false, true});
             const int linked =
                 s.AddToken({"elevated", TokenElevationTypeFull, false, -1, false, false, true, duplicate});
             Explorer(s, {"explorer", TokenElevationTypeLimited, false, linked});
         },
         true},
        {"injected standard user (default token) is not an administrator",
         [](ScriptedSecurity& s) { Explorer(s, {"explorer", TokenElevationTypeDefault}); }, false},
        {"injected default token in Administrators (UAC off)",
         [](ScriptedSecurity& s) { Explorer(s, {"explorer", TokenElevationTypeDefault, false, -1, false, true}); },
         true},
        {"injected full token is checked through its duplicate",
         [](ScriptedSecurity& s) { Explorer(s, {"explorer", TokenElevationTypeFull, false, -1, false, true}); }, true},
        {"injected service without an explorer.exe in its session: its own token",
         [](ScriptedSecurity& s) {
             s.processToken = s.AddToken({"process", TokenElevationTypeDefault, false, -1, false, true});
             s.processes = {{L"explorer.exe", 40, 2}};
         },
         true},
        {"neither the user's nor the own token opens", [](ScriptedSecurity&) {}, false},
        {"the well-known SID cannot be made",
         [](ScriptedSecurity& s) {
             SplitAdministrator(s);
             s.wellKnownSidFails = true;
         },
         false},
        {"without an explorer.exe, the caller's membership cannot be checked",
         [](ScriptedSecurity& s) {
             s.effectiveMembershipFails = true;
             s.processToken = s.AddToken({"process", TokenElevationTypeDefault, false, -1, false, true});
         },
         false},
        {"with the user's token in hand the caller's membership is not asked",
         [](ScriptedSecurity& s) {
             SplitAdministrator(s);
             s.effectiveMembershipFails = true;
         },
         true},
        {"RtlGetVersion missing",
         [](ScriptedSecurity& s) {
             SplitAdministrator(s);
             s.rtlGetVersionMissing = true;
         },
         false},
        {"RtlGetVersion fails",
         [](ScriptedSecurity& s) {
             SplitAdministrator(s);
             s.rtlGetVersionStatus = static_cast<LONG>(0xC0000001);
         },
         false},
        {"injected system before Windows 6",
         [](ScriptedSecurity& s) {
             SplitAdministrator(s);
             s.majorVersion = 5;
         },
         false},
        {"the elevation type cannot be read",
         [](ScriptedSecurity& s) {
             const int elevated = s.AddToken({"elevated", TokenElevationTypeFull, false, -1, false, true});
             Explorer(s, {"explorer", TokenElevationTypeLimited, true, elevated});
         },
         false},
        {"the linked token cannot be read",
         [](ScriptedSecurity& s) {
             const int elevated = s.AddToken({"elevated", TokenElevationTypeFull, false, -1, false, true});
             Explorer(s, {"explorer", TokenElevationTypeLimited, false, elevated, true});
         },
         false},
        {"the duplicate cannot be made",
         [](ScriptedSecurity& s) {
             Explorer(s, {"explorer", TokenElevationTypeDefault, false, -1, false, true});
             s.duplicateFails = true;
         },
         false},
        {"the duplicate's membership cannot be checked",
         [](ScriptedSecurity& s) {
             Explorer(s, {"explorer", TokenElevationTypeDefault, false, -1, false, true, true});
         },
         false},
    };
    for (const InteractiveCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSecurity script;
        c.script(script);
        EXPECT_EQ(QWMHelper::IsInteractiveUserAdmin(), c.expected);
        EXPECT_EQ(script.Leaks(), "");
        EXPECT_EQ(script.wrongSids, 0);
        // Only this process's own token makes the caller's membership count.
        const bool ownToken = !script.CallsStartingWith("OpenProcessToken own").empty();
        if (!ownToken) {
            EXPECT_TRUE(script.CallsStartingWith("CheckTokenMembership effective").empty());
        } else if (script.effectiveMember && !script.effectiveMembershipFails) {
            EXPECT_TRUE(script.CallsStartingWith("GetTokenInformation").empty());
            EXPECT_TRUE(script.CallsStartingWith("RtlGetVersion").empty());
        }
        for (const std::string& line : script.CallsStartingWith("CreateWellKnownSid")) {
            EXPECT_EQ(line, "CreateWellKnownSid 26 68");
        }
        for (const std::string& line : script.CallsStartingWith("DuplicateToken")) {
            EXPECT_EQ(line.substr(line.size() - 2), " 2") << line;
        }
        // RtlGetVersion is looked up first, in ntdll.dll.
        ASSERT_GE(script.calls.size(), 2u);
        EXPECT_EQ(script.calls[0], "GetModuleHandleW ntdll.dll");
        EXPECT_EQ(script.calls[1], "GetProcAddress RtlGetVersion");
    }
}

// The check's impersonation ends before any token closes, and gives a caller
// that impersonates on its own account its token back instead of reverting;
// should that token not go back, the thread still stops impersonating.
TEST(InteractiveUserAdmin, ImpersonationEndsBeforeTheTokensClose)
{
    struct Case
    {
        const char* name;
        bool callerImpersonates;
        bool tokenDoesNotGoBack;
        std::vector<std::string> ending;
    };
    const Case cases[] = {
        {"a caller without a thread token", false, false, {"RevertToSelf"}},
        {"a caller with a thread token of its own", true, false, {"SetThreadToken own caller", "CloseHandle caller"}},
        {"a caller whose thread token does not go back", true, true,
         {"SetThreadToken own caller", "RevertToSelf", "CloseHandle caller"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSecurity script;
        Explorer(script, {"explorer", TokenElevationTypeDefault, false, -1, false, true});
        if (c.callerImpersonates) {
            script.threadToken = script.AddToken({"caller"});
        }
        script.setThreadTokenFails = c.tokenDoesNotGoBack;
        EXPECT_TRUE(QWMHelper::IsInteractiveUserAdmin());
        std::vector<std::string> expected = {"DuplicateToken explorer 2", "OpenThreadToken own 0x4 self=1",
                                             "ImpersonateLoggedOnUser dup:explorer",
                                             "CheckTokenMembership dup:explorer"};
        expected.insert(expected.end(), c.ending.begin(), c.ending.end());
        expected.insert(expected.end(), {"CloseHandle dup:explorer", "CloseHandle explorer"});
        ASSERT_GE(script.calls.size(), expected.size());
        const std::vector<std::string> tail(script.calls.end() - static_cast<std::ptrdiff_t>(expected.size()),
                                            script.calls.end());
        EXPECT_EQ(tail, expected);
        EXPECT_EQ(script.Leaks(), "");
    }
}

TEST(InteractiveUserAdmin, FailedImpersonationStillChecksAndRevertsNothing)
{
    ScriptedSecurity script;
    Explorer(script, {"explorer", TokenElevationTypeDefault, false, -1, false, true});
    script.impersonateFails = true;
    EXPECT_TRUE(QWMHelper::IsInteractiveUserAdmin());
    EXPECT_TRUE(script.CallsStartingWith("RevertToSelf").empty());
    EXPECT_EQ(script.Leaks(), "");
}

// Releases run in destructors and are never stopped.
bool IsRelease(const std::string& line)
{
    for (const char* release : {"CloseHandle", "FreeSid", "RevertToSelf", "SetThreadToken"}) {
        if (line.compare(0, std::strlen(release), release) == 0) {
            return true;
        }
    }
    return false;
}

struct ThrowingCase
{
    const char* name;
    std::function<void(ScriptedSecurity&)> script;
    std::function<bool(ScriptedSecurity&)> check; // true when not stopped
};

TEST(AdministratorChecks, AThrowAtAnyCallAnswersFalseAndGivesEverythingBack)
{
    // The interactive user is a split administrator whose elevated half can be
    // checked only through its impersonation duplicate: that path makes every
    // kind of call, and one stopped while impersonating must still revert.
    const auto splitThroughDuplicate = [](ScriptedSecurity& s) {
        const int duplicate = s.AddToken({"dup:elevated", TokenElevationTypeFull, false, -1, false, true});
        const int elevated = s.AddToken({"elevated", TokenElevationTypeFull, false, -1, false, false, true, duplicate});
        Explorer(s, {"explorer", TokenElevationTypeLimited, false, elevated});
    };
    const ThrowingCase cases[] = {
        {"IsInteractiveUserAdmin", splitThroughDuplicate,
         [](ScriptedSecurity&) { return QWMHelper::IsInteractiveUserAdmin(); }},
        {"IsCurrentUserAdmin",
         [](ScriptedSecurity& s) { s.processToken = s.AddToken({"process", TokenElevationTypeLimited}); },
         [](ScriptedSecurity&) { return QWMHelper::IsCurrentUserAdmin(); }},
        {"IsMemberOfAdministrators", [](ScriptedSecurity& s) { s.effectiveMember = true; },
         [](ScriptedSecurity&) { return QWMHelper::IsMemberOfAdministrators(); }},
        {"GetSessionExplorerToken", splitThroughDuplicate,
         [](ScriptedSecurity& s) {
             const HANDLE token = QWMHelper::GetSessionExplorerToken();
             s.Close(token);
             return token != nullptr;
         }},
    };
    for (const ThrowingCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t callCount = 0;
        {
            ScriptedSecurity script;
            c.script(script);
            ASSERT_TRUE(c.check(script));
            EXPECT_EQ(script.Leaks(), "");
            for (const std::string& line : script.calls) {
                callCount += IsRelease(line) ? 0 : 1;
            }
        }
        EXPECT_GE(callCount, 2u);
        for (std::size_t stop = 0; stop < callCount; ++stop) {
            ScriptedSecurity script;
            c.script(script);
            std::size_t seen = 0;
            std::string stoppedAt;
            script.beforeCall = [&](const std::string& line) {
                if (!IsRelease(line) && seen++ == stop) {
                    stoppedAt = line;
                    throw std::runtime_error("stopped");
                }
            };
            SCOPED_TRACE("stopped at " + std::to_string(stop));
            EXPECT_FALSE(c.check(script)) << stoppedAt;
            EXPECT_EQ(script.Leaks(), "") << stoppedAt;
        }
    }
}

} // namespace
