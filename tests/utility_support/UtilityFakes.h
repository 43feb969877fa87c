// Substitute call wrappers for the utility library's registry helper and
// environment checker, and registry guards for the keys the tests make.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "OrvRegistryUtilApiWrapper.h"
#include "Scoped.h"
#include "OrvSecurityTokenApiWrapper.h"

namespace utiltest {

// "0x20219"
std::string Hex(unsigned long long value);
// Predefined roots by their short names, any other key as "key".
std::string KeyName(HKEY key);

// A text of a recorded call: "(null)" for a null pointer.
std::string Text(LPCWSTR text);
// The recorded calls whose line starts with prefix.
std::vector<std::string> CallsStartingWith(const std::vector<std::string>& calls, const std::string& prefix);
// The first word of each recorded call, in order.
std::vector<std::string> CallNames(const std::vector<std::string>& calls);

// True while the handle is open in this process.
bool HandleOpen(HANDLE handle);
// The SID text of the token's user, "" when it cannot be read.
std::wstring TokenUserSid(HANDLE token);

// True when the calling thread holds an impersonation token.
bool ThreadImpersonates();

// Whether an explorer.exe runs in the prefix, as the logged-on user's token
// and every as-user operation that fetches it need. The prefix's start keeps
// Wine's desktop process (explorer.exe) up for the whole run; a test that
// needs it asserts this first, so that a missing one is named up front instead
// of showing as a later, unrelated failure. Nothing is started here: one
// brought up by a test would leave again on its own at any moment.
::testing::AssertionResult ExplorerRuns();
// Once explorer.exe runs, its token as the environment checker opens it (the
// token every as-user operation takes), in out; else why there is none.
::testing::AssertionResult ExplorerToken(Scoped::Token& out);

// Forwards every registry call to the platform, writing one line per call:
//   "RegOpenKeyExW HKLM SOFTWARE\X 0x20019", "RegQueryValueExW name",
//   "RegCreateKeyExW HKCU Software\X 0xf003f", "RegSetValueExW name type=1 size=4",
//   "RegQueryInfoKeyW", "RegEnumValueW 2", "RegCloseKey".
// A call whose line (or name) is in failWith answers that status without the
// platform call; beforeCall runs first at every call (it may throw).
class RecordingRegistryApi : public OrvantaUtility::OrvRegistryUtilApiWrapper
{
public:
    explicit RecordingRegistryApi(int* destroyedCount = nullptr) : destroyed(destroyedCount) {}
    ~RecordingRegistryApi() override;

    std::vector<std::string> calls;
    std::map<std::string, LSTATUS> failWith;
    std::function<void(const std::string&)> beforeCall;
    std::set<HKEY> openKeys;  // opened or created here and not yet closed
    int foreignCloses = 0;    // closes of keys that did not come from here

    LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result) override;
    LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                             LPDWORD dataSize) override;
    LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                           DWORD dataSize) override;
    LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                            REGSAM access, const LPSECURITY_ATTRIBUTES security, PHKEY result,
                            LPDWORD disposition) override;
    LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classLength, LPDWORD subKeys,
                             LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                             LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                             LPDWORD securityDescriptorSize) override;
    LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved, LPDWORD type,
                          LPBYTE data, LPDWORD dataSize) override;
    LSTATUS RegCloseKey(HKEY key) override;

private:
    // Records the line; true (with *status set) when the call is to fail.
    bool Enter(const std::string& line, const std::string& name, LSTATUS* status);
    int* destroyed;
};

// A process as the scripted snapshot shows it.
struct FakeProcess
{
    std::wstring name;
    DWORD pid = 0;
    bool opens = true;      // OpenProcess succeeds
    bool tokenOpens = true; // OpenProcessToken succeeds
    bool elevated = false;  // TokenElevation of its token
};

// Scripts the process list, versions, architecture and failures; every other
// call goes to the platform. Handles of scripted processes, their tokens and
// the snapshot are fake values that only this object accepts.
class ScriptedTokenApi : public OrvantaUtility::OrvSecurityTokenApiWrapper
{
public:
    explicit ScriptedTokenApi(int* destroyedCount = nullptr) : destroyed(destroyedCount) {}
    ~ScriptedTokenApi() override;

    static HANDLE ProcessHandle(DWORD pid) { return reinterpret_cast<HANDLE>(0x200000 + pid * 4); }
    static HANDLE TokenHandle(DWORD pid) { return reinterpret_cast<HANDLE>(0x300000 + pid * 4); }
    static HANDLE SnapshotHandle() { return reinterpret_cast<HANDLE>(0x100000); }

    std::vector<FakeProcess> processes;
    bool snapshotFails = false;
    bool firstFails = false;
    bool scriptVersion = false; // when false GetVersionExW goes to the platform
    bool versionFails = false;
    DWORD platformId = VER_PLATFORM_WIN32_NT;
    DWORD majorVersion = 10;
    DWORD versionSizeSeen = 0;
    bool convertSidFails = false;
    bool allocateSidFails = false;
    bool membershipFails = false;
    bool scriptMembership = false;
    BOOL member = FALSE;
    bool ownTokenFails = false;     // OpenProcessToken of the own process
    bool procAddressNull = false;   // GetProcAddress answers null
    WORD architecture = 0;          // what GetSystemInfo reports
    // TokenUser of any token: when set, answered from this SID text.
    std::wstring tokenUserSid;
    bool tokenUserFirstError = true; // the sizing call fails with 122
    bool tokenUserSecondFails = false;

    std::vector<std::string> calls;
    std::set<HANDLE> openHandles; // fake handles handed out and not closed
    int foreignCloses = 0;        // closes of fake handles that were not open

    BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, const DWORD* subAuthorities,
                                  PSID* sid) override;
    BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember) override;
    BOOL ConvertStringSidToSidW(LPCWSTR sidText, PSID* sid) override;
    BOOL EqualSid(PSID first, PSID second) override;
    BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID buffer,
                             DWORD bufferLength, PDWORD returnedLength) override;
    DWORD GetLastError() override;
    BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) override;
    BOOL GetVersionExW(LPOSVERSIONINFOW versionInformation) override;
    HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) override;
    BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) override;
    HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId) override;
    BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) override;
    BOOL CloseHandle(HANDLE handle) override;
    FARPROC GetProcAddress(HMODULE module, LPCSTR procedureName) override;
    void GetSystemInfo(LPSYSTEM_INFO systemInfo) override;

    // Calls whose line starts with prefix.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;

private:
    bool IsFake(HANDLE handle) const;
    bool Fill(LPPROCESSENTRY32W entry);
    const FakeProcess* ByPid(DWORD pid) const;
    const FakeProcess* ByToken(HANDLE token) const;

    std::size_t next = 0;
    int* destroyed;
};

// A key of the tests' own or one the prefix lacks. The tree from the first
// key of the path that did not exist is removed at the end. With clearLeftover
// a key left by an earlier run is removed first (only for the tests' own
// paths); otherwise a key that exists already makes existedBefore() true and
// is never touched.
class KeyTreeGuard
{
public:
    KeyTreeGuard(HKEY root, REGSAM view, std::wstring path, bool clearLeftover);
    ~KeyTreeGuard();
    KeyTreeGuard(const KeyTreeGuard&) = delete;
    KeyTreeGuard& operator=(const KeyTreeGuard&) = delete;

    bool existedBefore() const { return firstMissing.empty(); }
    const std::wstring& path() const { return fullPath; }
    std::wstring sub(const std::wstring& name) const { return fullPath + L"\\" + name; }

private:
    HKEY root;
    REGSAM view;
    std::wstring fullPath;
    std::wstring firstMissing;
};

// Removes root\path with everything under it.
void DeleteKeyTree(HKEY root, REGSAM view, const std::wstring& path);

// While the object lives, the predefined key `predefined` (HKEY_CLASSES_ROOT,
// say) of this process stands for `target`, so that a test can let code work on
// a root without touching the real one. ok() is false when the override did not
// take; the real root comes back at the end in every case.
class ScopedPredefinedKey
{
public:
    ScopedPredefinedKey(HKEY predefined, HKEY target);
    ~ScopedPredefinedKey();
    ScopedPredefinedKey(const ScopedPredefinedKey&) = delete;
    ScopedPredefinedKey& operator=(const ScopedPredefinedKey&) = delete;

    bool ok() const { return status == ERROR_SUCCESS; }
    LSTATUS result() const { return status; }

private:
    HKEY predefined;
    LSTATUS status;
};

} // namespace utiltest
