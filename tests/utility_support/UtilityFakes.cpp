#include "UtilityFakes.h"

#include <sddl.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "EnvChecker.h"
#include "Scoped.h"
#include "TestSupport.h"

namespace utiltest {

std::string Hex(unsigned long long value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", value);
    return text;
}

std::string KeyName(HKEY key)
{
    if (key == HKEY_LOCAL_MACHINE) {
        return "HKLM";
    }
    if (key == HKEY_CURRENT_USER) {
        return "HKCU";
    }
    if (key == HKEY_USERS) {
        return "HKU";
    }
    if (key == HKEY_CLASSES_ROOT) {
        return "HKCR";
    }
    return key == nullptr ? "null" : "key";
}

bool HandleOpen(HANDLE handle)
{
    DWORD flags = 0;
    return handle != nullptr && GetHandleInformation(handle, &flags) != FALSE;
}

std::wstring TokenUserSid(HANDLE token)
{
    std::vector<std::uint64_t> buffer(64);
    DWORD size = 0;
    if (!GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size() * 8), &size)) {
        return {};
    }
    Scoped::LocalMemory<wchar_t*> text;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, text.put())) {
        return {};
    }
    return text.get();
}

bool ThreadImpersonates()
{
    Scoped::Token token;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put())) {
        return true;
    }
    token.release();
    return false;
}

::testing::AssertionResult ExplorerRuns()
{
    Scoped::Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    if (!snapshot || !Process32FirstW(snapshot.get(), &entry)) {
        return ::testing::AssertionFailure() << "cannot list the processes of the prefix: " << GetLastError();
    }
    do {
        if (_wcsicmp(entry.szExeFile, L"explorer.exe") == 0) {
            return ::testing::AssertionSuccess();
        }
    } while (Process32NextW(snapshot.get(), &entry));
    return ::testing::AssertionFailure()
           << "no explorer.exe runs in the prefix, and this test needs Wine's desktop process (explorer.exe) for the "
              "logged-on user's token; scripts/wine-prefix.sh <build> start keeps it up (the build's wine-run and "
              "ctest call it), and <build>/desktop.log says why it is not";
}

::testing::AssertionResult ExplorerToken(Scoped::Token& out)
{
    ::testing::AssertionResult runs = ExplorerRuns();
    if (!runs) {
        return runs;
    }
    out.reset(OrvantaUtility::EnvChecker().GetExplorerToken());
    if (!out) {
        return ::testing::AssertionFailure() << "explorer.exe runs, but GetExplorerToken opened no token of it";
    }
    return ::testing::AssertionSuccess();
}

std::string Text(LPCWSTR text)
{
    return text == nullptr ? "(null)" : qztest::Utf8(text);
}

std::vector<std::string> CallsStartingWith(const std::vector<std::string>& calls, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const std::string& call : calls) {
        if (call.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(call);
        }
    }
    return found;
}

std::vector<std::string> CallNames(const std::vector<std::string>& calls)
{
    std::vector<std::string> names;
    for (const std::string& call : calls) {
        names.push_back(call.substr(0, call.find(' ')));
    }
    return names;
}

RecordingRegistryApi::~RecordingRegistryApi()
{
    if (destroyed != nullptr) {
        ++*destroyed;
    }
}

bool RecordingRegistryApi::Enter(const std::string& line, const std::string& name, LSTATUS* status)
{
    calls.push_back(line);
    if (beforeCall) {
        beforeCall(line);
    }
    auto found = failWith.find(line);
    if (found == failWith.end()) {
        found = failWith.find(name);
    }
    if (found == failWith.end()) {
        return false;
    }
    *status = found->second;
    return true;
}

LSTATUS RecordingRegistryApi::RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result)
{
    LSTATUS status = 0;
    if (Enter("RegOpenKeyExW " + KeyName(key) + " " + Text(subKey) + " " + Hex(access), "RegOpenKeyExW",
              &status)) {
        return status;
    }
    status = OrvRegistryUtilApiWrapper::RegOpenKeyExW(key, subKey, options, access, result);
    if (status == ERROR_SUCCESS) {
        openKeys.insert(*result);
    }
    return status;
}

LSTATUS RecordingRegistryApi::RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type,
                                               LPBYTE data, LPDWORD dataSize)
{
    LSTATUS status = 0;
    if (Enter("RegQueryValueExW " + Text(valueName), "RegQueryValueExW", &status)) {
        return status;
    }
    return OrvRegistryUtilApiWrapper::RegQueryValueExW(key, valueName, reserved, type, data, dataSize);
}

LSTATUS RecordingRegistryApi::RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type,
                                             const BYTE* data, DWORD dataSize)
{
    LSTATUS status = 0;
    if (Enter("RegSetValueExW " + Text(valueName) + " type=" + std::to_string(type) +
                  " size=" + std::to_string(dataSize),
              "RegSetValueExW", &status)) {
        return status;
    }
    return OrvRegistryUtilApiWrapper::RegSetValueExW(key, valueName, reserved, type, data, dataSize);
}

LSTATUS RecordingRegistryApi::RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass,
                                              DWORD options, REGSAM access, const LPSECURITY_ATTRIBUTES security,
                                              PHKEY result, LPDWORD disposition)
{
    LSTATUS status = 0;
    if (Enter("RegCreateKeyExW " + KeyName(key) + " " + Text(subKey) + " " + Hex(access), "RegCreateKeyExW",
              &status)) {
        return status;
    }
    status = OrvRegistryUtilApiWrapper::RegCreateKeyExW(key, subKey, reserved, keyClass, options, access, security,
                                                        result, disposition);
    if (status == ERROR_SUCCESS) {
        openKeys.insert(*result);
    }
    return status;
}

LSTATUS RecordingRegistryApi::RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classLength, LPDWORD subKeys,
                                               LPDWORD maxSubKeyLength, LPDWORD maxClassLength, LPDWORD values,
                                               LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                                               LPDWORD securityDescriptorSize)
{
    LSTATUS status = 0;
    if (Enter("RegQueryInfoKeyW", "RegQueryInfoKeyW", &status)) {
        return status;
    }
    return OrvRegistryUtilApiWrapper::RegQueryInfoKeyW(key, keyClass, classLength, subKeys, maxSubKeyLength,
                                                       maxClassLength, values, maxValueNameLength, maxValueLength,
                                                       securityDescriptorSize);
}

LSTATUS RecordingRegistryApi::RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength,
                                            LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    LSTATUS status = 0;
    if (Enter("RegEnumValueW " + std::to_string(index), "RegEnumValueW", &status)) {
        return status;
    }
    return OrvRegistryUtilApiWrapper::RegEnumValueW(key, index, name, nameLength, reserved, type, data, dataSize);
}

LSTATUS RecordingRegistryApi::RegCloseKey(HKEY key)
{
    LSTATUS status = 0;
    if (Enter("RegCloseKey", "RegCloseKey", &status)) {
        return status;
    }
    if (openKeys.erase(key) == 0) {
        ++foreignCloses;
    }
    return OrvRegistryUtilApiWrapper::RegCloseKey(key);
}

ScriptedTokenApi::~ScriptedTokenApi()
{
    if (destroyed != nullptr) {
        ++*destroyed;
    }
}

std::vector<std::string> ScriptedTokenApi::CallsStartingWith(const std::string& prefix) const
{
    return utiltest::CallsStartingWith(calls, prefix);
}

bool ScriptedTokenApi::IsFake(HANDLE handle) const
{
    const auto value = reinterpret_cast<std::uintptr_t>(handle);
    return value >= 0x100000 && value < 0x400000;
}

const FakeProcess* ScriptedTokenApi::ByPid(DWORD pid) const
{
    for (const FakeProcess& process : processes) {
        if (process.pid == pid) {
            return &process;
        }
    }
    return nullptr;
}

const FakeProcess* ScriptedTokenApi::ByToken(HANDLE token) const
{
    for (const FakeProcess& process : processes) {
        if (TokenHandle(process.pid) == token) {
            return &process;
        }
    }
    return nullptr;
}

BOOL ScriptedTokenApi::AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count,
                                                const DWORD* subAuthorities, PSID* sid)
{
    std::string line = "AllocateAndInitializeSid";
    for (BYTE value : authority->Value) {
        line += " " + std::to_string(value);
    }
    line += " count=" + std::to_string(count);
    for (int i = 0; i < 8; ++i) {
        line += " " + std::to_string(subAuthorities[i]);
    }
    calls.push_back(line);
    if (allocateSidFails) {
        return FALSE;
    }
    return OrvSecurityTokenApiWrapper::AllocateAndInitializeSid(authority, count, subAuthorities, sid);
}

BOOL ScriptedTokenApi::CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember)
{
    calls.push_back("CheckTokenMembership " + std::string(token == nullptr ? "null" : "token"));
    if (membershipFails) {
        *isMember = TRUE; // a failed call's output must not count
        return FALSE;
    }
    if (scriptMembership) {
        *isMember = member;
        return TRUE;
    }
    return OrvSecurityTokenApiWrapper::CheckTokenMembership(token, sid, isMember);
}

BOOL ScriptedTokenApi::ConvertStringSidToSidW(LPCWSTR sidText, PSID* sid)
{
    calls.push_back("ConvertStringSidToSidW " + Text(sidText));
    if (convertSidFails) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    return OrvSecurityTokenApiWrapper::ConvertStringSidToSidW(sidText, sid);
}

BOOL ScriptedTokenApi::EqualSid(PSID first, PSID second)
{
    calls.push_back("EqualSid");
    return OrvSecurityTokenApiWrapper::EqualSid(first, second);
}

BOOL ScriptedTokenApi::GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID buffer,
                                           DWORD bufferLength, PDWORD returnedLength)
{
    calls.push_back("GetTokenInformation " + std::to_string(static_cast<int>(informationClass)) + " " +
                    std::to_string(bufferLength));
    if (informationClass == TokenUser && !tokenUserSid.empty()) {
        Scoped::LocalMemory<PSID> sid;
        if (!::ConvertStringSidToSidW(tokenUserSid.c_str(), sid.put())) {
            return FALSE;
        }
        const DWORD sidLength = ::GetLengthSid(sid.get());
        const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER)) + sidLength;
        *returnedLength = needed;
        if (buffer == nullptr || bufferLength < needed) {
            SetLastError(tokenUserFirstError ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (tokenUserSecondFails) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        auto* user = static_cast<TOKEN_USER*>(buffer);
        auto* copy = reinterpret_cast<BYTE*>(buffer) + sizeof(TOKEN_USER);
        ::CopySid(sidLength, copy, sid.get());
        user->User.Sid = copy;
        user->User.Attributes = 0;
        return TRUE;
    }
    if (IsFake(token)) {
        const FakeProcess* process = ByToken(token);
        if (process == nullptr || informationClass != TokenElevation || bufferLength < sizeof(TOKEN_ELEVATION) ||
            openHandles.count(token) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        static_cast<TOKEN_ELEVATION*>(buffer)->TokenIsElevated = process->elevated ? 1 : 0;
        *returnedLength = sizeof(TOKEN_ELEVATION);
        return TRUE;
    }
    return OrvSecurityTokenApiWrapper::GetTokenInformation(token, informationClass, buffer, bufferLength,
                                                           returnedLength);
}

DWORD ScriptedTokenApi::GetLastError()
{
    const DWORD error = ::GetLastError();
    calls.push_back("GetLastError");
    return error;
}

BOOL ScriptedTokenApi::OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token)
{
    calls.push_back("OpenProcessToken " + std::string(process == GetCurrentProcess() ? "self" : "process") + " " +
                    Hex(desiredAccess));
    if (process == GetCurrentProcess()) {
        if (ownTokenFails) {
            SetLastError(ERROR_ACCESS_DENIED);
            return FALSE;
        }
        return OrvSecurityTokenApiWrapper::OpenProcessToken(process, desiredAccess, token);
    }
    for (const FakeProcess& candidate : processes) {
        if (ProcessHandle(candidate.pid) == process && openHandles.count(process) != 0) {
            if (!candidate.tokenOpens) {
                *token = reinterpret_cast<HANDLE>(0x5EEDBAD); // garbage a failed call may leave
                SetLastError(ERROR_ACCESS_DENIED);
                return FALSE;
            }
            *token = TokenHandle(candidate.pid);
            openHandles.insert(*token);
            return TRUE;
        }
    }
    return OrvSecurityTokenApiWrapper::OpenProcessToken(process, desiredAccess, token);
}

BOOL ScriptedTokenApi::GetVersionExW(LPOSVERSIONINFOW versionInformation)
{
    calls.push_back("GetVersionExW");
    versionSizeSeen = versionInformation->dwOSVersionInfoSize;
    if (!scriptVersion) {
        return OrvSecurityTokenApiWrapper::GetVersionExW(versionInformation);
    }
    if (versionFails) {
        return FALSE;
    }
    versionInformation->dwPlatformId = platformId;
    versionInformation->dwMajorVersion = majorVersion;
    return TRUE;
}

HANDLE ScriptedTokenApi::CreateToolhelp32Snapshot(DWORD flags, DWORD processId)
{
    calls.push_back("CreateToolhelp32Snapshot " + Hex(flags) + " " + std::to_string(processId));
    if (snapshotFails) {
        return INVALID_HANDLE_VALUE;
    }
    next = 0;
    openHandles.insert(SnapshotHandle());
    return SnapshotHandle();
}

bool ScriptedTokenApi::Fill(LPPROCESSENTRY32W entry)
{
    if (next >= processes.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
    }
    const FakeProcess& process = processes[next++];
    entry->th32ProcessID = process.pid;
    wcsncpy(entry->szExeFile, process.name.c_str(), MAX_PATH - 1);
    entry->szExeFile[MAX_PATH - 1] = L'\0';
    return true;
}

BOOL ScriptedTokenApi::Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry)
{
    calls.push_back("Process32FirstW size=" + std::to_string(entry->dwSize));
    if (snapshot != SnapshotHandle() || openHandles.count(snapshot) == 0 || firstFails) {
        return FALSE;
    }
    next = 0;
    return Fill(entry) ? TRUE : FALSE;
}

BOOL ScriptedTokenApi::Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry)
{
    calls.push_back("Process32NextW");
    if (snapshot != SnapshotHandle() || openHandles.count(snapshot) == 0) {
        return FALSE;
    }
    return Fill(entry) ? TRUE : FALSE;
}

HANDLE ScriptedTokenApi::OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId)
{
    calls.push_back("OpenProcess " + Hex(desiredAccess) + " inherit=" + std::to_string(inheritHandle) + " pid=" +
                    std::to_string(processId));
    const FakeProcess* process = ByPid(processId);
    if (process == nullptr) {
        return OrvSecurityTokenApiWrapper::OpenProcess(desiredAccess, inheritHandle, processId);
    }
    if (!process->opens) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    openHandles.insert(ProcessHandle(processId));
    return ProcessHandle(processId);
}

BOOL ScriptedTokenApi::CloseHandle(HANDLE handle)
{
    if (!IsFake(handle)) {
        calls.push_back("CloseHandle real");
        return OrvSecurityTokenApiWrapper::CloseHandle(handle);
    }
    calls.push_back("CloseHandle " + Hex(reinterpret_cast<std::uintptr_t>(handle)));
    if (openHandles.erase(handle) == 0) {
        ++foreignCloses;
        return FALSE;
    }
    return TRUE;
}

FARPROC ScriptedTokenApi::GetProcAddress(HMODULE module, LPCSTR procedureName)
{
    calls.push_back(std::string("GetProcAddress ") + procedureName);
    if (procAddressNull) {
        return nullptr;
    }
    return OrvSecurityTokenApiWrapper::GetProcAddress(module, procedureName);
}

void ScriptedTokenApi::GetSystemInfo(LPSYSTEM_INFO systemInfo)
{
    calls.push_back("GetSystemInfo");
    systemInfo->wProcessorArchitecture = architecture;
}

void DeleteKeyTree(HKEY root, REGSAM view, const std::wstring& path)
{
    Scoped::RegKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | view, key.put()) == ERROR_SUCCESS) {
        RegDeleteTreeW(key.get(), nullptr);
    } else {
        key.release();
    }
    key.reset();
    RegDeleteKeyExW(root, path.c_str(), view, 0);
}

KeyTreeGuard::KeyTreeGuard(HKEY rootKey, REGSAM viewBits, std::wstring path, bool clearLeftover)
    : root(rootKey), view(viewBits), fullPath(std::move(path))
{
    if (clearLeftover) {
        DeleteKeyTree(root, view, fullPath);
    }
    std::size_t pos = 0;
    for (;;) {
        const std::size_t slash = fullPath.find(L'\\', pos);
        const std::wstring prefix = fullPath.substr(0, slash);
        Scoped::RegKey probe;
        if (RegOpenKeyExW(root, prefix.c_str(), 0, KEY_READ | view, probe.put()) != ERROR_SUCCESS) {
            probe.release();
            firstMissing = prefix;
            return;
        }
        if (slash == std::wstring::npos) {
            return;
        }
        pos = slash + 1;
    }
}

KeyTreeGuard::~KeyTreeGuard()
{
    if (!firstMissing.empty()) {
        DeleteKeyTree(root, view, firstMissing);
    }
}

ScopedPredefinedKey::ScopedPredefinedKey(HKEY predefinedKey, HKEY target)
    : predefined(predefinedKey), status(RegOverridePredefKey(predefinedKey, target))
{
}

ScopedPredefinedKey::~ScopedPredefinedKey()
{
    // Reset even after a failed override: never leave the root redirected.
    RegOverridePredefKey(predefined, nullptr);
}

} // namespace utiltest
