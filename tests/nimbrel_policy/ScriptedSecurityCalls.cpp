/*
 * Answers the helper's session, process, token and SID calls from the fields of a ScriptedSecurity
 * object instead of from the system. Constructing one makes it the current script and installs the
 * table of functions; destroying it undoes both. Each table function first records a line and then
 * works out its answer or its scripted failure. Handles are made-up numbers that map to a label
 * and a token index, while SIDs are real ones made by Windows. What is opened, allocated or
 * impersonated stays listed until it is given back, and Leaks reports the rest. All of this hangs
 * on one global pointer without a lock, so the calls must come from one thread at a time.
 */
#include "ScriptedSecurityCalls.h"

#include <algorithm>
#include <cwchar>
#include <sstream>

#include "TestSupport.h"

namespace policytest {
namespace {

using OrvantaUtility::QWMHelperSecurityCalls;
using OrvantaUtility::QWMHelperSecurityCallsHook;

ScriptedSecurity* gScript = nullptr;

// A made-up value that is only compared, never used as an address; ScriptedGetProcAddress accepts
// no other module.
const HMODULE kNtdll = reinterpret_cast<HMODULE>(0x7ff00000);

// Writes lower-case digits without padding, so 8 becomes "0x8". Tests match recorded lines as text
// and depend on this form.
std::string Hex(unsigned long value)
{
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// Does not check for null, so the table functions may run only while a ScriptedSecurity is alive.
ScriptedSecurity& Script()
{
    return *gScript;
}

// For calls that report failure as FALSE. Those that return a handle or a pointer set the last
// error themselves, since their failure value differs.
BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Uses the real SID calls, so the check leaves no line in the record and wellKnownSidFails does
// not touch it. Null and validity are tested first because EqualSid needs two valid SIDs.
bool IsAdministratorsSid(PSID sid)
{
    BYTE buffer[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof buffer;
    return sid != nullptr && IsValidSid(sid) && CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, buffer, &size) &&
           EqualSid(sid, buffer);
}

// The own process is answered from ownSession before the list is searched, even if the list holds
// the same pid. A failure leaves the output untouched, and a pid found nowhere gives
// ERROR_INVALID_PARAMETER.
BOOL WINAPI ScriptedProcessIdToSessionId(DWORD pid, DWORD* session)
{
    ScriptedSecurity& s = Script();
    s.Record("ProcessIdToSessionId " + std::to_string(pid));
    if (pid == GetCurrentProcessId()) {
        if (s.ownSessionFails) {
            return Fail(ERROR_ACCESS_DENIED);
        }
        *session = s.ownSession;
        return TRUE;
    }
    for (const ScriptedProcess& p : s.processes) {
        if (p.pid == pid) {
            if (p.sessionQueryFails) {
                return Fail(ERROR_ACCESS_DENIED);
            }
            *session = p.session;
            return TRUE;
        }
    }
    return Fail(ERROR_INVALID_PARAMETER);
}

HANDLE WINAPI ScriptedCreateToolhelp32Snapshot(DWORD flags, DWORD pid)
{
    ScriptedSecurity& s = Script();
    s.Record("CreateToolhelp32Snapshot " + Hex(flags) + " " + std::to_string(pid));
    if (s.snapshotFails) {
        // This call reports failure as INVALID_HANDLE_VALUE and not as null, so Fail does not fit
        // here.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    // There is one position for all snapshots: taking a second one also rewinds the first.
    s.next = 0;
    return s.Give({"snapshot", -1});
}

// Shared by the first and next calls. The handle must be an open snapshot and dwSize must be set
// by the caller. With two scripted processes, the third fetch ends with ERROR_NO_MORE_FILES. Only
// the pid and the name are filled in; other fields keep what the caller had there.
BOOL Fill(HANDLE snapshot, LPPROCESSENTRY32W entry)
{
    ScriptedSecurity& s = Script();
    const ScriptedSecurity::Held* held = s.Find(snapshot);
    if (held == nullptr || held->label != "snapshot" || entry == nullptr || entry->dwSize != sizeof *entry) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    if (s.next >= s.processes.size()) {
        return Fail(ERROR_NO_MORE_FILES);
    }
    const ScriptedProcess& p = s.processes[s.next++];
    entry->th32ProcessID = p.pid;
    // wcsncpy adds no terminator when the name fills the whole count, so the last element is set
    // by hand below.
    wcsncpy(entry->szExeFile, p.name.c_str(), MAX_PATH - 1);
    entry->szExeFile[MAX_PATH - 1] = L'\0';
    return TRUE;
}

BOOL WINAPI ScriptedProcess32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry)
{
    Script().Record("Process32FirstW");
    Script().next = 0;
    return Fill(snapshot, entry);
}

BOOL WINAPI ScriptedProcess32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry)
{
    Script().Record("Process32NextW");
    return Fill(snapshot, entry);
}

// The label carries the pid, as in "process 7", and ScriptedOpenProcessToken finds the process
// again by that text. An unknown pid and a process with opens set to false fail alike.
HANDLE WINAPI ScriptedOpenProcess(DWORD access, BOOL inherit, DWORD pid)
{
    ScriptedSecurity& s = Script();
    s.Record("OpenProcess " + Hex(access) + " inherit=" + std::to_string(inherit) + " " + std::to_string(pid));
    for (const ScriptedProcess& p : s.processes) {
        if (p.pid == pid && p.opens) {
            return s.Give({"process " + std::to_string(pid), -1});
        }
    }
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
}

// An index of -1 or one past the list fails with ERROR_ACCESS_DENIED. Each success gives a new
// handle, even for the same token, and each needs its own close.
BOOL GiveToken(int index, PHANDLE token)
{
    ScriptedSecurity& s = Script();
    if (index < 0 || static_cast<std::size_t>(index) >= s.tokens.size()) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    *token = s.Give({s.tokens[index].label, index});
    return TRUE;
}

BOOL WINAPI ScriptedOpenProcessToken(HANDLE process, DWORD access, PHANDLE token)
{
    ScriptedSecurity& s = Script();
    // The pseudo-handle of the own process was never given out by Give, so it has to be recognised
    // before the lookup.
    if (process == GetCurrentProcess()) {
        s.Record("OpenProcessToken own " + Hex(access));
        return GiveToken(s.processToken, token);
    }
    s.Record("OpenProcessToken " + s.Label(process) + " " + Hex(access));
    const ScriptedSecurity::Held* held = s.Find(process);
    if (held == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    for (const ScriptedProcess& p : s.processes) {
        if (held->label == "process " + std::to_string(p.pid)) {
            return GiveToken(p.token, token);
        }
    }
    return Fail(ERROR_INVALID_HANDLE);
}

BOOL WINAPI ScriptedOpenThreadToken(HANDLE thread, DWORD access, BOOL openAsSelf, PHANDLE token)
{
    ScriptedSecurity& s = Script();
    s.Record("OpenThreadToken " + std::string(thread == GetCurrentThread() ? "own" : "other") + " " + Hex(access) +
             " self=" + std::to_string(openAsSelf));
    // Only the threadToken field counts here; ScriptedImpersonateLoggedOnUser does not change it.
    if (s.threadToken < 0) {
        return Fail(s.threadTokenError);
    }
    return GiveToken(s.threadToken, token);
}

BOOL WINAPI ScriptedCloseHandle(HANDLE handle)
{
    ScriptedSecurity& s = Script();
    // The label is read before the release, because afterwards it would be "?".
    s.Record("CloseHandle " + s.Label(handle));
    // Handle values are not used twice, so a second close of the same handle fails here and is
    // counted.
    if (!s.Release(handle)) {
        ++s.foreignCloses;
        return Fail(ERROR_INVALID_HANDLE);
    }
    return TRUE;
}

BOOL WINAPI ScriptedAllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD a0, DWORD a1,
                                             DWORD a2, DWORD a3, DWORD a4, DWORD a5, DWORD a6, DWORD a7, PSID* sid)
{
    ScriptedSecurity& s = Script();
    // Records the last authority byte, the count and the first two sub-authorities:
    // BUILTIN\Administrators gives "5 2 32 544".
    s.Record("AllocateAndInitializeSid " + std::to_string(authority->Value[5]) + " " + std::to_string(count) + " " +
             std::to_string(a0) + " " + std::to_string(a1));
    if (s.allocateSidFails) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    if (!AllocateAndInitializeSid(authority, count, a0, a1, a2, a3, a4, a5, a6, a7, sid)) {
        return FALSE;
    }
    // Noted only after the real allocation has succeeded, so Leaks does not count a SID that was
    // never made.
    s.liveSids.push_back(*sid);
    return TRUE;
}

PVOID WINAPI ScriptedFreeSid(PSID sid)
{
    ScriptedSecurity& s = Script();
    s.Record("FreeSid");
    auto found = std::find(s.liveSids.begin(), s.liveSids.end(), sid);
    if (found == s.liveSids.end()) {
        // A SID not on the list is not passed to the real FreeSid. Returning it unchanged signals
        // failure, as null means success.
        ++s.foreignFrees;
        return sid;
    }
    s.liveSids.erase(found);
    return FreeSid(sid);
}

BOOL WINAPI ScriptedCreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domain, PSID sid, DWORD* size)
{
    ScriptedSecurity& s = Script();
    // The size is recorded before the real call, which may overwrite it with the length it used or
    // needs.
    s.Record("CreateWellKnownSid " + std::to_string(static_cast<int>(type)) + " " + std::to_string(*size) +
             (domain == nullptr ? "" : " domain"));
    if (s.wellKnownSidFails) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return CreateWellKnownSid(type, domain, sid, size);
}

BOOL WINAPI ScriptedCheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember)
{
    ScriptedSecurity& s = Script();
    s.Record("CheckTokenMembership " + (token == nullptr ? std::string("effective") : s.Label(token)));
    // Any other SID is answered as "not a member" with success, so the caller carries on and the
    // mistake shows only in wrongSids.
    if (!IsAdministratorsSid(sid)) {
        ++s.wrongSids;
        *isMember = FALSE;
        return TRUE;
    }
    if (token == nullptr) {
        // A null token means the caller's effective one: the innermost impersonated token if there
        // is one, otherwise the effectiveMember fields.
        if (!s.impersonated.empty()) {
            const ScriptedToken& t = s.tokens[s.impersonated.back()];
            if (t.membershipFails) {
                return Fail(ERROR_NO_IMPERSONATION_TOKEN);
            }
            *isMember = t.member;
            return TRUE;
        }
        if (s.effectiveMembershipFails) {
            return Fail(ERROR_NO_IMPERSONATION_TOKEN);
        }
        *isMember = s.effectiveMember;
        return TRUE;
    }
    const ScriptedSecurity::Held* held = s.Find(token);
    if (held == nullptr || held->token < 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    const ScriptedToken& t = s.tokens[held->token];
    if (t.membershipFails) {
        return Fail(ERROR_NO_IMPERSONATION_TOKEN);
    }
    *isMember = t.member;
    return TRUE;
}

BOOL WINAPI ScriptedGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS kind, LPVOID buffer, DWORD length,
                                        PDWORD returned)
{
    ScriptedSecurity& s = Script();
    s.Record("GetTokenInformation " + s.Label(token) + " " + std::to_string(static_cast<int>(kind)));
    const ScriptedSecurity::Held* held = s.Find(token);
    if (held == nullptr || held->token < 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    const int index = held->token;
    const ScriptedToken t = s.tokens[index];
    if (kind == TokenElevationType) {
        if (t.typeQueryFails) {
            return Fail(ERROR_ACCESS_DENIED);
        }
        *returned = sizeof(TOKEN_ELEVATION_TYPE);
        // The needed size is already stored at this point, so a caller may ask for it first with a
        // null buffer and get ERROR_INSUFFICIENT_BUFFER.
        if (buffer == nullptr || length < sizeof(TOKEN_ELEVATION_TYPE)) {
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        *static_cast<TOKEN_ELEVATION_TYPE*>(buffer) = t.type;
        return TRUE;
    }
    if (kind == TokenLinkedToken) {
        if (t.linkedQueryFails || t.linked < 0) {
            return Fail(ERROR_NO_SUCH_LOGON_SESSION);
        }
        *returned = sizeof(TOKEN_LINKED_TOKEN);
        if (buffer == nullptr || length < sizeof(TOKEN_LINKED_TOKEN)) {
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        }
        // Every successful query opens another handle to the linked token. The caller has to close
        // it, or Leaks names it.
        static_cast<TOKEN_LINKED_TOKEN*>(buffer)->LinkedToken = s.Give({s.tokens[t.linked].label, t.linked});
        return TRUE;
    }
    return Fail(ERROR_INVALID_PARAMETER);
}

BOOL WINAPI ScriptedDuplicateToken(HANDLE token, SECURITY_IMPERSONATION_LEVEL level, PHANDLE duplicate)
{
    ScriptedSecurity& s = Script();
    s.Record("DuplicateToken " + s.Label(token) + " " + std::to_string(static_cast<int>(level)));
    const ScriptedSecurity::Held* held = s.Find(token);
    if (held == nullptr || held->token < 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (s.duplicateFails) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    const int index = held->token;
    // With -1 the copy keeps the token's index and a token labelled "user" becomes "dup:user";
    // otherwise the handle stands for the other token, under that one's label. The level is
    // recorded but does not affect the result.
    const int made = s.tokens[index].duplicate;
    *duplicate = made < 0 ? s.Give({"dup:" + s.tokens[index].label, index}) : s.Give({s.tokens[made].label, made});
    return TRUE;
}

BOOL WINAPI ScriptedImpersonateLoggedOnUser(HANDLE token)
{
    ScriptedSecurity& s = Script();
    s.Record("ImpersonateLoggedOnUser " + s.Label(token));
    const ScriptedSecurity::Held* held = s.Find(token);
    if (held == nullptr || held->token < 0) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (s.impersonateFails) {
        return Fail(ERROR_CANNOT_IMPERSONATE);
    }
    // Keeps the token index and not the handle, so the impersonation stays in force after the
    // handle is closed.
    s.impersonated.push_back(held->token);
    return TRUE;
}

BOOL WINAPI ScriptedRevertToSelf()
{
    ScriptedSecurity& s = Script();
    s.Record("RevertToSelf");
    // One revert ends one impersonation: after two of them, the first is in force again. A revert
    // with none left is counted but still succeeds.
    if (s.impersonated.empty()) {
        ++s.strayReverts;
    } else {
        s.impersonated.pop_back();
    }
    return TRUE;
}

// Puts back the token a thread had before an impersonation: the innermost
// impersonation ends as with a revert.
BOOL WINAPI ScriptedSetThreadToken(PHANDLE thread, HANDLE token)
{
    ScriptedSecurity& s = Script();
    s.Record("SetThreadToken " + std::string(thread == nullptr ? "own" : "other") + " " +
             (token == nullptr ? std::string("none") : s.Label(token)));
    // Only the calling thread, given as null, is accepted, and a token must be an open handle. The
    // token itself is not stored; later membership answers come from whatever the pop leaves.
    if (thread != nullptr || (token != nullptr && s.Find(token) == nullptr)) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // A scripted failure leaves the impersonation in place, so Leaks reports it unless it is ended
    // another way.
    if (s.setThreadTokenFails) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (s.impersonated.empty()) {
        ++s.strayReverts;
    } else {
        s.impersonated.pop_back();
    }
    return TRUE;
}

LONG WINAPI ScriptedRtlGetVersion(PRTL_OSVERSIONINFOW version)
{
    ScriptedSecurity& s = Script();
    s.Record("RtlGetVersion");
    // The caller must have set the size to that of the plain or the extended structure. Results
    // are status codes, where 0 is success, and a failure fills in nothing.
    if (version->dwOSVersionInfoSize != sizeof(RTL_OSVERSIONINFOW) &&
        version->dwOSVersionInfoSize != sizeof(RTL_OSVERSIONINFOEXW)) {
        return static_cast<LONG>(0xC000000D); // invalid parameter
    }
    if (s.rtlGetVersionStatus != 0) {
        return s.rtlGetVersionStatus;
    }
    version->dwMajorVersion = s.majorVersion;
    version->dwMinorVersion = 0;
    version->dwPlatformId = VER_PLATFORM_WIN32_NT;
    return 0;
}

HMODULE WINAPI ScriptedGetModuleHandleW(LPCWSTR name)
{
    ScriptedSecurity& s = Script();
    s.Record("GetModuleHandleW " + (name == nullptr ? std::string("(null)") : qztest::Utf8(name)));
    if (name != nullptr && _wcsicmp(name, L"ntdll.dll") == 0) {
        return kNtdll;
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

FARPROC WINAPI ScriptedGetProcAddress(HMODULE module, LPCSTR name)
{
    ScriptedSecurity& s = Script();
    s.Record(std::string("GetProcAddress ") + name);
    // The version function has no entry of its own in the table. It is reached only by asking the
    // scripted ntdll handle for this exact name, and rtlGetVersionMissing makes the lookup fail.
    if (module != kNtdll || std::string(name) != "RtlGetVersion" || s.rtlGetVersionMissing) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&ScriptedRtlGetVersion));
}

// Filled by position, so the order must follow the fields of QWMHelperSecurityCalls. Two entries
// of the same type put the wrong way round would still compile.
const QWMHelperSecurityCalls kScriptedCalls = {
    &ScriptedProcessIdToSessionId,
    &ScriptedCreateToolhelp32Snapshot,
    &ScriptedProcess32FirstW,
    &ScriptedProcess32NextW,
    &ScriptedOpenProcess,
    &ScriptedOpenProcessToken,
    &ScriptedOpenThreadToken,
    &ScriptedCloseHandle,
    &ScriptedAllocateAndInitializeSid,
    &ScriptedFreeSid,
    &ScriptedCreateWellKnownSid,
    &ScriptedCheckTokenMembership,
    &ScriptedGetTokenInformation,
    &ScriptedDuplicateToken,
    &ScriptedImpersonateLoggedOnUser,
    &ScriptedRevertToSelf,
    &ScriptedSetThreadToken,
    &ScriptedGetModuleHandleW,
    &ScriptedGetProcAddress,
};

} // namespace

ScriptedSecurity::ScriptedSecurity() : previous(gScript)
{
    // Set before the table goes in, because its functions use this pointer as soon as they are
    // called.
    gScript = this;
    override = std::make_unique<Seam::ScopedOverride<QWMHelperSecurityCalls>>(QWMHelperSecurityCallsHook(),
                                                                               kScriptedCalls);
}

ScriptedSecurity::~ScriptedSecurity()
{
    // The table goes first, so that no call reaches it while the script is being taken apart. SIDs
    // the caller left are then freed for real, and the earlier script comes back last.
    override.reset();
    for (PSID sid : liveSids) {
        FreeSid(sid);
    }
    gScript = previous;
}

// The index returned is what linked, duplicate, processToken and the other token fields expect: 0
// for the first token, 1 for the second. Removing or reordering tokens would break those links.
int ScriptedSecurity::AddToken(ScriptedToken token)
{
    tokens.push_back(std::move(token));
    return static_cast<int>(tokens.size() - 1);
}

// The line is stored before the hook runs, so a call whose hook throws is still on record. The
// script is consulted only afterwards, so a hook can also change the answer to the call it sees.
void ScriptedSecurity::Record(const std::string& line)
{
    calls.push_back(line);
    if (beforeCall) {
        beforeCall(line);
    }
}

// Values only go up, 0x7100000 and then 0x7100004, so a closed handle never comes to mean
// something new.
HANDLE ScriptedSecurity::Give(const Held& held)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(nextHandle);
    nextHandle += 4;
    open[handle] = held;
    return handle;
}

// The pointer leads into the map and stays good while other handles come and go, until this one is
// released.
const ScriptedSecurity::Held* ScriptedSecurity::Find(HANDLE handle) const
{
    const auto found = open.find(handle);
    return found == open.end() ? nullptr : &found->second;
}

bool ScriptedSecurity::Release(HANDLE handle)
{
    return open.erase(handle) == 1;
}

// For handles a test was handed: it writes no line to the record and does not count an unknown
// handle as a foreign close.
void ScriptedSecurity::Close(HANDLE handle)
{
    Release(handle);
}

std::string ScriptedSecurity::Label(HANDLE handle) const
{
    const Held* held = Find(handle);
    return held == nullptr ? "?" : held->label;
}

std::vector<std::string> ScriptedSecurity::CallsStartingWith(const std::string& prefix) const
{
    std::vector<std::string> found;
    for (const std::string& line : calls) {
        // A line shorter than the prefix compares as different and does not throw; an empty prefix
        // returns every call.
        if (line.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

// Joins the parts into one text, such as "open snapshot; 1 SIDs not freed; ". wrongSids is not
// part of it and has to be checked separately.
std::string ScriptedSecurity::Leaks() const
{
    std::string leaks;
    for (const auto& [handle, held] : open) {
        leaks += "open " + held.label + "; ";
    }
    if (!liveSids.empty()) {
        leaks += std::to_string(liveSids.size()) + " SIDs not freed; ";
    }
    if (!impersonated.empty()) {
        leaks += std::to_string(impersonated.size()) + " impersonations not reverted; ";
    }
    if (foreignCloses != 0) {
        leaks += std::to_string(foreignCloses) + " closes of handles not open; ";
    }
    if (foreignFrees != 0) {
        leaks += std::to_string(foreignFrees) + " frees of SIDs not allocated; ";
    }
    if (strayReverts != 0) {
        leaks += std::to_string(strayReverts) + " reverts without an impersonation; ";
    }
    return leaks;
}

} // namespace policytest
