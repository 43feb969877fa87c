// Registry keys and access masks of the Nimbrel application helper, shared by
// QWMHelper and the units it is built from, and the one way they open a key.
// The registry compares key paths without regard to letter case, so each key
// has one spelling here.
#pragma once

#include <windows.h>

#include "Scoped.h"

namespace OrvantaUtility {
namespace NimbrelRegistry {

constexpr REGSAM kPlainReadMask = KEY_READ;                      // 0x20019
constexpr REGSAM kSixtyFourBitMask = KEY_READ | KEY_WOW64_64KEY; // 0x20119
// The package view before the registry view rule (AdjustSamForPackageType).
constexpr REGSAM kThirtyTwoBitMask = KEY_READ | KEY_WOW64_32KEY; // 0x20219

// The installation.
constexpr wchar_t kOrvantaKey[] = L"SOFTWARE\\Orvanta";
constexpr wchar_t kInstallKey[] = L"SOFTWARE\\Orvanta\\Install";
constexpr wchar_t kKuaClientInstallKey[] = L"Software\\Orvanta\\Install\\KUA Client";
constexpr wchar_t kStillwakeKey[] = L"Software\\Orvanta\\OrvantaStillwake";
constexpr wchar_t kCrashpadHandlerKey[] = L"Software\\Orvanta\\Tessel\\Modules\\CrashReporting\\crashpad_handler.exe";
constexpr wchar_t kSentryDllKey[] = L"Software\\Orvanta\\Tessel\\Modules\\CrashReporting\\Sentry.dll";
constexpr wchar_t kNimbrelUninstallKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvantaWaypostPackWeb";
constexpr wchar_t kStillwakeUninstallKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvantaStillwakeV2";

// The client's own settings.
constexpr wchar_t kKuaClientKey[] = L"SOFTWARE\\Orvanta\\KUA Client";
constexpr wchar_t kAutoUpdateKey[] = L"SOFTWARE\\Orvanta\\KUA Client\\AutoUpdate";
constexpr wchar_t kSessionKeyPrefix[] = L"Software\\Orvanta\\Kua\\Session\\"; // + session id + kConnectionKeySuffix
constexpr wchar_t kConnectionKeySuffix[] = L"\\Connection";

// Policies.
constexpr wchar_t kPoliciesKey[] = L"SOFTWARE\\Policies\\Orvanta";
constexpr wchar_t kHalvaneKey[] = L"Software\\Orvanta\\Halvane";

// The store client (Sparvel) and the Tessel store tree.
constexpr wchar_t kSparvelKey[] = L"Software\\Orvanta\\Sparvel";
constexpr wchar_t kSitesKey[] = L"Software\\Orvanta\\Sparvel\\Sites";
constexpr wchar_t kHybridStoresKey[] = L"Software\\Orvanta\\Sparvel\\HybridStores";
constexpr wchar_t kTesselStoreKeyPrefix[] = L"Software\\Orvanta\\Tessel\\SR\\Store\\"; // + store identifier

// The system.
constexpr wchar_t kCurrentVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr wchar_t kSessionEnvironmentKey[] = L"System\\CurrentControlSet\\Control\\Session Manager\\Environment";

// RegOpenKeyExW into key; on failure key holds nothing (whatever the failed
// call left in its output is not ours).
inline LSTATUS OpenKey(HKEY parent, const wchar_t* subKey, REGSAM access, Scoped::RegKey& key)
{
    const LSTATUS status = RegOpenKeyExW(parent, subKey, 0, access, key.put());
    if (status != ERROR_SUCCESS) {
        key.release();
    }
    return status;
}

} // namespace NimbrelRegistry
} // namespace OrvantaUtility
