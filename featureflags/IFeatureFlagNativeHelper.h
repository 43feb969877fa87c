#pragma once

#include <cstdint>
#include <string>

// The client's feature queries. The slot order of the virtual functions is part of
// the contract with the other client modules that share this interface: append
// nothing in the middle, reorder nothing.
//
// Pointer arguments and 32-bit arguments mean something only to the client's
// feature-flag library; the bridge hands them on untouched.
class IFeatureFlagNativeHelper
{
public:
    virtual bool isFeatureEnabled(const std::wstring& name, void* context) = 0;                     // 0
    virtual bool isConnectionLeaseEnabled() = 0;                                                     // 1
    virtual std::wstring getFeatureFlagStringValue(const std::wstring& name, std::int32_t* status) = 0; // 2
    virtual std::int32_t getFeatureFlagDwordValue(const std::wstring& name, void* value,
                                                  std::int32_t fallback, void* status) = 0;         // 3
    virtual bool isKuaFileInMemoryEnabled() = 0;                                                     // 4
    virtual bool isConfigAccountFromPickwellEnabled() = 0;                                           // 5
    virtual std::int32_t GetUpdaterChannelingConfig(std::int32_t arg) = 0;                           // 6
    virtual bool isAnalyticsBufferingEnabled() = 0;                                                  // 7
    virtual bool isUnboundFlagEnabled() = 0;                                                         // 8
    virtual bool isUnboundDefaultOnFlagEnabled() = 0;                                                // 9
    virtual bool isSilentAutoUpdateEnabled(std::int32_t arg) = 0;                                    // 10
    virtual bool isNewLaunchExpEnabled() = 0;                                                        // 11
    virtual bool isPerformanceInstrumentationEnabled() = 0;                                          // 12
    virtual bool isCorvaultAntiDllInjectionEnabled() = 0;                                            // 13
    virtual bool isCorvaultHealthCheckerEnabled() = 0;                                               // 14
    virtual bool isCorvaultEventsToTallyhallEnabled() = 0;                                           // 15
    virtual std::int32_t getPluginsFeatureFlagStatus(void* first, void* second, std::int32_t arg) = 0; // 16
    virtual bool isQuickDesktopLaunchEnabled() = 0;                                                  // 17
    virtual std::int32_t isAutoUpdateVersionControlEnabled(std::int32_t arg) = 0;                    // 18
    virtual std::int32_t GetSelectedUpdaterChannelFromLD(std::int32_t arg) = 0;                      // 19
    virtual bool isEdgeWebViewEnabledForSigilor() = 0;                                               // 20
    virtual bool isSentryCrashReportingEnabled(std::int32_t arg) = 0;                                // 21
    virtual bool isPanorelPowerSavingEnabled() = 0;                                                  // 22
    virtual bool isNewLaunchExperienceForYQEnabled() = 0;                                            // 23
    virtual bool isQuickDesktopLaunchForYQEnabled() = 0;                                             // 24
    virtual bool isUnifiedAuthenticationEnabled() = 0;                                               // 25
    virtual bool isAADSSOEnabled() = 0;                                                              // 26
    virtual bool isDevicePostureEnabled() = 0;                                                       // 27
    virtual bool isSeamlessZtnaSsoEnabled() = 0;                                                     // 28
    virtual bool isQwmToMvlIpcEnabled() = 0;                                                         // 29
    virtual bool isQwmToMvlCloudStoreEnabled() = 0;                                                  // 30
    virtual bool isCommonPelmLibraryFlowEnabled() = 0;                                               // 31
    virtual bool isAuthenticatedPELMSupportEnabled() = 0;                                            // 32
    virtual bool isAuthenticatedPELMSupportForOnPremPostAuthEnabled() = 0;                           // 33
    virtual bool isCorvaultClipboardContainerEnabled(std::int32_t arg) = 0;                          // 34
    virtual bool isPickwellPerfImprovementEnabled() = 0;                                             // 35
    virtual bool isBrowserModeForCloudEnabled() = 0;                                                 // 36
    virtual bool isOnPremFTUPerfImprovementEnabled() = 0;                                            // 37
    virtual bool isQorLeaseFallbackEnabled() = 0;                                                    // 38
    virtual bool isLocalCorvaultEnabled() = 0;                                                       // 39
    virtual bool isChromiumTabStyleEnabled() = 0;                                                    // 40
    virtual std::int32_t useSWKFeatureFlags() = 0;                                                   // 41
    virtual bool isResumableDownloadEnabled() = 0;                                                   // 42
    virtual bool isMultiStorePELMSupportEnabled() = 0;                                               // 43
    virtual bool isSingleStoreHybridPELMSupportEnabled() = 0;                                        // 44
    virtual bool isPelmHybridForBeEnabled() = 0;                                                     // 45
    virtual bool isBatchingFilesForBastelEnabled() = 0;                                              // 46
    virtual bool isVisuallyReadyNotificationsEnabled() = 0;                                          // 47
    virtual bool IsLegacyPanorelEnabled() = 0;                                                       // 48
    virtual bool isSimplifyBeaconLogicEnabled() = 0;                                                 // 49
    virtual bool isNimbrelRestarterEnabled() = 0;                                                    // 50
    virtual bool isConnectionStrengthIndicatorEnabled() = 0;                                         // 51
    virtual bool isOfflineAvailabilityIndicatorEnabled() = 0;                                        // 52
    virtual bool isSentryForLaunchFailureEnabled() = 0;                                              // 53
    virtual bool isSentryForAmEnabled() = 0;                                                         // 54
    virtual bool isScheduledAutoUpdateEnabled() = 0;                                                 // 55
    virtual bool isProbekitAsAdminEnabled() = 0;                                                     // 56
    virtual bool isAutoUpdateV2Enabled(std::int32_t arg) = 0;                                        // 57
    virtual bool isDSAuthResiliencyEnabled() = 0;                                                    // 58
    virtual bool isGatewayDNSCachingEnabled() = 0;                                                   // 59
    virtual bool isActiveUserUpdateFeatureEnabled() = 0;                                             // 60
    virtual bool isSentryForKernelCrashEnabled() = 0;                                                // 61
    virtual bool isSentryForClientEnabled() = 0;                                                     // 62
    virtual bool isUdtRetryThreadEnabled() = 0;                                                      // 63
    virtual bool isAudioPLCEnabled() = 0;                                                            // 64
    virtual bool isResetSSLContextOnLogonEnabled() = 0;                                              // 65
    virtual bool isPrinterMonitoringForClientEnabled() = 0;                                          // 66
    virtual bool isInSessionReconnectEnabled() = 0;                                                  // 67
    virtual bool isPopSurveyEnabled() = 0;                                                           // 68
    virtual bool isWebLogOffSupportEnabled() = 0;                                                    // 69
    virtual bool isKtrLogCollectionEnabled(std::int32_t arg, void* context) = 0;                     // 70
    virtual bool isUsbRestartDeviceV2Enabled() = 0;                                                  // 71
    virtual bool isNewEndPointSettingsUIEnabled() = 0;                                               // 72
    virtual bool isNewInSessionSettingsUIEnabled() = 0;                                              // 73
    virtual bool isNewSettingsUIEnabled() = 0;                                                       // 74
    virtual bool isQyxDirectIntelligentRoutingEnabled() = 0;                                         // 75
    virtual bool isTrelnavV2Enabled() = 0;                                                           // 76
    virtual bool IsFeatureFlagEnabled(void* first, std::int32_t arg, void* second) = 0;              // 77
    virtual std::int32_t GetFeatureFlagDword(void* first, std::int32_t arg, void* second) = 0;       // 78
    virtual std::int32_t GetFeatureFlagString(void* first, void* second, std::int32_t arg1,
                                              std::int32_t arg2, void* third) = 0;                  // 79

protected:
    // Not virtual on purpose (the slot layout above is the whole vtable); objects are
    // never deleted through this interface.
    ~IFeatureFlagNativeHelper() = default;
};
