#pragma once

// The 80 queries as the client's feature-flag contract states them: slot, name
// (which is also the export's name), the arguments handed to the export, the
// kind of result and the answer without the export.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "FlagTestSupport.h"

namespace fftest
{
enum class Kind
{
    Bool,
    Value,
    Text
};

struct SlotRow
{
    int slot;
    const char* name;
    const char* args;  // "name", "ptr", "int", "buf", "260"; nullptr: never looked up
    Kind kind;
    std::int32_t fallback;  // bool as 0/1
};

inline const std::vector<SlotRow>& Slots()
{
    static const std::vector<SlotRow> rows = {
        {0, "isFeatureEnabled", "name,ptr", Kind::Bool, 0},
        {1, "isConnectionLeaseEnabled", "", Kind::Bool, 0},
        {2, "getFeatureFlagStringValue", "name,buf,260", Kind::Text, 0},
        {3, "getFeatureFlagDwordValue", "name,ptr,int,ptr", Kind::Value, 0},
        {4, "isKuaFileInMemoryEnabled", "", Kind::Bool, 0},
        {5, "isConfigAccountFromPickwellEnabled", "", Kind::Bool, 0},
        {6, "GetUpdaterChannelingConfig", "int", Kind::Value, 0},
        {7, "isAnalyticsBufferingEnabled", "", Kind::Bool, 0},
        {8, "isUnboundFlagEnabled", nullptr, Kind::Bool, 0},
        {9, "isUnboundDefaultOnFlagEnabled", nullptr, Kind::Bool, 1},
        {10, "isSilentAutoUpdateEnabled", "int", Kind::Bool, 0},
        {11, "isNewLaunchExpEnabled", "", Kind::Bool, 0},
        {12, "isPerformanceInstrumentationEnabled", "", Kind::Bool, 0},
        {13, "isCorvaultAntiDllInjectionEnabled", "", Kind::Bool, 0},
        {14, "isCorvaultHealthCheckerEnabled", "", Kind::Bool, 1},
        {15, "isCorvaultEventsToTallyhallEnabled", "", Kind::Bool, 1},
        {16, "getPluginsFeatureFlagStatus", "ptr,ptr,int", Kind::Value, 0},
        {17, "isQuickDesktopLaunchEnabled", "", Kind::Bool, 0},
        {18, "isAutoUpdateVersionControlEnabled", "int", Kind::Value, 0},
        {19, "GetSelectedUpdaterChannelFromLD", "int", Kind::Value, 1},
        {20, "isEdgeWebViewEnabledForSigilor", "", Kind::Bool, 0},
        {21, "isSentryCrashReportingEnabled", "int", Kind::Bool, 0},
        {22, "isPanorelPowerSavingEnabled", "", Kind::Bool, 0},
        {23, "isNewLaunchExperienceForYQEnabled", "", Kind::Bool, 0},
        {24, "isQuickDesktopLaunchForYQEnabled", "", Kind::Bool, 0},
        {25, "isUnifiedAuthenticationEnabled", "", Kind::Bool, 0},
        {26, "isAADSSOEnabled", "", Kind::Bool, 0},
        {27, "isDevicePostureEnabled", "", Kind::Bool, 0},
        {28, "isSeamlessZtnaSsoEnabled", "", Kind::Bool, 1},
        {29, "isQwmToMvlIpcEnabled", "", Kind::Bool, 0},
        {30, "isQwmToMvlCloudStoreEnabled", "", Kind::Bool, 0},
        {31, "isCommonPelmLibraryFlowEnabled", "", Kind::Bool, 0},
        {32, "isAuthenticatedPELMSupportEnabled", "", Kind::Bool, 0},
        {33, "isAuthenticatedPELMSupportForOnPremPostAuthEnabled", "", Kind::Bool, 0},
        {34, "isCorvaultClipboardContainerEnabled", "int", Kind::Bool, 0},
        {35, "isPickwellPerfImprovementEnabled", "", Kind::Bool, 0},
        {36, "isBrowserModeForCloudEnabled", "", Kind::Bool, 0},
        {37, "isOnPremFTUPerfImprovementEnabled", "", Kind::Bool, 0},
        {38, "isQorLeaseFallbackEnabled", "", Kind::Bool, 0},
        {39, "isLocalCorvaultEnabled", "", Kind::Bool, 0},
        {40, "isChromiumTabStyleEnabled", "", Kind::Bool, 0},
        {41, "useSWKFeatureFlags", "", Kind::Value, 0},
        {42, "isResumableDownloadEnabled", "", Kind::Bool, 1},
        {43, "isMultiStorePELMSupportEnabled", "", Kind::Bool, 0},
        {44, "isSingleStoreHybridPELMSupportEnabled", "", Kind::Bool, 0},
        {45, "isPelmHybridForBeEnabled", "", Kind::Bool, 0},
        {46, "isBatchingFilesForBastelEnabled", "", Kind::Bool, 0},
        {47, "isVisuallyReadyNotificationsEnabled", "", Kind::Bool, 0},
        {48, "IsLegacyPanorelEnabled", "", Kind::Bool, 0},
        {49, "isSimplifyBeaconLogicEnabled", "", Kind::Bool, 0},
        {50, "isNimbrelRestarterEnabled", "", Kind::Bool, 1},
        {51, "isConnectionStrengthIndicatorEnabled", "", Kind::Bool, 1},
        {52, "isOfflineAvailabilityIndicatorEnabled", "", Kind::Bool, 1},
        {53, "isSentryForLaunchFailureEnabled", "", Kind::Bool, 1},
        {54, "isSentryForAmEnabled", "", Kind::Bool, 0},
        {55, "isScheduledAutoUpdateEnabled", "", Kind::Bool, 0},
        {56, "isProbekitAsAdminEnabled", "", Kind::Bool, 0},
        {57, "isAutoUpdateV2Enabled", "int", Kind::Bool, 0},
        {58, "isDSAuthResiliencyEnabled", "", Kind::Bool, 0},
        {59, "isGatewayDNSCachingEnabled", "", Kind::Bool, 1},
        {60, "isActiveUserUpdateFeatureEnabled", "", Kind::Bool, 1},
        {61, "isSentryForKernelCrashEnabled", "", Kind::Bool, 1},
        {62, "isSentryForClientEnabled", "", Kind::Bool, 1},
        {63, "isUdtRetryThreadEnabled", "", Kind::Bool, 1},
        {64, "isAudioPLCEnabled", "", Kind::Bool, 1},
        {65, "isResetSSLContextOnLogonEnabled", "", Kind::Bool, 0},
        {66, "isPrinterMonitoringForClientEnabled", "", Kind::Bool, 1},
        {67, "isInSessionReconnectEnabled", "", Kind::Bool, 1},
        {68, "isPopSurveyEnabled", "", Kind::Bool, 0},
        {69, "isWebLogOffSupportEnabled", "", Kind::Bool, 0},
        {70, "isKtrLogCollectionEnabled", "int,ptr", Kind::Bool, 0},
        {71, "isUsbRestartDeviceV2Enabled", "", Kind::Bool, 0},
        {72, "isNewEndPointSettingsUIEnabled", "", Kind::Bool, 0},
        {73, "isNewInSessionSettingsUIEnabled", "", Kind::Bool, 0},
        {74, "isNewSettingsUIEnabled", "", Kind::Bool, 0},
        {75, "isQyxDirectIntelligentRoutingEnabled", "", Kind::Bool, 0},
        {76, "isTrelnavV2Enabled", "", Kind::Bool, 0},
        {77, "IsFeatureFlagEnabled", "ptr,int,ptr", Kind::Bool, 0},
        {78, "GetFeatureFlagDword", "ptr,int,ptr", Kind::Value, 0},
        {79, "GetFeatureFlagString", "ptr,ptr,int,int,ptr", Kind::Value, 1},
    };
    return rows;
}

// The result line the probe prints when the query answers without its export.
std::string DefaultResult(const SlotRow& row);

// The line the stand-in prints when the probe's call of this slot reaches it.
std::string ExpectedCall(const SlotRow& row, const std::string& module);

struct SlotOutcome
{
    std::vector<std::string> calls;
    std::string result;
    bool answered = false;
};

// Splits the output of "featureflags_probe all" by slot.
std::map<int, SlotOutcome> ParseSlots(const ProbeRun& run);
} // namespace fftest
