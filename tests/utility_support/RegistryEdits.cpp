#include "RegistryEdits.h"

namespace utiltest {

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

} // namespace utiltest
