#include "MemoryFileUtil.h"

namespace utiltest {

void MemoryFileUtil::Enter(const char* call)
{
    if (beforeCall) {
        beforeCall(call);
    }
}

// As the real one: out is emptied, and an empty file counts as a failed read.
// So does an unreadable one.
bool MemoryFileUtil::ReadFileToString(const std::wstring& path, std::string& out, bool)
{
    Enter("ReadFileToString");
    out.clear();
    const auto file = files.find(path);
    if (file == files.end() || file->second.empty() || unreadable.count(path) != 0) {
        return false;
    }
    out = file->second;
    return true;
}

// The folder must exist, as for CreateFileW.
bool MemoryFileUtil::WriteStringToFile(const std::wstring& path, const std::string& data, bool)
{
    Enter("WriteStringToFile");
    const std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos || folders.count(path.substr(0, slash)) == 0 || folders.count(path) != 0) {
        return false;
    }
    ++writes;
    files[path] = data;
    return true;
}

bool MemoryFileUtil::DeleteFileViaShell(const wchar_t* path, bool* existed, bool, bool)
{
    Enter("DeleteFileViaShell");
    const bool found = files.erase(path) != 0 || folders.erase(path) != 0;
    if (existed != nullptr) {
        *existed = found;
    }
    deletions += found ? 1 : 0;
    return found;
}

bool MemoryFileUtil::FileExists(const std::wstring& path)
{
    Enter("FileExists");
    return files.count(path) != 0 || folders.count(path) != 0;
}

bool MemoryFileUtil::MakeDirectory(const std::wstring& path)
{
    Enter("MakeDirectory");
    return folders.insert(path).second;
}

bool MemoryFileUtil::QueryFileSize(const std::wstring& path, std::uint64_t* size)
{
    Enter("QueryFileSize");
    const auto file = files.find(path);
    if (file == files.end() || size == nullptr || sizeUnknown.count(path) != 0) {
        return false;
    }
    *size = file->second.size();
    return true;
}

} // namespace utiltest
