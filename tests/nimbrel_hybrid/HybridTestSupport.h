// Helpers of the hybrid store tests: the user's local application data folder
// moved into a folder of the test's own, and the PELM cache file inside it.
#pragma once

#include <windows.h>

#include <string>

#include "RegistryEdits.h"

namespace hybridtest {

// "\Orvanta\Tessel\Storage\qwm_hybrid_pelm.json" below the folder.
std::wstring PelmCachePath(const std::wstring& localAppData);

// While the object lives, the shell names `folder` as the user's local
// application data folder (its "User Shell Folders" entry, which Wine and
// Windows read on every query); the old entry comes back afterwards.
class ScopedLocalAppData
{
public:
    explicit ScopedLocalAppData(const std::wstring& folder);
    bool ok() const { return ok_; }

private:
    utiltest::RegistryEdits edits_;
    bool ok_ = false;
};

// Writes the cache file below the folder, making its folders.
bool WritePelmCache(const std::wstring& localAppData, const std::string& bytes);

// The local application data folder the shell names now, or "".
std::wstring CurrentLocalAppData();

} // namespace hybridtest
