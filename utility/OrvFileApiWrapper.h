#pragma once

// The file, version, module and shell calls of FileUtil, one Windows call
// each, so that a test can put another implementation in their place.

#include <windows.h>

#include <shellapi.h>

namespace OrvantaUtility {

class IOrvFileApiWrapper
{
public:
    virtual BOOL PathFileExistsW(LPCWSTR path) = 0;
    virtual DWORD GetFileAttributesW(LPCWSTR path) = 0;
    virtual HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode,
                               LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                               DWORD flagsAndAttributes, HANDLE templateFile) = 0;
    virtual BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                          LPOVERLAPPED overlapped) = 0;
    virtual BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                           LPOVERLAPPED overlapped) = 0;
    virtual BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) = 0;
    virtual DWORD GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle) = 0;
    virtual BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD length, LPVOID data) = 0;
    virtual DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) = 0;
    virtual int SHFileOperationW(LPSHFILEOPSTRUCTW operation) = 0;
    virtual BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length) = 0;
    // Declared after the calls, so that their order stays the one above; the
    // owners of a wrapper release it through this interface.
    virtual ~IOrvFileApiWrapper() = default;
};

// Forwards every call unchanged to the Windows function of the same name.
class OrvFileApiWrapper : public IOrvFileApiWrapper
{
public:
    BOOL PathFileExistsW(LPCWSTR path) override;
    DWORD GetFileAttributesW(LPCWSTR path) override;
    HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES securityAttributes,
                       DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) override;
    BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                  LPOVERLAPPED overlapped) override;
    BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                   LPOVERLAPPED overlapped) override;
    BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) override;
    DWORD GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle) override;
    BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD length, LPVOID data) override;
    DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) override;
    int SHFileOperationW(LPSHFILEOPSTRUCTW operation) override;
    BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length) override;
};

} // namespace OrvantaUtility
