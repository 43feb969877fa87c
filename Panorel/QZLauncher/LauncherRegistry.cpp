#include "LauncherRegistry.h"

#include "Scoped.h"

const wchar_t kPanorelKey[] = L"SOFTWARE\\Orvanta\\Halvane\\Panorel";

bool ReadRegistryDword(HKEY root, const std::wstring& subKey, const std::wstring& valueName, DWORD* value)
{
    Scoped::RegKey key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    if (RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof data) {
        return false;
    }
    if (value) {
        *value = data;
    }
    return true;
}
