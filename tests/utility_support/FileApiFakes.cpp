#include "FileApiFakes.h"

#include <algorithm>
#include <cwchar>

#include "TestSupport.h"
#include "UtilityFakes.h"

namespace utiltest {
namespace {

std::string Pointer(const void* pointer)
{
    return pointer == nullptr ? "null" : "set";
}

} // namespace

RecordingFileApi::~RecordingFileApi()
{
    if (destroyed != nullptr) {
        ++*destroyed;
    }
}

bool RecordingFileApi::Enter(const std::string& name, const std::string& details)
{
    // Asked before the call: the probe itself changes the last error.
    const bool asUser = ThreadImpersonates();
    calls.push_back(name + (details.empty() ? "" : " " + details) + (asUser ? " as-user" : ""));
    const auto failure = failWith.find(name);
    if (failure == failWith.end()) {
        return false;
    }
    SetLastError(failure->second);
    return true;
}

std::vector<std::string> RecordingFileApi::CallsStartingWith(const std::string& prefix) const
{
    return utiltest::CallsStartingWith(calls, prefix);
}

std::vector<std::string> RecordingFileApi::Names() const
{
    return utiltest::CallNames(calls);
}

BOOL RecordingFileApi::PathFileExistsW(LPCWSTR path)
{
    if (Enter("PathFileExistsW", Text(path))) {
        return FALSE;
    }
    return OrvFileApiWrapper::PathFileExistsW(path);
}

DWORD RecordingFileApi::GetFileAttributesW(LPCWSTR path)
{
    if (Enter("GetFileAttributesW", Text(path))) {
        return INVALID_FILE_ATTRIBUTES;
    }
    return OrvFileApiWrapper::GetFileAttributesW(path);
}

HANDLE RecordingFileApi::CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode,
                                     LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                                     DWORD flagsAndAttributes, HANDLE templateFile)
{
    if (Enter("CreateFileW", Text(path) + " access=" + Hex(desiredAccess) + " share=" + Hex(shareMode) +
                                 " sa=" + Pointer(securityAttributes) +
                                 " disposition=" + std::to_string(creationDisposition) +
                                 " flags=" + Hex(flagsAndAttributes) + " template=" + Pointer(templateFile))) {
        return INVALID_HANDLE_VALUE;
    }
    return OrvFileApiWrapper::CreateFileW(path, desiredAccess, shareMode, securityAttributes, creationDisposition,
                                          flagsAndAttributes, templateFile);
}

BOOL RecordingFileApi::ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
                                LPOVERLAPPED overlapped)
{
    if (Enter("ReadFile", std::to_string(bytesToRead) + (overlapped != nullptr ? " overlapped" : ""))) {
        if (bytesRead != nullptr) {
            *bytesRead = 0;
        }
        return FALSE;
    }
    return OrvFileApiWrapper::ReadFile(file, buffer, bytesToRead, bytesRead, overlapped);
}

BOOL RecordingFileApi::WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
                                 LPOVERLAPPED overlapped)
{
    if (Enter("WriteFile", std::to_string(bytesToWrite) + (overlapped != nullptr ? " overlapped" : ""))) {
        if (bytesWritten != nullptr) {
            *bytesWritten = 0;
        }
        return FALSE;
    }
    return OrvFileApiWrapper::WriteFile(file, buffer, bytesToWrite, bytesWritten, overlapped);
}

BOOL RecordingFileApi::GetFileSizeEx(HANDLE file, PLARGE_INTEGER size)
{
    if (Enter("GetFileSizeEx", "")) {
        return FALSE;
    }
    const BOOL ok = OrvFileApiWrapper::GetFileSizeEx(file, size);
    if (ok && reportedSize) {
        size->QuadPart = *reportedSize;
    }
    return ok;
}

DWORD RecordingFileApi::GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle)
{
    if (Enter("GetFileVersionInfoSizeW", Text(path))) {
        return 0;
    }
    return OrvFileApiWrapper::GetFileVersionInfoSizeW(path, handle);
}

BOOL RecordingFileApi::GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD length, LPVOID data)
{
    if (Enter("GetFileVersionInfoW", Text(path) + " " + std::to_string(handle) + " " + std::to_string(length))) {
        return FALSE;
    }
    return OrvFileApiWrapper::GetFileVersionInfoW(path, handle, length, data);
}

DWORD RecordingFileApi::GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    if (Enter("GetModuleFileNameW", Pointer(module) + " " + std::to_string(size))) {
        return 0;
    }
    if (!modulePath) {
        return OrvFileApiWrapper::GetModuleFileNameW(module, fileName, size);
    }
    if (size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    const std::wstring& path = *modulePath;
    const DWORD copied = static_cast<DWORD>(std::min<std::size_t>(path.size(), size - 1));
    std::copy(path.begin(), path.begin() + copied, fileName);
    fileName[copied] = L'\0';
    if (path.size() >= size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    SetLastError(ERROR_SUCCESS);
    return copied;
}

int RecordingFileApi::SHFileOperationW(LPSHFILEOPSTRUCTW operation)
{
    lastShell = *operation;
    lastShellList.clear();
    if (operation->pFrom != nullptr) {
        // Up to the first empty entry, both terminators included.
        const wchar_t* p = operation->pFrom;
        while (*p != L'\0') {
            p += std::wcslen(p) + 1;
        }
        lastShellList.assign(operation->pFrom, p + 1);
    }
    if (Enter("SHFileOperationW", "func=" + std::to_string(operation->wFunc) + " flags=" +
                                      Hex(operation->fFlags) + " from=" + Text(operation->pFrom))) {
        return static_cast<int>(GetLastError());
    }
    if (!shellPassedOn) {
        operation->fAnyOperationsAborted = shellAborts;
        return shellResult;
    }
    return OrvFileApiWrapper::SHFileOperationW(operation);
}

BOOL RecordingFileApi::VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, PUINT length)
{
    if (Enter("VerQueryValueW", Text(subBlock))) {
        return FALSE;
    }
    const BOOL ok = OrvFileApiWrapper::VerQueryValueW(block, subBlock, buffer, length);
    if (ok && versionBlockLength && length != nullptr) {
        *length = *versionBlockLength;
    }
    return ok;
}

} // namespace utiltest
