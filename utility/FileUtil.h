#pragma once

// The utility library's file helper: whole-file reads and writes that can run
// as the logged-on user, deletion through the shell, clean-up and listing of
// folders, version strings, shell links, an access grant, small formatters.

#include <windows.h>

#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <string>

#include "ICryptApi.h"
#include "IFileUtil.h"
#include "OrvFileApiWrapper.h"
#include "OrvSecurityTokenApiWrapper.h"

namespace OrvantaUtility {

// No state beyond the two wrappers, so one object may serve several threads;
// impersonation applies to the calling thread only.
class FileUtil : public IFileUtil
{
public:
    // Makes its own OrvFileApiWrapper and OrvSecurityTokenApiWrapper.
    FileUtil();
    // Takes ownership of both wrappers. Either one null: std::invalid_argument
    // "unable to create file util object", and both stay the caller's.
    FileUtil(IOrvFileApiWrapper* fileApi, IOrvSecurityTokenApiWrapper* tokenApi);
    // Uses the same two wrappers as other; each is released once, after its
    // last user.
    FileUtil(const FileUtil& other);
    FileUtil& operator=(const FileUtil&) = delete;
    ~FileUtil() override;

    std::wstring GetFileMd5Hex(ICryptApi* crypt, const std::wstring& path, DWORD* lastError) override;
    std::wstring ReadTransformedFileText(ICryptApi* crypt, const std::wstring& path, DWORD* lastError) override;
    std::wstring FormatString(std::wstring format, ...) override;
    std::wstring GetFileVersionString(const wchar_t* path) override;
    std::wstring GetHostExeVersion() override;
    std::wstring GetFileNameFromPath(const std::wstring& path) override;
    std::wstring GetHostExeDirectory() override;
    void GrantEveryoneAccess(CStringW path, int kind) override;
    bool ReadFileToString(const std::wstring& path, std::string& out, bool impersonate) override;
    bool ReadFileToBuffer(const wchar_t* path, wchar_t* buffer, DWORD bytes, bool impersonate) override;
    bool WriteStringToFile(const std::wstring& path, const std::string& data, bool impersonate) override;
    bool WriteWideTextToFile(const wchar_t* path, const wchar_t* text, bool impersonate) override;
    bool DeleteFileViaShell(const wchar_t* path, bool* existed, bool permanent, bool impersonate) override;
    int64_t CleanUpDirectory(const std::wstring& dir, int days, int hours, int minutes, int seconds) override;
    bool CreateShortcut(const std::wstring& target, const std::wstring& linkPath, const std::wstring& description,
                        const std::wstring& iconPath) override;
    std::list<std::wstring> EnumerateDirectories(const std::wstring& dir) override;
    std::wstring FormatTime(time_t time) override;
    std::wstring ExtractBetweenMarkers(const std::wstring& text, const std::wstring& begin,
                                       const std::wstring& end) override;
    int64_t FileTimeToUnixSeconds(const FILETIME* fileTime) override;
    bool FileExists(const std::wstring& path) override;
    bool MakeDirectory(const std::wstring& path) override;
    bool QueryFileSize(const std::wstring& path, std::uint64_t* size) override;

private:
    std::shared_ptr<IOrvFileApiWrapper> fileApi;
    std::shared_ptr<IOrvSecurityTokenApiWrapper> tokenApi;
};

} // namespace OrvantaUtility
