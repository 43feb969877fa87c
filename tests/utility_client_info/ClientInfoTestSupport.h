// Helpers of the client-information tests: the two special folders moved into
// a folder of the test's own, a file helper that notes what it is asked, and
// the file the handler is expected to write.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ClientInfoHandler.h"
#include "FileUtil.h"
#include "Seam.h"

namespace clientinfotest {

// While the object lives, the handler's special-folder query answers
// programFiles for the Program Files folder and commonData for the common
// application data folder; with fail set it answers FALSE for both.
class ScopedSpecialFolders
{
public:
    ScopedSpecialFolders(std::wstring programFiles, std::wstring commonData, bool fail = false);
    ~ScopedSpecialFolders();
    ScopedSpecialFolders(const ScopedSpecialFolders&) = delete;
    ScopedSpecialFolders& operator=(const ScopedSpecialFolders&) = delete;

    // Every folder number the handler asked for, in order.
    static std::vector<int> Asked();

private:
    Seam::ScopedOverride<OrvantaUtility::ClientInfoFolderCalls> override_;
};

// A real FileUtil that writes one line for each of the calls the handler makes:
//   "MakeDirectory <path>", "FileExists <path>",
//   "DeleteFileViaShell <path> permanent=1 impersonate=0",
//   "ReadFileToString <path> impersonate=0", "WriteStringToFile <path> impersonate=0",
//   "QueryFileSize <path>".
class RecordingFileUtil : public OrvantaUtility::FileUtil
{
public:
    std::vector<std::string> calls;
    // Calls whose line starts with prefix.
    std::vector<std::string> Starting(const std::string& prefix) const;

    bool ReadFileToString(const std::wstring& path, std::string& out, bool impersonate) override;
    bool WriteStringToFile(const std::wstring& path, const std::string& data, bool impersonate) override;
    bool DeleteFileViaShell(const wchar_t* path, bool* existed, bool permanent, bool impersonate) override;
    bool FileExists(const std::wstring& path) override;
    bool MakeDirectory(const std::wstring& path) override;
    bool QueryFileSize(const std::wstring& path, std::uint64_t* size) override;
};

// The exact bytes written for an identifier.
std::string CompactFile(const std::string& clientId);
// What createClientID answers in this process.
std::string CurrentClientId();

} // namespace clientinfotest
