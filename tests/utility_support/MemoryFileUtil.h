// A file helper whose whole-file reads and writes, existence and size tests,
// folder creation and shell deletion work on files held in memory, so that a
// caller of those six operations can be driven quickly and without a disk;
// every other operation is the real FileUtil's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "FileUtil.h"

namespace utiltest {

class MemoryFileUtil : public OrvantaUtility::FileUtil
{
public:
    std::map<std::wstring, std::string> files;
    std::set<std::wstring> folders;
    // Files that open but whose whole-file read fails, as a byte-range lock
    // or an I/O error makes it fail; they still exist and have their size.
    std::set<std::wstring> unreadable;
    // Files whose size query fails, as when their attributes cannot be read;
    // they still exist.
    std::set<std::wstring> sizeUnknown;
    // Runs first at each of the six calls with its name ("FileExists", ...);
    // it may throw.
    std::function<void(const char* call)> beforeCall;
    int writes = 0;
    int deletions = 0;

    bool ReadFileToString(const std::wstring& path, std::string& out, bool impersonate) override;
    bool WriteStringToFile(const std::wstring& path, const std::string& data, bool impersonate) override;
    bool DeleteFileViaShell(const wchar_t* path, bool* existed, bool permanent, bool impersonate) override;
    bool FileExists(const std::wstring& path) override;
    bool MakeDirectory(const std::wstring& path) override;
    bool QueryFileSize(const std::wstring& path, std::uint64_t* size) override;

private:
    void Enter(const char* call);
};

} // namespace utiltest
