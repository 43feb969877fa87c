#include "OrvRegistryUtilApiWrapper.h"

namespace OrvantaUtility {

LSTATUS OrvRegistryUtilApiWrapper::RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access,
                                                 PHKEY result)
{
    return ::RegOpenKeyExW(key, subKey, options, access, result);
}

LSTATUS OrvRegistryUtilApiWrapper::RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type,
                                                    LPBYTE data, LPDWORD dataSize)
{
    return ::RegQueryValueExW(key, valueName, reserved, type, data, dataSize);
}

LSTATUS OrvRegistryUtilApiWrapper::RegGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR valueName, DWORD flags,
                                                LPDWORD type, PVOID data, LPDWORD dataSize)
{
    return ::RegGetValueW(key, subKey, valueName, flags, type, data, dataSize);
}

LSTATUS OrvRegistryUtilApiWrapper::RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type,
                                                  const BYTE* data, DWORD dataSize)
{
    return ::RegSetValueExA(key, valueName, reserved, type, data, dataSize);
}

LSTATUS OrvRegistryUtilApiWrapper::RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type,
                                                  const BYTE* data, DWORD dataSize)
{
    return ::RegSetValueExW(key, valueName, reserved, type, data, dataSize);
}

LSTATUS OrvRegistryUtilApiWrapper::RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass,
                                                   DWORD options, REGSAM access,
                                                   const LPSECURITY_ATTRIBUTES security, PHKEY result,
                                                   LPDWORD disposition)
{
    return ::RegCreateKeyExW(key, subKey, reserved, keyClass, options, access, security, result, disposition);
}

LSTATUS OrvRegistryUtilApiWrapper::RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, LPDWORD classLength,
                                                    LPDWORD subKeys, LPDWORD maxSubKeyLength,
                                                    LPDWORD maxClassLength, LPDWORD values,
                                                    LPDWORD maxValueNameLength, LPDWORD maxValueLength,
                                                    LPDWORD securityDescriptorSize)
{
    return ::RegQueryInfoKeyW(key, keyClass, classLength, nullptr, subKeys, maxSubKeyLength, maxClassLength, values,
                              maxValueNameLength, maxValueLength, securityDescriptorSize, nullptr);
}

LSTATUS OrvRegistryUtilApiWrapper::RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength,
                                                 LPDWORD reserved, LPWSTR keyClass, LPDWORD classLength,
                                                 PFILETIME lastWriteTime)
{
    return ::RegEnumKeyExW(key, index, name, nameLength, reserved, keyClass, classLength, lastWriteTime);
}

LSTATUS OrvRegistryUtilApiWrapper::RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength,
                                                 LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize)
{
    return ::RegEnumValueW(key, index, name, nameLength, reserved, type, data, dataSize);
}

LSTATUS OrvRegistryUtilApiWrapper::RegCloseKey(HKEY key)
{
    if (key == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    return ::RegCloseKey(key);
}

LSTATUS OrvRegistryUtilApiWrapper::RegDeleteValueW(HKEY key, LPCWSTR valueName)
{
    return ::RegDeleteValueW(key, valueName);
}

} // namespace OrvantaUtility
