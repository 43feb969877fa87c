#include "Registry.h"

#include "Scoped.h"
#include "StringConversions.h"

#include <vector>

bool Registry::GetString(HKEY root, const std::wstring& subKey, const std::wstring& name, std::wstring& out,
                         const std::wstring& defaultValue)
{
    if (&out != &defaultValue) {
        out = defaultValue;
    }
    Scoped::RegKey key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        key.release();
        return false;
    }
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
        return false;
    }
    // One unit per byte of data and one more: always room for the text and a terminator.
    std::vector<wchar_t> buffer(static_cast<std::size_t>(size) + 1, L'\0');
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    out = TrimWhitespace(std::wstring(buffer.data()));
    return true;
}

bool Registry::GetDword(HKEY root, const std::wstring& subKey, const std::wstring& name, DWORD& out,
                        const DWORD& defaultValue)
{
    out = defaultValue;
    DWORD value = 0;
    DWORD size = sizeof(value);
    Scoped::RegKey key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        key.release();
        return false;
    }
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) !=
        ERROR_SUCCESS) {
        return false;
    }
    out = value;
    return true;
}

bool Registry::GetBool(HKEY root, const std::wstring& subKey, const std::wstring& name, bool& out,
                       const bool& defaultValue)
{
    const bool fallback = defaultValue;
    out = fallback;
    DWORD value = 0;
    IRegistry& self = *this;
    if (!self.GetDword(root, subKey, name, value, fallback ? 1u : 0u)) {
        return false;
    }
    out = value != 0;
    return true;
}

bool Registry::SetString(HKEY root, const std::wstring& subKey, const std::wstring& name, const std::wstring& value)
{
    // The byte count, terminator included, must fit a DWORD.
    if (value.size() >= MAXDWORD / sizeof(wchar_t)) {
        return false;
    }
    Scoped::RegKey key;
    if (RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr) !=
        ERROR_SUCCESS) {
        key.release();
        return false;
    }
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes) ==
           ERROR_SUCCESS;
}
