#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "IFeatureFlagNativeHelper.h"

// Bridge to the client's feature-flag library (Flagwell.dll). The library is
// found through the registry and loaded once per process by the first
// GetInstance(); whatever that attempt gives (all, some or none of the exports)
// stays for the life of the process. A query whose export is missing answers a
// fixed default without any call.
class FeatureFlagNativeHelper final : public IFeatureFlagNativeHelper
{
public:
    // Never null; creates and loads the bridge on the first call. Thread-safe:
    // a concurrent first caller waits for the loaded object.
    static FeatureFlagNativeHelper* GetInstance();

    // Reads one string value into a zero-terminated buffer of MAX_PATH wide
    // characters, in the 32-bit registry view unless the installed package is a
    // native 64-bit one. Returns the Windows status of the open or the query.
    static LONG ReadHelperPathValue(HKEY root, const wchar_t* subKey, const wchar_t* valueName,
                                    wchar_t* buffer);

    // One diagnostic line to the debugger output, followed by the last error.
    static void LogError(const std::wstring& message);

    ~FeatureFlagNativeHelper();
    FeatureFlagNativeHelper(const FeatureFlagNativeHelper&) = delete;
    FeatureFlagNativeHelper& operator=(const FeatureFlagNativeHelper&) = delete;

    bool isFeatureEnabled(const std::wstring& name, void* context) override;
    bool isConnectionLeaseEnabled() override;
    std::wstring getFeatureFlagStringValue(const std::wstring& name, std::int32_t* status) override;
    std::int32_t getFeatureFlagDwordValue(const std::wstring& name, void* value, std::int32_t fallback,
                                          void* status) override;
    bool isKuaFileInMemoryEnabled() override;
    bool isConfigAccountFromPickwellEnabled() override;
    std::int32_t GetUpdaterChannelingConfig(std::int32_t arg) override;
    bool isAnalyticsBufferingEnabled() override;
    bool isUnboundFlagEnabled() override;
    bool isUnboundDefaultOnFlagEnabled() override;
    bool isSilentAutoUpdateEnabled(std::int32_t arg) override;
    bool isNewLaunchExpEnabled() override;
    bool isPerformanceInstrumentationEnabled() override;
    bool isCorvaultAntiDllInjectionEnabled() override;
    bool isCorvaultHealthCheckerEnabled() override;
    bool isCorvaultEventsToTallyhallEnabled() override;
    std::int32_t getPluginsFeatureFlagStatus(void* first, void* second, std::int32_t arg) override;
    bool isQuickDesktopLaunchEnabled() override;
    std::int32_t isAutoUpdateVersionControlEnabled(std::int32_t arg) override;
    std::int32_t GetSelectedUpdaterChannelFromLD(std::int32_t arg) override;
    bool isEdgeWebViewEnabledForSigilor() override;
    bool isSentryCrashReportingEnabled(std::int32_t arg) override;
    bool isPanorelPowerSavingEnabled() override;
    bool isNewLaunchExperienceForYQEnabled() override;
    bool isQuickDesktopLaunchForYQEnabled() override;
    bool isUnifiedAuthenticationEnabled() override;
    bool isAADSSOEnabled() override;
    bool isDevicePostureEnabled() override;
    bool isSeamlessZtnaSsoEnabled() override;
    bool isQwmToMvlIpcEnabled() override;
    bool isQwmToMvlCloudStoreEnabled() override;
    bool isCommonPelmLibraryFlowEnabled() override;
    bool isAuthenticatedPELMSupportEnabled() override;
    bool isAuthenticatedPELMSupportForOnPremPostAuthEnabled() override;
    bool isCorvaultClipboardContainerEnabled(std::int32_t arg) override;
    bool isPickwellPerfImprovementEnabled() override;
    bool isBrowserModeForCloudEnabled() override;
    bool isOnPremFTUPerfImprovementEnabled() override;
    bool isQorLeaseFallbackEnabled() override;
    bool isLocalCorvaultEnabled() override;
    bool isChromiumTabStyleEnabled() override;
    std::int32_t useSWKFeatureFlags() override;
    bool isResumableDownloadEnabled() override;
    bool isMultiStorePELMSupportEnabled() override;
    bool isSingleStoreHybridPELMSupportEnabled() override;
    bool isPelmHybridForBeEnabled() override;
    bool isBatchingFilesForBastelEnabled() override;
    bool isVisuallyReadyNotificationsEnabled() override;
    bool IsLegacyPanorelEnabled() override;
    bool isSimplifyBeaconLogicEnabled() override;
    bool isNimbrelRestarterEnabled() override;
    bool isConnectionStrengthIndicatorEnabled() override;
    bool isOfflineAvailabilityIndicatorEnabled() override;
    bool isSentryForLaunchFailureEnabled() override;
    bool isSentryForAmEnabled() override;
    bool isScheduledAutoUpdateEnabled() override;
    bool isProbekitAsAdminEnabled() override;
    bool isAutoUpdateV2Enabled(std::int32_t arg) override;
    bool isDSAuthResiliencyEnabled() override;
    bool isGatewayDNSCachingEnabled() override;
    bool isActiveUserUpdateFeatureEnabled() override;
    bool isSentryForKernelCrashEnabled() override;
    bool isSentryForClientEnabled() override;
    bool isUdtRetryThreadEnabled() override;
    bool isAudioPLCEnabled() override;
    bool isResetSSLContextOnLogonEnabled() override;
    bool isPrinterMonitoringForClientEnabled() override;
    bool isInSessionReconnectEnabled() override;
    bool isPopSurveyEnabled() override;
    bool isWebLogOffSupportEnabled() override;
    bool isKtrLogCollectionEnabled(std::int32_t arg, void* context) override;
    bool isUsbRestartDeviceV2Enabled() override;
    bool isNewEndPointSettingsUIEnabled() override;
    bool isNewInSessionSettingsUIEnabled() override;
    bool isNewSettingsUIEnabled() override;
    bool isQyxDirectIntelligentRoutingEnabled() override;
    bool isTrelnavV2Enabled() override;
    bool IsFeatureFlagEnabled(void* first, std::int32_t arg, void* second) override;
    std::int32_t GetFeatureFlagDword(void* first, std::int32_t arg, void* second) override;
    std::int32_t GetFeatureFlagString(void* first, void* second, std::int32_t arg1, std::int32_t arg2,
                                      void* third) override;

private:
    // Shapes of the library's exports; every one returns a 32-bit integer.
    using NoArgsFn = std::int32_t (*)();
    using IntFn = std::int32_t (*)(std::int32_t);
    using NamePtrFn = std::int32_t (*)(const wchar_t*, void*);
    using NameBufferFn = std::int32_t (*)(const wchar_t*, wchar_t*, std::int32_t);
    using NamePtrIntPtrFn = std::int32_t (*)(const wchar_t*, void*, std::int32_t, void*);
    using PtrPtrIntFn = std::int32_t (*)(void*, void*, std::int32_t);
    using IntPtrFn = std::int32_t (*)(std::int32_t, void*);
    using PtrIntPtrFn = std::int32_t (*)(void*, std::int32_t, void*);
    using PtrPtrIntIntPtrFn = std::int32_t (*)(void*, void*, std::int32_t, std::int32_t, void*);

    // One pointer per export, named after it, in the order the loader asks for
    // them. This order is not the slot order of the interface (three pairs are
    // swapped); each query uses the member of its own name.
    struct Exports
    {
        NamePtrFn isFeatureEnabled;                                 // 0
        NameBufferFn getFeatureFlagStringValue;                     // 1
        NamePtrIntPtrFn getFeatureFlagDwordValue;                   // 2
        NoArgsFn isConnectionLeaseEnabled;                          // 3
        NoArgsFn isKuaFileInMemoryEnabled;                          // 4
        NoArgsFn isConfigAccountFromPickwellEnabled;                // 5
        IntFn GetUpdaterChannelingConfig;                           // 6
        NoArgsFn isAnalyticsBufferingEnabled;                       // 7
        NoArgsFn isUnboundFlagEnabled;                              // 8, never looked up
        NoArgsFn isUnboundDefaultOnFlagEnabled;                     // 9, never looked up
        IntFn isSilentAutoUpdateEnabled;                            // 10
        NoArgsFn isNewLaunchExpEnabled;                             // 11
        NoArgsFn isPerformanceInstrumentationEnabled;               // 12
        NoArgsFn isCorvaultAntiDllInjectionEnabled;                 // 13
        NoArgsFn isCorvaultHealthCheckerEnabled;                    // 14
        NoArgsFn isCorvaultEventsToTallyhallEnabled;                // 15
        PtrPtrIntFn getPluginsFeatureFlagStatus;                    // 16
        NoArgsFn isQuickDesktopLaunchEnabled;                       // 17
        IntFn isAutoUpdateVersionControlEnabled;                    // 18
        IntFn GetSelectedUpdaterChannelFromLD;                      // 19
        IntFn isSentryCrashReportingEnabled;                        // 20
        NoArgsFn isEdgeWebViewEnabledForSigilor;                    // 21
        NoArgsFn isPanorelPowerSavingEnabled;                       // 22
        NoArgsFn isNewLaunchExperienceForYQEnabled;                 // 23
        NoArgsFn isQuickDesktopLaunchForYQEnabled;                  // 24
        NoArgsFn isUnifiedAuthenticationEnabled;                    // 25
        NoArgsFn isAADSSOEnabled;                                   // 26
        NoArgsFn isDevicePostureEnabled;                            // 27
        NoArgsFn isSeamlessZtnaSsoEnabled;                          // 28
        NoArgsFn isQwmToMvlIpcEnabled;                              // 29
        NoArgsFn isQwmToMvlCloudStoreEnabled;                       // 30
        NoArgsFn isCommonPelmLibraryFlowEnabled;                    // 31
        NoArgsFn isAuthenticatedPELMSupportEnabled;                 // 32
        NoArgsFn isAuthenticatedPELMSupportForOnPremPostAuthEnabled; // 33
        IntFn isCorvaultClipboardContainerEnabled;                  // 34
        NoArgsFn isPickwellPerfImprovementEnabled;                  // 35
        NoArgsFn isBrowserModeForCloudEnabled;                      // 36
        NoArgsFn isOnPremFTUPerfImprovementEnabled;                 // 37
        NoArgsFn isQorLeaseFallbackEnabled;                         // 38
        NoArgsFn isLocalCorvaultEnabled;                            // 39
        NoArgsFn isChromiumTabStyleEnabled;                         // 40
        NoArgsFn useSWKFeatureFlags;                                // 41
        NoArgsFn isResumableDownloadEnabled;                        // 42
        NoArgsFn isMultiStorePELMSupportEnabled;                    // 43
        NoArgsFn isSingleStoreHybridPELMSupportEnabled;             // 44
        NoArgsFn isPelmHybridForBeEnabled;                          // 45
        NoArgsFn isBatchingFilesForBastelEnabled;                   // 46
        NoArgsFn isVisuallyReadyNotificationsEnabled;               // 47
        NoArgsFn IsLegacyPanorelEnabled;                            // 48
        NoArgsFn isSimplifyBeaconLogicEnabled;                      // 49
        NoArgsFn isNimbrelRestarterEnabled;                         // 50
        NoArgsFn isConnectionStrengthIndicatorEnabled;              // 51
        NoArgsFn isOfflineAvailabilityIndicatorEnabled;             // 52
        NoArgsFn isSentryForLaunchFailureEnabled;                   // 53
        NoArgsFn isSentryForAmEnabled;                              // 54
        NoArgsFn isScheduledAutoUpdateEnabled;                      // 55
        NoArgsFn isProbekitAsAdminEnabled;                          // 56
        IntFn isAutoUpdateV2Enabled;                                // 57
        NoArgsFn isDSAuthResiliencyEnabled;                         // 58
        NoArgsFn isGatewayDNSCachingEnabled;                        // 59
        NoArgsFn isActiveUserUpdateFeatureEnabled;                  // 60
        NoArgsFn isSentryForKernelCrashEnabled;                     // 61
        NoArgsFn isSentryForClientEnabled;                          // 62
        NoArgsFn isUdtRetryThreadEnabled;                           // 63
        NoArgsFn isAudioPLCEnabled;                                 // 64
        NoArgsFn isResetSSLContextOnLogonEnabled;                   // 65
        NoArgsFn isPrinterMonitoringForClientEnabled;               // 66
        NoArgsFn isInSessionReconnectEnabled;                       // 67
        NoArgsFn isPopSurveyEnabled;                                // 68
        IntPtrFn isKtrLogCollectionEnabled;                         // 69
        NoArgsFn isWebLogOffSupportEnabled;                         // 70
        NoArgsFn isUsbRestartDeviceV2Enabled;                       // 71
        NoArgsFn isNewEndPointSettingsUIEnabled;                    // 72
        NoArgsFn isNewInSessionSettingsUIEnabled;                   // 73
        NoArgsFn isNewSettingsUIEnabled;                            // 74
        NoArgsFn isQyxDirectIntelligentRoutingEnabled;              // 75
        NoArgsFn isTrelnavV2Enabled;                                // 76
        PtrIntPtrFn IsFeatureFlagEnabled;                           // 77
        PtrIntPtrFn GetFeatureFlagDword;                            // 78
        PtrPtrIntIntPtrFn GetFeatureFlagString;                     // 79
    };

    FeatureFlagNativeHelper() = default;
    void LoadHelperLibrary();

    // A plain handle by the class's fixed layout; released only by the
    // destructor, through Scoped::Module.
    HMODULE m_module = nullptr;
    Exports m_exports = {};
};
