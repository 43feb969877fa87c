#include "HybridTestSupport.h"

#include <shlobj.h>

#include "TestSupport.h"

namespace hybridtest {

namespace {
const wchar_t kUserShellFolders[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
} // namespace

std::wstring PelmCachePath(const std::wstring& localAppData)
{
    return localAppData + L"\\Orvanta\\Tessel\\Storage\\qwm_hybrid_pelm.json";
}

ScopedLocalAppData::ScopedLocalAppData(const std::wstring& folder)
{
    ok_ = edits_.SetString(HKEY_CURRENT_USER, 0, kUserShellFolders, L"Local AppData", folder, REG_EXPAND_SZ) &&
          CurrentLocalAppData() == folder;
}

bool WritePelmCache(const std::wstring& localAppData, const std::string& bytes)
{
    const std::wstring storage = localAppData + L"\\Orvanta\\Tessel\\Storage";
    if (SHCreateDirectoryExW(nullptr, storage.c_str(), nullptr) != ERROR_SUCCESS &&
        GetFileAttributesW(storage.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    return qztest::WriteWholeFile(PelmCachePath(localAppData), bytes);
}

std::wstring CurrentLocalAppData()
{
    wchar_t folder[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_LOCAL_APPDATA, FALSE)) {
        return {};
    }
    return folder;
}

} // namespace hybridtest
