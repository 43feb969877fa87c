#include "ClientInfoTestSupport.h"

#include <shlobj.h>

#include "DeviceIdGenerator.h"
#include "TestSupport.h"

#include <mutex>

namespace clientinfotest {
namespace {

std::mutex gMutex;
std::wstring gProgramFiles;
std::wstring gCommonData;
bool gFail = false;
std::vector<int> gAsked;

BOOL WINAPI AnswerFolder(HWND, LPWSTR path, int folder, BOOL)
{
    const std::lock_guard<std::mutex> lock(gMutex);
    gAsked.push_back(folder);
    if (gFail) {
        return FALSE;
    }
    const std::wstring& answer = folder == CSIDL_PROGRAM_FILES ? gProgramFiles : gCommonData;
    // The platform's contract: at most MAX_PATH characters with the terminator.
    const std::wstring cut = answer.substr(0, MAX_PATH - 1);
    std::copy(cut.begin(), cut.end(), path);
    path[cut.size()] = L'\0';
    return TRUE;
}

OrvantaUtility::ClientInfoFolderCalls Calls(std::wstring programFiles, std::wstring commonData, bool fail)
{
    const std::lock_guard<std::mutex> lock(gMutex);
    gProgramFiles = std::move(programFiles);
    gCommonData = std::move(commonData);
    gFail = fail;
    gAsked.clear();
    return {&AnswerFolder};
}

std::string Flags(bool permanent, bool impersonate)
{
    return std::string(" permanent=") + (permanent ? "1" : "0") + " impersonate=" + (impersonate ? "1" : "0");
}

std::string As(bool impersonate)
{
    return std::string(" impersonate=") + (impersonate ? "1" : "0");
}

} // namespace

ScopedSpecialFolders::ScopedSpecialFolders(std::wstring programFiles, std::wstring commonData, bool fail)
    : override_(OrvantaUtility::ClientInfoFolderCallsHook(), Calls(std::move(programFiles), std::move(commonData), fail))
{
}

ScopedSpecialFolders::~ScopedSpecialFolders() = default;

std::vector<int> ScopedSpecialFolders::Asked()
{
    const std::lock_guard<std::mutex> lock(gMutex);
    return gAsked;
}

std::vector<std::string> RecordingFileUtil::Starting(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const std::string& call : calls) {
        if (call.rfind(prefix, 0) == 0) {
            out.push_back(call);
        }
    }
    return out;
}

bool RecordingFileUtil::ReadFileToString(const std::wstring& path, std::string& out, bool impersonate)
{
    calls.push_back("ReadFileToString " + qztest::Utf8(path) + As(impersonate));
    return FileUtil::ReadFileToString(path, out, impersonate);
}

bool RecordingFileUtil::WriteStringToFile(const std::wstring& path, const std::string& data, bool impersonate)
{
    calls.push_back("WriteStringToFile " + qztest::Utf8(path) + As(impersonate));
    return FileUtil::WriteStringToFile(path, data, impersonate);
}

bool RecordingFileUtil::DeleteFileViaShell(const wchar_t* path, bool* existed, bool permanent, bool impersonate)
{
    calls.push_back("DeleteFileViaShell " + qztest::Utf8(path) + Flags(permanent, impersonate));
    return FileUtil::DeleteFileViaShell(path, existed, permanent, impersonate);
}

bool RecordingFileUtil::FileExists(const std::wstring& path)
{
    calls.push_back("FileExists " + qztest::Utf8(path));
    return FileUtil::FileExists(path);
}

bool RecordingFileUtil::MakeDirectory(const std::wstring& path)
{
    calls.push_back("MakeDirectory " + qztest::Utf8(path));
    return FileUtil::MakeDirectory(path);
}

bool RecordingFileUtil::QueryFileSize(const std::wstring& path, std::uint64_t* size)
{
    calls.push_back("QueryFileSize " + qztest::Utf8(path));
    return FileUtil::QueryFileSize(path, size);
}

std::string CompactFile(const std::string& clientId)
{
    return "{\"clientId\":\"" + clientId + "\",\"version\":\"v3\"}";
}

std::string CurrentClientId()
{
    return OrvantaUtility::DeviceIdGenerator::createClientID();
}

} // namespace clientinfotest
