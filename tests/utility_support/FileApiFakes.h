// A substitute call wrapper for the utility library's file helper, and a
// source of tokens for its operations that run as the logged-on user.
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FileUtilUserToken.h"
#include "OrvFileApiWrapper.h"
#include "Seam.h"

namespace utiltest {

// Forwards every file call to the platform, writing one line per call before
// it is made, with " as-user" at the end when the calling thread impersonates
// at that moment:
//   "PathFileExistsW <path>", "GetFileAttributesW <path>",
//   "CreateFileW <path> access=0x80000000 share=0x1 sa=null disposition=3 flags=0x8000000 template=null",
//   "ReadFile 1024", "WriteFile 5", "GetFileSizeEx", "GetFileVersionInfoSizeW <path>",
//   "GetFileVersionInfoW <path> 0 <size>", "GetModuleFileNameW null 260",
//   "SHFileOperationW func=3 flags=0x454 from=<path>", "VerQueryValueW \".
// A call whose name is in failWith fails with that last error, without the
// platform call.
class RecordingFileApi : public OrvantaUtility::OrvFileApiWrapper
{
public:
    explicit RecordingFileApi(int* destroyedCount = nullptr) : destroyed(destroyedCount) {}
    ~RecordingFileApi() override;

    std::vector<std::string> calls;
    std::map<std::string, DWORD> failWith;
    // GetFileSizeEx still asks the platform, then reports this size instead.
    std::optional<LONGLONG> reportedSize;
    // GetModuleFileNameW answers this path, cut to the buffer as the platform
    // does (size - 1 characters, the size returned, ERROR_INSUFFICIENT_BUFFER).
    std::optional<std::wstring> modulePath;
    // VerQueryValueW answers this many bytes for the root block.
    std::optional<UINT> versionBlockLength;
    // When false, SHFileOperationW is not passed on; it answers shellResult
    // and sets the aborted flag to shellAborts.
    bool shellPassedOn = true;
    int shellResult = 0;
    BOOL shellAborts = FALSE;
    // What the last SHFileOperationW was given, the path list copied whole
    // (up to and including its two terminating NULs).
    SHFILEOPSTRUCTW lastShell{};
    std::wstring lastShellList;

    // Calls whose line starts with prefix.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
    // The first word of each line, in order.
    std::vector<std::string> Names() const;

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

private:
    // Records the line; true (last error set) when the call is to fail.
    bool Enter(const std::string& name, const std::string& details);
    int* destroyed;
};

// Puts a token source in place for the file helper for the life of the
// object, and the previous one back afterwards.
class ScopedUserTokenSource
{
public:
    explicit ScopedUserTokenSource(OrvantaUtility::UserTokenSource source)
        : override_(OrvantaUtility::FileUtilUserTokenCallsHook(), OrvantaUtility::FileUtilUserTokenCalls{source})
    {
    }
    ScopedUserTokenSource(const ScopedUserTokenSource&) = delete;
    ScopedUserTokenSource& operator=(const ScopedUserTokenSource&) = delete;

private:
    Seam::ScopedOverride<OrvantaUtility::FileUtilUserTokenCalls> override_;
};

} // namespace utiltest
