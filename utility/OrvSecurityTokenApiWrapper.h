#pragma once

// The security, process and system calls of EnvChecker, one Windows call
// each, so that a test can put another implementation in their place.

#include <windows.h>

#include <tlhelp32.h>
#include <winsvc.h>

namespace OrvantaUtility {

class IOrvSecurityTokenApiWrapper
{
public:
    // subAuthorities holds eight values; the SID is always made with two
    // sub-authorities, whatever count says.
    virtual BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count,
                                          const DWORD* subAuthorities, PSID* sid) = 0;
    virtual BOOL CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember) = 0;
    virtual BOOL ConvertStringSidToSidW(LPCWSTR sidText, PSID* sid) = 0;
    virtual BOOL EqualSid(PSID first, PSID second) = 0;
    virtual BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass, LPVOID buffer,
                                     DWORD bufferLength, PDWORD returnedLength) = 0;
    virtual DWORD GetLastError() = 0;
    virtual BOOL OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) = 0;
    virtual BOOL GetVersionExW(LPOSVERSIONINFOW versionInformation) = 0;
    virtual HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD processId) = 0;
    virtual BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) = 0;
    virtual HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId) = 0;
    virtual BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) = 0;
    virtual BOOL Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry) = 0;
    virtual BOOL CloseHandle(HANDLE handle) = 0;
    virtual BOOL CloseServiceHandle(SC_HANDLE service) = 0;
    virtual FARPROC GetProcAddress(HMODULE module, LPCSTR procedureName) = 0;
    virtual void GetSystemInfo(LPSYSTEM_INFO systemInfo) = 0;
    // Declared after the calls, so that their order stays the one above; the
    // owners of a wrapper release it through this interface.
    virtual ~IOrvSecurityTokenApiWrapper() = default;
};

// Forwards every call unchanged to the Windows function of the same name.
class OrvSecurityTokenApiWrapper : public IOrvSecurityTokenApiWrapper
{
public:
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
    BOOL Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry) override;
    BOOL CloseHandle(HANDLE handle) override;
    BOOL CloseServiceHandle(SC_HANDLE service) override;
    FARPROC GetProcAddress(HMODULE module, LPCSTR procedureName) override;
    void GetSystemInfo(LPSYSTEM_INFO systemInfo) override;
};

} // namespace OrvantaUtility
