// A scripted table for the helper's session and administrator calls: tokens,
// sessions, processes and failures the prefix cannot show (every Wine process
// is an elevated administrator in one session), with a record of what was
// opened, allocated or begun and whether it was given back.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "QWMHelperSecurityCalls.h"

namespace policytest {

// A token as the scripted calls present it.
struct ScriptedToken
{
    std::string label;                                // names it in the call record
    TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
    bool typeQueryFails = false;
    int linked = -1;                                  // index of its linked token; -1: none
    bool linkedQueryFails = false;
    bool member = false;                              // of BUILTIN\Administrators
    bool membershipFails = false;                     // CheckTokenMembership naming it fails
    int duplicate = -1;                               // what DuplicateToken makes of it; -1: itself
};

struct ScriptedProcess
{
    std::wstring name;
    DWORD pid = 0;
    DWORD session = 1;
    bool sessionQueryFails = false;
    bool opens = true;
    int token = -1; // OpenProcessToken fails when -1
};

// Puts its table in place for its life (one at a time). Handles it gives out
// are fake values that only it accepts; SIDs are real, freed through it.
class ScriptedSecurity
{
public:
    ScriptedSecurity();
    ~ScriptedSecurity();
    ScriptedSecurity(const ScriptedSecurity&) = delete;
    ScriptedSecurity& operator=(const ScriptedSecurity&) = delete;

    int AddToken(ScriptedToken token);

    // The script.
    DWORD ownSession = 1;
    bool ownSessionFails = false;
    bool snapshotFails = false;
    std::vector<ScriptedProcess> processes;
    std::vector<ScriptedToken> tokens;
    int processToken = -1; // the own process's token; -1: OpenProcessToken fails
    int threadToken = -1;  // -1: OpenThreadToken fails with threadTokenError
    DWORD threadTokenError = ERROR_NO_TOKEN;
    bool allocateSidFails = false;
    bool wellKnownSidFails = false;
    bool effectiveMember = false; // the caller's effective token while nothing is impersonated
    bool effectiveMembershipFails = false;
    bool duplicateFails = false;
    bool impersonateFails = false;
    bool setThreadTokenFails = false;
    bool rtlGetVersionMissing = false;
    LONG rtlGetVersionStatus = 0;
    DWORD majorVersion = 10;
    // Runs first at every call with the call's record line; it may throw.
    std::function<void(const std::string&)> beforeCall;

    // What happened.
    std::vector<std::string> calls;
    int wrongSids = 0; // membership asked for a SID other than BUILTIN\Administrators

    // Calls whose record line starts with prefix.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
    // "" when every handle was closed once, every SID freed once and every
    // impersonation reverted; otherwise what was not.
    std::string Leaks() const;
    // Closes a handle this table gave out (one a caller was handed).
    void Close(HANDLE handle);
    // The label a fake handle stands for ("snapshot", "process 7", a token's
    // label, "dup:" + label), "?" for others.
    std::string Label(HANDLE handle) const;

    // Entry points of the table; public for the table's plain functions.
    struct Held
    {
        std::string label;
        int token = -1; // token index, -1 for other handles
    };
    void Record(const std::string& line);
    HANDLE Give(const Held& held);
    const Held* Find(HANDLE handle) const;
    bool Release(HANDLE handle);
    std::size_t next = 0; // the snapshot's position
    std::map<HANDLE, Held> open;
    std::vector<PSID> liveSids;
    std::vector<int> impersonated; // token indexes, innermost last
    int foreignCloses = 0;
    int foreignFrees = 0;
    int strayReverts = 0;

private:
    std::uintptr_t nextHandle = 0x7100000;
    ScriptedSecurity* previous;
    std::unique_ptr<Seam::ScopedOverride<OrvantaUtility::QWMHelperSecurityCalls>> override;
};

} // namespace policytest
