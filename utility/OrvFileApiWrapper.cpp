#include "OrvFileApiWrapper.h"

#include <shlwapi.h>
#include <winver.h>

namespace OrvantaUtility {

BOOL OrvFileApiWrapper::PathFileExistsW(LPCWSTR path)
{
    return ::PathFileExistsW(path);
}

DWORD OrvFileApiWrapper::GetFileAttributesW(LPCWSTR path)
{
    return ::GetFileAttributesW(path);
}

HANDLE OrvFileApiWrapper::CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode,
                                      LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                                      DWORD flagsAndAttributes, HANDLE templateFile)
{
    return ::CreateFileW(path, desiredAccess, shareMode, securityAttributes, creationDisposition, flagsAndAttributes,
                         templateFile);
}

BOOL OrvFileApiWrapper::ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                                 LPOVERLAPPED overlapped)
{
    return ::ReadFile(file, buffer, bytesToRead, bytesRead, overlapped);
}

BOOL OrvFileApiWrapper::WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                                  LPOVERLAPPED overlapped)
{
    return ::WriteFile(file, buffer, bytesToWrite, bytesWritten, overlapped);
}

BOOL OrvFileApiWrapper::GetFileSizeEx(HANDLE file, PLARGE_INTEGER size)
{
    return ::GetFileSizeEx(file, size);
}

DWORD OrvFileApiWrapper::GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle)
{
    return ::GetFileVersionInfoSizeW(path, handle);
}

BOOL OrvFileApiWrapper::GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD length, LPVOID data)
{
    return ::GetFileVersionInfoW(path, handle, length, data);
}

DWORD OrvFileApiWrapper::GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    return ::GetModuleFileNameW(module, fileName, size);
}

int OrvFileApiWrapper::SHFileOperationW(LPSHFILEOPSTRUCTW operation)
{
    return ::SHFileOperationW(operation);
}

BOOL OrvFileApiWrapper::VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length)
{
    return ::VerQueryValueW(block, subBlock, buffer, length);
}

} // namespace OrvantaUtility
