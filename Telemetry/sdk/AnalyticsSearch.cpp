#include "AnalyticsSearch.h"

#include "AnalyticsInterface.h"

#include <shlwapi.h>

#include <cstring>

namespace AnalyticsSearch {

namespace {

bool ReadFrom(HKEY root, char* buffer, DWORD size)
{
    std::memset(buffer, 0, size);
    DWORD bytes = size;
    const LSTATUS status = RegGetValueA(root, kInstallKey, kInstallValue, RRF_RT_REG_SZ, nullptr, buffer, &bytes);
    if (status != ERROR_SUCCESS)
    {
        std::memset(buffer, 0, size);
        return false;
    }
    // The read guarantees the terminator; the last byte stays one all the same.
    buffer[size - 1] = '\0';
    return buffer[0] != '\0';
}

} // namespace

void ReadInstallFolder(char* buffer, DWORD size)
{
    if (buffer == nullptr || size == 0)
        return;
    if (!ReadFrom(HKEY_LOCAL_MACHINE, buffer, size))
        ReadFrom(HKEY_CURRENT_USER, buffer, size);
}

HMODULE LoadBesideHostOrUnderInstall(const char* installFolder)
{
    char hostPath[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, hostPath, MAX_PATH);
    if (length >= 1 && length <= MAX_PATH - 1 && PathRemoveFileSpecA(hostPath) && hostPath[0] != '\0')
    {
        char candidate[MAX_PATH] = {};
        if (PathCombineA(candidate, hostPath, kAnalyticsLibraryName) != nullptr)
        {
            if (HMODULE module = LoadLibraryA(candidate))
                return module;
        }
    }

    if (installFolder == nullptr || installFolder[0] == '\0')
        return nullptr;
    char candidate[MAX_PATH] = {};
    if (PathCombineA(candidate, installFolder, kAnalyticsLibraryUnderInstall) == nullptr)
        return nullptr;
    return LoadLibraryA(candidate);
}

} // namespace AnalyticsSearch
