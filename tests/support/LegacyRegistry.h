// Every registry value a launch reads (viewer switch, legacy decision, feature-flag
// library path and package type), cleared for one test and put back afterwards.
#pragma once

#include "TestSupport.h"

#include <memory>
#include <vector>

namespace legacytest {

inline const wchar_t kPanorelKey[] = L"SOFTWARE\\Orvanta\\Halvane\\Panorel";
inline const wchar_t kMachineValue[] = L"WindowsAppSdkInstalled";
inline const wchar_t kUserValue[] = L"EnableLegacyPanorel";
inline const wchar_t kFlagwellKey[] = L"Software\\Orvanta\\Tessel\\Modules\\Flagwell.dll";
inline const wchar_t kInstallKey[] = L"SOFTWARE\\Orvanta\\Install";

class LegacyRegistry
{
public:
    LegacyRegistry()
    {
        struct Place
        {
            HKEY root;
            REGSAM view;
            const wchar_t* key;
            const wchar_t* value;
        };
        const Place places[] = {
            {HKEY_CURRENT_USER, 0, kPanorelKey, L"PanorelEnabled"},
            {HKEY_LOCAL_MACHINE, 0, kPanorelKey, kMachineValue},
            {HKEY_CURRENT_USER, 0, kPanorelKey, kUserValue},
            {HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kInstallKey, L"QwmPackageType"},
            {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kFlagwellKey, L"X64"},
            {HKEY_CURRENT_USER, KEY_WOW64_32KEY, kFlagwellKey, L"X64"},
        };
        for (const Place& p : places) {
            guards_.push_back(std::make_unique<qztest::RegistryValueGuard>(p.root, p.view, p.key, p.value));
            qztest::DeleteValue(p.root, p.view, p.key, p.value);
        }
    }
    ~LegacyRegistry()
    {
        while (!guards_.empty()) {
            guards_.pop_back();
        }
    }
    LegacyRegistry(const LegacyRegistry&) = delete;
    LegacyRegistry& operator=(const LegacyRegistry&) = delete;

private:
    std::vector<std::unique_ptr<qztest::RegistryValueGuard>> guards_;
};

} // namespace legacytest
