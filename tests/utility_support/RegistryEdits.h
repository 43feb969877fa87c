// Registry values a test changes, each put back (or removed with the keys made
// for it) when the test ends, latest first; and what a test reads straight
// from the registry to check what the code under test left there.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace utiltest {

// The two machine views by name; per-user keys are shared by both.
constexpr REGSAM kNativeView = KEY_WOW64_64KEY;
constexpr REGSAM kWow64View = KEY_WOW64_32KEY;

class RegistryEdits
{
public:
    RegistryEdits() = default;
    ~RegistryEdits();
    RegistryEdits(const RegistryEdits&) = delete;
    RegistryEdits& operator=(const RegistryEdits&) = delete;

    // Bytes as given, no terminator added. False when the write failed.
    bool Set(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& name, DWORD type,
             const void* data, DWORD size);
    // The text with its terminator.
    bool SetString(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& name,
                   const std::wstring& text, DWORD type = REG_SZ);
    bool SetDword(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& name, DWORD value);
    // The value is absent until the test ends.
    void Remove(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& name);
    // Remove in HKLM's two views and in HKCU.
    void RemoveEverywhere(const std::wstring& subKey, const std::wstring& name);

private:
    void Guard(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& name);

    std::vector<std::unique_ptr<qztest::RegistryValueGuard>> guards;
};

// A value as stored: its type and all its bytes.
struct StoredValue
{
    DWORD type = 0;
    std::vector<BYTE> bytes;
};
std::optional<StoredValue> ReadStored(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& name);
bool KeyExists(HKEY root, REGSAM view, const std::wstring& subKey);
// Names in the order the registry enumerates them; none when the key does
// not open.
std::vector<std::wstring> SubkeyNames(HKEY root, REGSAM view, const std::wstring& subKey);
std::vector<std::wstring> ValueNames(HKEY root, REGSAM view, const std::wstring& subKey);

} // namespace utiltest
