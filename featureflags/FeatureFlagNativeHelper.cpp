#include "FeatureFlagNativeHelper.h"

#include "Scoped.h"

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <sstream>
#include <utility>

namespace
{
std::mutex g_instanceMutex;
FeatureFlagNativeHelper* g_instance = nullptr;

const wchar_t kModuleKey[] = L"Software\\Orvanta\\Tessel\\Modules\\Flagwell.dll";
const wchar_t kModulePathValue[] = L"X64";
const wchar_t kInstallKey[] = L"SOFTWARE\\Orvanta\\Install";
const wchar_t kPackageTypeValue[] = L"QwmPackageType";

// A 64-bit process on a machine with the native x64 or ARM64 package reads the
// native view; everything else (including any failure here) the 32-bit view.
REGSAM PathValueAccess()
{
    REGSAM access = KEY_QUERY_VALUE | KEY_WOW64_32KEY;
    BOOL wow64 = FALSE;
    if (!IsWow64Process(GetCurrentProcess(), &wow64) || wow64)
        return access;

    Scoped::RegKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kInstallKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return access;
    wchar_t packageType[256] = {};
    DWORD size = sizeof(packageType);
    if (RegQueryValueExW(key.get(), kPackageTypeValue, nullptr, nullptr,
                         reinterpret_cast<BYTE*>(packageType), &size) != ERROR_SUCCESS)
        return access;
    // Whole text, terminator included: "x64 " or "X64" do not count.
    if (std::wcsncmp(packageType, L"x64", 4) == 0 || std::wcsncmp(packageType, L"ARM64", 6) == 0)
        access = KEY_QUERY_VALUE;
    return access;
}

template <typename Fn>
void Bind(HMODULE module, const char* name, Fn& slot)
{
    slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

template <typename Fn, typename... Args>
bool AskBool(Fn fn, bool fallback, Args... args)
{
    return fn ? fn(args...) != 0 : fallback;
}

template <typename Fn, typename... Args>
std::int32_t AskValue(Fn fn, std::int32_t fallback, Args... args)
{
    return fn ? fn(args...) : fallback;
}
} // namespace

FeatureFlagNativeHelper* FeatureFlagNativeHelper::GetInstance()
{
    std::lock_guard<std::mutex> lock(g_instanceMutex);
    if (!g_instance)
    {
        g_instance = new FeatureFlagNativeHelper();
        g_instance->LoadHelperLibrary();
    }
    return g_instance;
}

FeatureFlagNativeHelper::~FeatureFlagNativeHelper()
{
    // m_module stays a plain HMODULE, as the class's layout has it; the library
    // reference it holds is handed to the shared module owner, which frees it
    // (keeping the thread's last error) and leaves the member null.
    Scoped::Module library(std::exchange(m_module, nullptr));
}

LONG FeatureFlagNativeHelper::ReadHelperPathValue(HKEY root, const wchar_t* subKey, const wchar_t* valueName,
                                                  wchar_t* buffer)
{
    if (!buffer)
        return ERROR_INVALID_PARAMETER;
    // A failed read must leave no text behind: after ERROR_MORE_DATA the buffer's
    // content is undefined, and the caller takes any text in it for a path.
    std::wmemset(buffer, L'\0', MAX_PATH);

    const REGSAM access = PathValueAccess();
    Scoped::RegKey key;
    const LONG openStatus = RegOpenKeyExW(root, subKey, 0, access, key.put());
    if (openStatus != ERROR_SUCCESS)
        return openStatus;

    // One character short of the buffer, so the text always stays terminated.
    DWORD type = REG_SZ;
    DWORD size = (MAX_PATH - 1) * sizeof(wchar_t);
    const LONG status = RegQueryValueExW(key.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer),
                                         &size);
    if (status != ERROR_SUCCESS)
        std::wmemset(buffer, L'\0', MAX_PATH);
    return status;
}

void FeatureFlagNativeHelper::LogError(const std::wstring& message)
{
    // Taken first: setting up the stream resets the thread's last error.
    const DWORD error = GetLastError();
    try
    {
        std::wostringstream text;
        text << message << L" ErrorCode = " << static_cast<unsigned long>(error);
        OutputDebugStringW(text.str().c_str());
    }
    catch (...)
    {
        // Diagnostics are best effort; the caller goes on either way.
    }
}

void FeatureFlagNativeHelper::LoadHelperLibrary()
{
    // Keeps the failing call's last error across building the message text.
    auto report = [](const wchar_t* message) {
        const DWORD error = GetLastError();
        try
        {
            const std::wstring text(message);
            SetLastError(error);
            LogError(text);
        }
        catch (...)
        {
        }
    };

    wchar_t path[MAX_PATH] = {};
    // The user key is only a fallback for a machine key that cannot be read; an
    // empty machine value is a deliberate "no library".
    if (ReadHelperPathValue(HKEY_LOCAL_MACHINE, kModuleKey, kModulePathValue, path) != ERROR_SUCCESS &&
        ReadHelperPathValue(HKEY_CURRENT_USER, kModuleKey, kModulePathValue, path) != ERROR_SUCCESS)
        report(L"ERROR: Registry read of Flagwell dll path failed..");

    if (path[0] != L'\0')
    {
        m_module = LoadLibraryW(path);
        if (!m_module)
            report(L"ERROR: Loading of Flagwell dll failed..");
    }
    if (!m_module)
        return;

#define FF_BIND(name) Bind(m_module, #name, m_exports.name)
    FF_BIND(isFeatureEnabled);
    FF_BIND(getFeatureFlagStringValue);
    FF_BIND(getFeatureFlagDwordValue);
    FF_BIND(isConnectionLeaseEnabled);
    FF_BIND(isKuaFileInMemoryEnabled);
    FF_BIND(isConfigAccountFromPickwellEnabled);
    FF_BIND(GetUpdaterChannelingConfig);
    FF_BIND(isAnalyticsBufferingEnabled);
    // isUnboundFlagEnabled and isUnboundDefaultOnFlagEnabled are never looked up.
    FF_BIND(isSilentAutoUpdateEnabled);
    FF_BIND(isNewLaunchExpEnabled);
    FF_BIND(isPerformanceInstrumentationEnabled);
    FF_BIND(isCorvaultAntiDllInjectionEnabled);
    FF_BIND(isCorvaultHealthCheckerEnabled);
    FF_BIND(isCorvaultEventsToTallyhallEnabled);
    FF_BIND(getPluginsFeatureFlagStatus);
    FF_BIND(isQuickDesktopLaunchEnabled);
    FF_BIND(isAutoUpdateVersionControlEnabled);
    FF_BIND(GetSelectedUpdaterChannelFromLD);
    FF_BIND(isSentryCrashReportingEnabled);
    FF_BIND(isEdgeWebViewEnabledForSigilor);
    FF_BIND(isPanorelPowerSavingEnabled);
    FF_BIND(isNewLaunchExperienceForYQEnabled);
    FF_BIND(isQuickDesktopLaunchForYQEnabled);
    FF_BIND(isUnifiedAuthenticationEnabled);
    FF_BIND(isAADSSOEnabled);
    FF_BIND(isDevicePostureEnabled);
    FF_BIND(isSeamlessZtnaSsoEnabled);
    FF_BIND(isQwmToMvlIpcEnabled);
    FF_BIND(isQwmToMvlCloudStoreEnabled);
    FF_BIND(isCommonPelmLibraryFlowEnabled);
    FF_BIND(isAuthenticatedPELMSupportEnabled);
    FF_BIND(isAuthenticatedPELMSupportForOnPremPostAuthEnabled);
    FF_BIND(isCorvaultClipboardContainerEnabled);
    FF_BIND(isPickwellPerfImprovementEnabled);
    FF_BIND(isBrowserModeForCloudEnabled);
    FF_BIND(isOnPremFTUPerfImprovementEnabled);
    FF_BIND(isQorLeaseFallbackEnabled);
    FF_BIND(isLocalCorvaultEnabled);
    FF_BIND(isChromiumTabStyleEnabled);
    FF_BIND(useSWKFeatureFlags);
    FF_BIND(isResumableDownloadEnabled);
    FF_BIND(isMultiStorePELMSupportEnabled);
    FF_BIND(isSingleStoreHybridPELMSupportEnabled);
    FF_BIND(isPelmHybridForBeEnabled);
    FF_BIND(isBatchingFilesForBastelEnabled);
    FF_BIND(isVisuallyReadyNotificationsEnabled);
    FF_BIND(IsLegacyPanorelEnabled);
    FF_BIND(isSimplifyBeaconLogicEnabled);
    FF_BIND(isNimbrelRestarterEnabled);
    FF_BIND(isConnectionStrengthIndicatorEnabled);
    FF_BIND(isOfflineAvailabilityIndicatorEnabled);
    FF_BIND(isSentryForLaunchFailureEnabled);
    FF_BIND(isSentryForAmEnabled);
    FF_BIND(isScheduledAutoUpdateEnabled);
    FF_BIND(isProbekitAsAdminEnabled);
    FF_BIND(isAutoUpdateV2Enabled);
    FF_BIND(isDSAuthResiliencyEnabled);
    FF_BIND(isGatewayDNSCachingEnabled);
    FF_BIND(isActiveUserUpdateFeatureEnabled);
    FF_BIND(isSentryForKernelCrashEnabled);
    FF_BIND(isSentryForClientEnabled);
    FF_BIND(isUdtRetryThreadEnabled);
    FF_BIND(isAudioPLCEnabled);
    FF_BIND(isResetSSLContextOnLogonEnabled);
    FF_BIND(isPrinterMonitoringForClientEnabled);
    FF_BIND(isInSessionReconnectEnabled);
    FF_BIND(isPopSurveyEnabled);
    FF_BIND(isKtrLogCollectionEnabled);
    FF_BIND(isWebLogOffSupportEnabled);
    FF_BIND(isUsbRestartDeviceV2Enabled);
    FF_BIND(isNewEndPointSettingsUIEnabled);
    FF_BIND(isNewInSessionSettingsUIEnabled);
    FF_BIND(isNewSettingsUIEnabled);
    FF_BIND(isQyxDirectIntelligentRoutingEnabled);
    FF_BIND(isTrelnavV2Enabled);
    FF_BIND(IsFeatureFlagEnabled);
    FF_BIND(GetFeatureFlagDword);
    FF_BIND(GetFeatureFlagString);
#undef FF_BIND
}

// Each query: one call of its own export, or its fixed answer when the export is missing.

bool FeatureFlagNativeHelper::isFeatureEnabled(const std::wstring& name, void* context)
{
    return AskBool(m_exports.isFeatureEnabled, false, name.c_str(), context);
}

bool FeatureFlagNativeHelper::isConnectionLeaseEnabled()
{
    return AskBool(m_exports.isConnectionLeaseEnabled, false);
}

std::wstring FeatureFlagNativeHelper::getFeatureFlagStringValue(const std::wstring& name, std::int32_t* status)
{
    std::wstring result;
    if (!m_exports.getFeatureFlagStringValue)
        return result;
    wchar_t buffer[MAX_PATH] = {};
    const std::int32_t rc = m_exports.getFeatureFlagStringValue(name.c_str(), buffer, MAX_PATH);
    if (status)
        *status = rc;
    // The library may fill all of it without a terminator.
    result.assign(buffer, std::find(buffer, buffer + MAX_PATH, L'\0'));
    return result;
}

std::int32_t FeatureFlagNativeHelper::getFeatureFlagDwordValue(const std::wstring& name, void* value,
                                                               std::int32_t fallback, void* status)
{
    return AskValue(m_exports.getFeatureFlagDwordValue, 0, name.c_str(), value, fallback, status);
}

bool FeatureFlagNativeHelper::isKuaFileInMemoryEnabled()
{
    return AskBool(m_exports.isKuaFileInMemoryEnabled, false);
}

bool FeatureFlagNativeHelper::isConfigAccountFromPickwellEnabled()
{
    return AskBool(m_exports.isConfigAccountFromPickwellEnabled, false);
}

std::int32_t FeatureFlagNativeHelper::GetUpdaterChannelingConfig(std::int32_t arg)
{
    return AskValue(m_exports.GetUpdaterChannelingConfig, 0, arg);
}

bool FeatureFlagNativeHelper::isAnalyticsBufferingEnabled()
{
    return AskBool(m_exports.isAnalyticsBufferingEnabled, false);
}

bool FeatureFlagNativeHelper::isUnboundFlagEnabled()
{
    return AskBool(m_exports.isUnboundFlagEnabled, false);
}

bool FeatureFlagNativeHelper::isUnboundDefaultOnFlagEnabled()
{
    return AskBool(m_exports.isUnboundDefaultOnFlagEnabled, true);
}

bool FeatureFlagNativeHelper::isSilentAutoUpdateEnabled(std::int32_t arg)
{
    return AskBool(m_exports.isSilentAutoUpdateEnabled, false, arg);
}

bool FeatureFlagNativeHelper::isNewLaunchExpEnabled()
{
    return AskBool(m_exports.isNewLaunchExpEnabled, false);
}

bool FeatureFlagNativeHelper::isPerformanceInstrumentationEnabled()
{
    return AskBool(m_exports.isPerformanceInstrumentationEnabled, false);
}

bool FeatureFlagNativeHelper::isCorvaultAntiDllInjectionEnabled()
{
    return AskBool(m_exports.isCorvaultAntiDllInjectionEnabled, false);
}

bool FeatureFlagNativeHelper::isCorvaultHealthCheckerEnabled()
{
    return AskBool(m_exports.isCorvaultHealthCheckerEnabled, true);
}

bool FeatureFlagNativeHelper::isCorvaultEventsToTallyhallEnabled()
{
    return AskBool(m_exports.isCorvaultEventsToTallyhallEnabled, true);
}

std::int32_t FeatureFlagNativeHelper::getPluginsFeatureFlagStatus(void* first, void* second, std::int32_t arg)
{
    return AskValue(m_exports.getPluginsFeatureFlagStatus, 0, first, second, arg);
}

bool FeatureFlagNativeHelper::isQuickDesktopLaunchEnabled()
{
    return AskBool(m_exports.isQuickDesktopLaunchEnabled, false);
}

std::int32_t FeatureFlagNativeHelper::isAutoUpdateVersionControlEnabled(std::int32_t arg)
{
    return AskValue(m_exports.isAutoUpdateVersionControlEnabled, 0, arg);
}

std::int32_t FeatureFlagNativeHelper::GetSelectedUpdaterChannelFromLD(std::int32_t arg)
{
    return AskValue(m_exports.GetSelectedUpdaterChannelFromLD, 1, arg);
}

bool FeatureFlagNativeHelper::isEdgeWebViewEnabledForSigilor()
{
    return AskBool(m_exports.isEdgeWebViewEnabledForSigilor, false);
}

bool FeatureFlagNativeHelper::isSentryCrashReportingEnabled(std::int32_t arg)
{
    return AskBool(m_exports.isSentryCrashReportingEnabled, false, arg);
}

bool FeatureFlagNativeHelper::isPanorelPowerSavingEnabled()
{
    return AskBool(m_exports.isPanorelPowerSavingEnabled, false);
}

bool FeatureFlagNativeHelper::isNewLaunchExperienceForYQEnabled()
{
    return AskBool(m_exports.isNewLaunchExperienceForYQEnabled, false);
}

bool FeatureFlagNativeHelper::isQuickDesktopLaunchForYQEnabled()
{
    return AskBool(m_exports.isQuickDesktopLaunchForYQEnabled, false);
}

bool FeatureFlagNativeHelper::isUnifiedAuthenticationEnabled()
{
    return AskBool(m_exports.isUnifiedAuthenticationEnabled, false);
}

bool FeatureFlagNativeHelper::isAADSSOEnabled()
{
    return AskBool(m_exports.isAADSSOEnabled, false);
}

bool FeatureFlagNativeHelper::isDevicePostureEnabled()
{
    return AskBool(m_exports.isDevicePostureEnabled, false);
}

bool FeatureFlagNativeHelper::isSeamlessZtnaSsoEnabled()
{
    return AskBool(m_exports.isSeamlessZtnaSsoEnabled, true);
}

bool FeatureFlagNativeHelper::isQwmToMvlIpcEnabled()
{
    return AskBool(m_exports.isQwmToMvlIpcEnabled, false);
}

bool FeatureFlagNativeHelper::isQwmToMvlCloudStoreEnabled()
{
    return AskBool(m_exports.isQwmToMvlCloudStoreEnabled, false);
}

bool FeatureFlagNativeHelper::isCommonPelmLibraryFlowEnabled()
{
    return AskBool(m_exports.isCommonPelmLibraryFlowEnabled, false);
}

bool FeatureFlagNativeHelper::isAuthenticatedPELMSupportEnabled()
{
    return AskBool(m_exports.isAuthenticatedPELMSupportEnabled, false);
}

bool FeatureFlagNativeHelper::isAuthenticatedPELMSupportForOnPremPostAuthEnabled()
{
    return AskBool(m_exports.isAuthenticatedPELMSupportForOnPremPostAuthEnabled, false);
}

bool FeatureFlagNativeHelper::isCorvaultClipboardContainerEnabled(std::int32_t arg)
{
    return AskBool(m_exports.isCorvaultClipboardContainerEnabled, false, arg);
}

bool FeatureFlagNativeHelper::isPickwellPerfImprovementEnabled()
{
    return AskBool(m_exports.isPickwellPerfImprovementEnabled, false);
}

bool FeatureFlagNativeHelper::isBrowserModeForCloudEnabled()
{
    return AskBool(m_exports.isBrowserModeForCloudEnabled, false);
}

bool FeatureFlagNativeHelper::isOnPremFTUPerfImprovementEnabled()
{
    return AskBool(m_exports.isOnPremFTUPerfImprovementEnabled, false);
}

bool FeatureFlagNativeHelper::isQorLeaseFallbackEnabled()
{
    return AskBool(m_exports.isQorLeaseFallbackEnabled, false);
}

bool FeatureFlagNativeHelper::isLocalCorvaultEnabled()
{
    return AskBool(m_exports.isLocalCorvaultEnabled, false);
}

bool FeatureFlagNativeHelper::isChromiumTabStyleEnabled()
{
    return AskBool(m_exports.isChromiumTabStyleEnabled, false);
}

std::int32_t FeatureFlagNativeHelper::useSWKFeatureFlags()
{
    return AskValue(m_exports.useSWKFeatureFlags, 0);
}

bool FeatureFlagNativeHelper::isResumableDownloadEnabled()
{
    return AskBool(m_exports.isResumableDownloadEnabled, true);
}

bool FeatureFlagNativeHelper::isMultiStorePELMSupportEnabled()
{
    return AskBool(m_exports.isMultiStorePELMSupportEnabled, false);
}

bool FeatureFlagNativeHelper::isSingleStoreHybridPELMSupportEnabled()
{
    return AskBool(m_exports.isSingleStoreHybridPELMSupportEnabled, false);
}

bool FeatureFlagNativeHelper::isPelmHybridForBeEnabled()
{
    return AskBool(m_exports.isPelmHybridForBeEnabled, false);
}

bool FeatureFlagNativeHelper::isBatchingFilesForBastelEnabled()
{
    return AskBool(m_exports.isBatchingFilesForBastelEnabled, false);
}

bool FeatureFlagNativeHelper::isVisuallyReadyNotificationsEnabled()
{
    return AskBool(m_exports.isVisuallyReadyNotificationsEnabled, false);
}

bool FeatureFlagNativeHelper::IsLegacyPanorelEnabled()
{
    return AskBool(m_exports.IsLegacyPanorelEnabled, false);
}

bool FeatureFlagNativeHelper::isSimplifyBeaconLogicEnabled()
{
    return AskBool(m_exports.isSimplifyBeaconLogicEnabled, false);
}

bool FeatureFlagNativeHelper::isNimbrelRestarterEnabled()
{
    return AskBool(m_exports.isNimbrelRestarterEnabled, true);
}

bool FeatureFlagNativeHelper::isConnectionStrengthIndicatorEnabled()
{
    return AskBool(m_exports.isConnectionStrengthIndicatorEnabled, true);
}

bool FeatureFlagNativeHelper::isOfflineAvailabilityIndicatorEnabled()
{
    return AskBool(m_exports.isOfflineAvailabilityIndicatorEnabled, true);
}

bool FeatureFlagNativeHelper::isSentryForLaunchFailureEnabled()
{
    return AskBool(m_exports.isSentryForLaunchFailureEnabled, true);
}

bool FeatureFlagNativeHelper::isSentryForAmEnabled()
{
    return AskBool(m_exports.isSentryForAmEnabled, false);
}

bool FeatureFlagNativeHelper::isScheduledAutoUpdateEnabled()
{
    return AskBool(m_exports.isScheduledAutoUpdateEnabled, false);
}

bool FeatureFlagNativeHelper::isProbekitAsAdminEnabled()
{
    return AskBool(m_exports.isProbekitAsAdminEnabled, false);
}

bool FeatureFlagNativeHelper::isAutoUpdateV2Enabled(std::int32_t arg)
{
    return AskBool(m_exports.isAutoUpdateV2Enabled, false, arg);
}

bool FeatureFlagNativeHelper::isDSAuthResiliencyEnabled()
{
    return AskBool(m_exports.isDSAuthResiliencyEnabled, false);
}

bool FeatureFlagNativeHelper::isGatewayDNSCachingEnabled()
{
    return AskBool(m_exports.isGatewayDNSCachingEnabled, true);
}

bool FeatureFlagNativeHelper::isActiveUserUpdateFeatureEnabled()
{
    return AskBool(m_exports.isActiveUserUpdateFeatureEnabled, true);
}

bool FeatureFlagNativeHelper::isSentryForKernelCrashEnabled()
{
    return AskBool(m_exports.isSentryForKernelCrashEnabled, true);
}

bool FeatureFlagNativeHelper::isSentryForClientEnabled()
{
    return AskBool(m_exports.isSentryForClientEnabled, true);
}

bool FeatureFlagNativeHelper::isUdtRetryThreadEnabled()
{
    return AskBool(m_exports.isUdtRetryThreadEnabled, true);
}

bool FeatureFlagNativeHelper::isAudioPLCEnabled()
{
    return AskBool(m_exports.isAudioPLCEnabled, true);
}

bool FeatureFlagNativeHelper::isResetSSLContextOnLogonEnabled()
{
    return AskBool(m_exports.isResetSSLContextOnLogonEnabled, false);
}

bool FeatureFlagNativeHelper::isPrinterMonitoringForClientEnabled()
{
    return AskBool(m_exports.isPrinterMonitoringForClientEnabled, true);
}

bool FeatureFlagNativeHelper::isInSessionReconnectEnabled()
{
    return AskBool(m_exports.isInSessionReconnectEnabled, true);
}

bool FeatureFlagNativeHelper::isPopSurveyEnabled()
{
    return AskBool(m_exports.isPopSurveyEnabled, false);
}

bool FeatureFlagNativeHelper::isWebLogOffSupportEnabled()
{
    return AskBool(m_exports.isWebLogOffSupportEnabled, false);
}

bool FeatureFlagNativeHelper::isKtrLogCollectionEnabled(std::int32_t arg, void* context)
{
    return AskBool(m_exports.isKtrLogCollectionEnabled, false, arg, context);
}

bool FeatureFlagNativeHelper::isUsbRestartDeviceV2Enabled()
{
    return AskBool(m_exports.isUsbRestartDeviceV2Enabled, false);
}

bool FeatureFlagNativeHelper::isNewEndPointSettingsUIEnabled()
{
    return AskBool(m_exports.isNewEndPointSettingsUIEnabled, false);
}

bool FeatureFlagNativeHelper::isNewInSessionSettingsUIEnabled()
{
    return AskBool(m_exports.isNewInSessionSettingsUIEnabled, false);
}

bool FeatureFlagNativeHelper::isNewSettingsUIEnabled()
{
    return AskBool(m_exports.isNewSettingsUIEnabled, false);
}

bool FeatureFlagNativeHelper::isQyxDirectIntelligentRoutingEnabled()
{
    return AskBool(m_exports.isQyxDirectIntelligentRoutingEnabled, false);
}

bool FeatureFlagNativeHelper::isTrelnavV2Enabled()
{
    return AskBool(m_exports.isTrelnavV2Enabled, false);
}

bool FeatureFlagNativeHelper::IsFeatureFlagEnabled(void* first, std::int32_t arg, void* second)
{
    return AskBool(m_exports.IsFeatureFlagEnabled, false, first, arg, second);
}

std::int32_t FeatureFlagNativeHelper::GetFeatureFlagDword(void* first, std::int32_t arg, void* second)
{
    return AskValue(m_exports.GetFeatureFlagDword, 0, first, arg, second);
}

std::int32_t FeatureFlagNativeHelper::GetFeatureFlagString(void* first, void* second, std::int32_t arg1,
                                                           std::int32_t arg2, void* third)
{
    return AskValue(m_exports.GetFeatureFlagString, 1, first, second, arg1, arg2, third);
}
