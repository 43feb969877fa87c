#include "LegacyViewer.h"

#include "FeatureFlagNativeHelper.h"
#include "LauncherRegistry.h"
#include "TelemetryEvent.h"
#include "Trace.h"

#include <vector>

const wchar_t kWindowsAppSdkInstalledValue[] = L"WindowsAppSdkInstalled";
const wchar_t kEnableLegacyPanorelValue[] = L"EnableLegacyPanorel";

namespace {

// "LegacyPanorelEnabled" always first; a reason only when the answer is true.
// Whatever becomes of the event, even a throw from the telemetry side, the
// decision stands.
bool Report(bool legacy, const char* reason) noexcept
{
    try {
        std::vector<Telemetry::Property> properties;
        properties.push_back({"LegacyPanorelEnabled", std::string(legacy ? "true" : "false"), 0});
        if (legacy) {
            properties.push_back({"LegacyPanorelReason", std::string(reason), 0});
        }
        SendLauncherEvent(properties, kPanorelEventName);
    } catch (...) {
    }
    return legacy;
}

FeatureFlagNativeHelper* FeatureFlags()
{
    try {
        return FeatureFlagNativeHelper::GetInstance();
    } catch (...) {
        return nullptr;
    }
}

} // namespace

bool DecideLegacyViewer()
{
    DWORD value = 0;
    if (ReadRegistryDword(HKEY_LOCAL_MACHINE, kPanorelKey, kWindowsAppSdkInstalledValue, &value)) {
        TraceLaunchDword(KTF_INFO, LaunchTrace::MachineWindowsAppSdkRead, value);
        if (value == 0) {
            return Report(true, "WindowsAppSdkNotInstalled");
        }
    }
    if (ReadRegistryDword(HKEY_CURRENT_USER, kPanorelKey, kEnableLegacyPanorelValue, &value)) {
        TraceLaunchDword(KTF_INFO, LaunchTrace::UserEnableLegacyRead, value);
        return Report(value == 1, "RegistryValue");
    }
    FeatureFlagNativeHelper* flags = FeatureFlags();
    if (!flags) {
        TraceLaunchText(KTF_INFO, LaunchTrace::NoFeatureFlagObject, "false");
        return Report(false, nullptr);
    }
    const bool enabled = flags->IsLegacyPanorelEnabled();
    TraceLaunchText(KTF_INFO, LaunchTrace::FeatureQueryAnswered, enabled ? "enabled" : "disabled");
    return Report(enabled, "FeatureFlag");
}
