// Scratch keys and value helpers shared by the registry helper's tests.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Scoped.h"
#include "TestSupport.h"
#include "UtilityFakes.h"

namespace regtest {

inline const std::wstring kScratch = L"Software\\QzTests\\UtilityRegistry";

// The bytes of a text, with its terminator unless told otherwise.
inline std::vector<BYTE> TextBytes(const std::wstring& text, bool terminator = true)
{
    const std::size_t units = text.size() + (terminator ? 1 : 0);
    std::vector<BYTE> bytes(units * sizeof(wchar_t));
    if (!bytes.empty()) {
        std::memcpy(bytes.data(), text.c_str(), bytes.size());
    }
    return bytes;
}

inline std::vector<BYTE> DwordBytes(DWORD value)
{
    std::vector<BYTE> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

inline bool Write(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& name, DWORD type,
                  const std::vector<BYTE>& bytes)
{
    return qztest::WriteValue(root, view, subKey, name, type, bytes.data(), static_cast<DWORD>(bytes.size()));
}

// The value's bytes read straight from the registry, or false.
inline bool ReadRaw(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& name, DWORD* type,
                    std::vector<BYTE>* bytes)
{
    Scoped::RegKey key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ | view, key.put()) != ERROR_SUCCESS) {
        key.release();
        return false;
    }
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key.get(), name.c_str(), nullptr, type, nullptr, &size);
    if (status == ERROR_SUCCESS) {
        bytes->resize(size);
        status = RegQueryValueExW(key.get(), name.c_str(), nullptr, type, bytes->data(), &size);
    }
    return status == ERROR_SUCCESS;
}

inline bool KeyPresent(HKEY root, REGSAM view, const std::wstring& subKey)
{
    Scoped::RegKey key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ | view, key.put()) != ERROR_SUCCESS) {
        key.release();
        return false;
    }
    return true;
}

// Scratch trees under both roots (HKLM in both views), cleared before and
// after each test.
class ScratchKeysTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        user = std::make_unique<utiltest::KeyTreeGuard>(HKEY_CURRENT_USER, 0, kScratch, true);
        machine = std::make_unique<utiltest::KeyTreeGuard>(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kScratch, true);
        machine32 = std::make_unique<utiltest::KeyTreeGuard>(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kScratch, true);
        ASSERT_TRUE(qztest::CreateKey(HKEY_CURRENT_USER, 0, kScratch));
    }
    void TearDown() override
    {
        machine32.reset();
        machine.reset();
        user.reset();
    }

    std::unique_ptr<utiltest::KeyTreeGuard> user;
    std::unique_ptr<utiltest::KeyTreeGuard> machine;
    std::unique_ptr<utiltest::KeyTreeGuard> machine32;
};

} // namespace regtest
