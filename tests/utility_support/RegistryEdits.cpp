#include "RegistryEdits.h"

#include "Scoped.h"

namespace utiltest {
namespace {

bool OpenForReading(HKEY root, REGSAM view, const std::wstring& subKey, Scoped::RegKey& key)
{
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ | view, key.put()) != ERROR_SUCCESS) {
        key.release();
        return false;
    }
    return true;
}

// Subkey or value names by index until the enumeration ends.
template <typename Enumerate>
std::vector<std::wstring> Names(HKEY root, REGSAM view, const std::wstring& subKey, Enumerate enumerate)
{
    std::vector<std::wstring> names;
    Scoped::RegKey key;
    if (!OpenForReading(root, view, subKey, key)) {
        return names;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[16384];
        DWORD length = 16384;
        if (enumerate(key.get(), index, name, &length) != ERROR_SUCCESS) {
            return names;
        }
        names.emplace_back(name, length);
    }
}

} // namespace

RegistryEdits::~RegistryEdits()
{
    // An earlier guard may remove the keys a later one would write back into.
    while (!guards.empty()) {
        guards.pop_back();
    }
}

void RegistryEdits::Guard(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& name)
{
    guards.push_back(std::make_unique<qztest::RegistryValueGuard>(root, view, subKey, name));
}

bool RegistryEdits::Set(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& name, DWORD type,
                        const void* data, DWORD size)
{
    Guard(root, view, subKey, name);
    return qztest::WriteValue(root, view, subKey, name, type, data, size);
}

bool RegistryEdits::SetString(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& name,
                              const std::wstring& text, DWORD type)
{
    return Set(root, view, subKey, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

bool RegistryEdits::SetDword(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& name,
                             DWORD value)
{
    return Set(root, view, subKey, name, REG_DWORD, &value, sizeof value);
}

void RegistryEdits::Remove(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& name)
{
    Guard(root, view, subKey, name);
    qztest::DeleteValue(root, view, subKey, name);
}

void RegistryEdits::RemoveEverywhere(const std::wstring& subKey, const std::wstring& name)
{
    Remove(HKEY_LOCAL_MACHINE, kNativeView, subKey, name);
    Remove(HKEY_LOCAL_MACHINE, kWow64View, subKey, name);
    Remove(HKEY_CURRENT_USER, 0, subKey, name);
}

std::optional<StoredValue> ReadStored(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& name)
{
    Scoped::RegKey key;
    if (!OpenForReading(root, view, subKey, key)) {
        return std::nullopt;
    }
    StoredValue stored;
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &stored.type, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    stored.bytes.resize(size);
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &stored.type, stored.bytes.data(), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    stored.bytes.resize(size);
    return stored;
}

bool KeyExists(HKEY root, REGSAM view, const std::wstring& subKey)
{
    Scoped::RegKey key;
    return OpenForReading(root, view, subKey, key);
}

std::vector<std::wstring> SubkeyNames(HKEY root, REGSAM view, const std::wstring& subKey)
{
    return Names(root, view, subKey, [](HKEY key, DWORD index, wchar_t* name, DWORD* length) {
        return RegEnumKeyExW(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
}

std::vector<std::wstring> ValueNames(HKEY root, REGSAM view, const std::wstring& subKey)
{
    return Names(root, view, subKey, [](HKEY key, DWORD index, wchar_t* name, DWORD* length) {
        return RegEnumValueW(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
}

} // namespace utiltest
