#include "OrvSecurityTokenApiWrapper.h"

#include <sddl.h>

namespace OrvantaUtility {

BOOL OrvSecurityTokenApiWrapper::AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE /*count*/,
                                                          const DWORD* subAuthorities, PSID* sid)
{
    if (subAuthorities == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return ::AllocateAndInitializeSid(authority, 2, subAuthorities[0], subAuthorities[1], subAuthorities[2],
                                      subAuthorities[3], subAuthorities[4], subAuthorities[5], subAuthorities[6],
                                      subAuthorities[7], sid);
}

BOOL OrvSecurityTokenApiWrapper::CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember)
{
    return ::CheckTokenMembership(token, sid, isMember);
}

BOOL OrvSecurityTokenApiWrapper::ConvertStringSidToSidW(LPCWSTR sidText, PSID* sid)
{
    return ::ConvertStringSidToSidW(sidText, sid);
}

BOOL OrvSecurityTokenApiWrapper::EqualSid(PSID first, PSID second)
{
    return ::EqualSid(first, second);
}

BOOL OrvSecurityTokenApiWrapper::GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass,
                                                     LPVOID buffer, DWORD bufferLength, PDWORD returnedLength)
{
    return ::GetTokenInformation(token, informationClass, buffer, bufferLength, returnedLength);
}

DWORD OrvSecurityTokenApiWrapper::GetLastError()
{
    return ::GetLastError();
}

BOOL OrvSecurityTokenApiWrapper::OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token)
{
    return ::OpenProcessToken(process, desiredAccess, token);
}

BOOL OrvSecurityTokenApiWrapper::GetVersionExW(LPOSVERSIONINFOW versionInformation)
{
    return ::GetVersionExW(versionInformation);
}

HANDLE OrvSecurityTokenApiWrapper::CreateToolhelp32Snapshot(DWORD flags, DWORD processId)
{
    return ::CreateToolhelp32Snapshot(flags, processId);
}

BOOL OrvSecurityTokenApiWrapper::Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry)
{
    return ::Process32FirstW(snapshot, entry);
}

HANDLE OrvSecurityTokenApiWrapper::OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId)
{
    return ::OpenProcess(desiredAccess, inheritHandle, processId);
}

BOOL OrvSecurityTokenApiWrapper::Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry)
{
    return ::Process32NextW(snapshot, entry);
}

BOOL OrvSecurityTokenApiWrapper::Module32FirstW(HANDLE snapshot, LPMODULEENTRY32W entry)
{
    return ::Module32FirstW(snapshot, entry);
}

BOOL OrvSecurityTokenApiWrapper::CloseHandle(HANDLE handle)
{
    return ::CloseHandle(handle);
}

BOOL OrvSecurityTokenApiWrapper::CloseServiceHandle(SC_HANDLE service)
{
    return ::CloseServiceHandle(service);
}

FARPROC OrvSecurityTokenApiWrapper::GetProcAddress(HMODULE module, LPCSTR procedureName)
{
    return ::GetProcAddress(module, procedureName);
}

void OrvSecurityTokenApiWrapper::GetSystemInfo(LPSYSTEM_INFO systemInfo)
{
    ::GetSystemInfo(systemInfo);
}

} // namespace OrvantaUtility
