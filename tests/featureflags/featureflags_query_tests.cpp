// Every query of the bridge, through real DLLs in fresh child processes: the
// default without a library, and the export of its own name with one.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "FeatureFlagNativeHelper.h"
#include "SlotTable.h"

using namespace fftest;
using namespace qztest;

namespace
{
const std::set<std::string> kMissingFromPartial = {
    "isConnectionLeaseEnabled",      "isSentryCrashReportingEnabled",   "isWebLogOffSupportEnabled",
    "IsLegacyPanorelEnabled",        "isCorvaultHealthCheckerEnabled", "GetSelectedUpdaterChannelFromLD",
};

bool NeverLookedUp(const SlotRow& row)
{
    return row.args == nullptr;
}

void ExpectCleanRun(const ProbeRun& run)
{
    ASSERT_TRUE(run.started);
    EXPECT_FALSE(run.timedOut);
    EXPECT_FALSE(run.crashed) << std::hex << run.crashCode;
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.LinesStartingWith("DONE").size(), 1u);
}

class QueryTest : public ::testing::Test
{
protected:
    std::wstring Dll(const wchar_t* name) const { return BinDir() + L"\\" + name; }
    FlagwellRegistry registry;
};
} // namespace

TEST_F(QueryTest, WithoutLibraryEverySlotAnswersItsDefaultWithoutACall)
{
    const ProbeRun run = RunProbe(L"all");
    ExpectCleanRun(run);
    EXPECT_TRUE(run.LinesStartingWith("LOADED").empty());
    EXPECT_TRUE(run.LinesStartingWith("CALL").empty());

    const auto slots = ParseSlots(run);
    ASSERT_EQ(slots.size(), Slots().size());
    for (const auto& row : Slots())
    {
        SCOPED_TRACE(std::to_string(row.slot) + " " + row.name);
        const SlotOutcome& got = slots.at(row.slot);
        EXPECT_TRUE(got.answered);
        // Slot 2: empty text, and the caller's status left as it was.
        EXPECT_EQ(got.result, DefaultResult(row));
    }
}

TEST_F(QueryTest, FullLibraryEverySlotReachesItsOwnExportWithItsArguments)
{
    ASSERT_TRUE(registry.SetPath(HKEY_LOCAL_MACHINE, Dll(L"Flagwell.dll")));
    // Non-zero, not one: any non-zero answer is true. Each value query gets an
    // answer of its own, so results crossing between queries would show.
    EnvList env = {{L"FLAGWELL_ANSWER", L"2"},
                   {L"FLAGWELL_ANSWER_getFeatureFlagStringValue", L"-2147467259"},
                   {L"FLAGWELL_STRING", L"wert-\u00fc"}};
    for (const auto& row : Slots())
        if (row.kind == Kind::Value)
            env.emplace_back(L"FLAGWELL_ANSWER_" + std::wstring(row.name, row.name + std::strlen(row.name)),
                             std::to_wstring(row.slot == 79 ? -2147483647 - 1 : 1000 + row.slot));

    const ProbeRun run = RunProbe(L"all", env);
    ExpectCleanRun(run);
    EXPECT_EQ(run.LinesStartingWith("LOADED"), std::vector<std::string>{"LOADED Flagwell.dll"});
    EXPECT_TRUE(run.debug.empty());

    const auto slots = ParseSlots(run);
    ASSERT_EQ(slots.size(), Slots().size());
    for (const auto& row : Slots())
    {
        SCOPED_TRACE(std::to_string(row.slot) + " " + row.name);
        const SlotOutcome& got = slots.at(row.slot);
        if (NeverLookedUp(row))
        {
            // The library exports these two names too; the bridge must not bind them.
            EXPECT_TRUE(got.calls.empty());
            EXPECT_EQ(got.result, DefaultResult(row));
            continue;
        }
        EXPECT_EQ(got.calls, std::vector<std::string>{ExpectedCall(row, "Flagwell.dll")});
        switch (row.kind)
        {
        case Kind::Bool:
            EXPECT_EQ(got.result, "1");
            break;
        case Kind::Value:
            EXPECT_EQ(got.result, std::to_string(row.slot == 79 ? -2147483647 - 1 : 1000 + row.slot));
            break;
        case Kind::Text:
            // A failure status is stored, and the text comes back all the same.
            EXPECT_EQ(got.result, "status=-2147467259 len=6 text=wert-\xc3\xbc");
            break;
        }
    }

    // The probe's last call passes a null status: the export runs, nothing crashes.
    const auto calls = run.LinesStartingWith("CALL");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), ExpectedCall(Slots()[2], "Flagwell.dll"));
}

TEST_F(QueryTest, ZeroAnswersAreFalseAndUnchangedEvenWhereTheDefaultDiffers)
{
    ASSERT_TRUE(registry.SetPath(HKEY_LOCAL_MACHINE, Dll(L"Flagwell.dll")));
    const ProbeRun run = RunProbe(L"all", {{L"FLAGWELL_ANSWER", L"0"}, {L"FLAGWELL_STRING_FULL", L"1"}});
    ExpectCleanRun(run);

    std::string full;
    for (int i = 0; i < 260; ++i)
        full += static_cast<char>('a' + i % 26);

    const auto slots = ParseSlots(run);
    ASSERT_EQ(slots.size(), Slots().size());
    for (const auto& row : Slots())
    {
        SCOPED_TRACE(std::to_string(row.slot) + " " + row.name);
        const SlotOutcome& got = slots.at(row.slot);
        if (NeverLookedUp(row))
        {
            EXPECT_TRUE(got.calls.empty());
            EXPECT_EQ(got.result, DefaultResult(row));  // slot 9 stays true
            continue;
        }
        EXPECT_EQ(got.calls.size(), 1u);
        if (row.kind == Kind::Text)
            EXPECT_EQ(got.result, "status=0 len=260 text=" + full);  // no terminator in the buffer
        else
            EXPECT_EQ(got.result, "0");
    }
}

TEST_F(QueryTest, PartialLibraryMissingExportsAnswerDefaultsAndTheRestStillReachTheirOwn)
{
    ASSERT_TRUE(registry.SetPath(HKEY_LOCAL_MACHINE, Dll(L"FlagwellPartial.dll")));
    const ProbeRun run = RunProbe(L"all", {{L"FLAGWELL_ANSWER", L"7"}});
    ExpectCleanRun(run);
    EXPECT_EQ(run.LinesStartingWith("LOADED"), std::vector<std::string>{"LOADED FlagwellPartial.dll"});
    EXPECT_TRUE(run.debug.empty());  // a missing export is not reported

    const auto slots = ParseSlots(run);
    ASSERT_EQ(slots.size(), Slots().size());
    for (const auto& row : Slots())
    {
        SCOPED_TRACE(std::to_string(row.slot) + " " + row.name);
        const SlotOutcome& got = slots.at(row.slot);
        if (NeverLookedUp(row) || kMissingFromPartial.count(row.name))
        {
            EXPECT_TRUE(got.calls.empty());
            EXPECT_EQ(got.result, DefaultResult(row));
            continue;
        }
        // The swapped neighbours (slots 2/3, 20, 70) still reach their own names.
        EXPECT_EQ(got.calls, std::vector<std::string>{ExpectedCall(row, "FlagwellPartial.dll")});
        if (row.kind == Kind::Bool)
            EXPECT_EQ(got.result, "1");
        else if (row.kind == Kind::Value)
            EXPECT_EQ(got.result, "7");
        else
            EXPECT_EQ(got.result, "status=7 len=10 text=flag-value");
    }
}

namespace
{
// GCC's member-function pointer to a virtual function holds 1 + its byte offset
// in the vtable.
template <typename Member>
long VtableSlot(Member member)
{
    static_assert(sizeof(Member) == 2 * sizeof(void*), "Itanium member-function pointer");
    std::uintptr_t raw[2];
    std::memcpy(raw, &member, sizeof(raw));
    if ((raw[0] & 1) == 0)
        return -1;
    return static_cast<long>((raw[0] - 1) / sizeof(void*));
}
} // namespace

// Other client modules call through this interface by slot; the names in the
// table must sit exactly there.
TEST(FeatureFlagInterface, EveryQuerySitsInItsSlot)
{
#define FF_SLOT(name) {#name, VtableSlot(&IFeatureFlagNativeHelper::name)}
    const std::pair<std::string, long> slots[] = {
        FF_SLOT(isFeatureEnabled), FF_SLOT(isConnectionLeaseEnabled), FF_SLOT(getFeatureFlagStringValue),
        FF_SLOT(getFeatureFlagDwordValue), FF_SLOT(isKuaFileInMemoryEnabled),
        FF_SLOT(isConfigAccountFromPickwellEnabled), FF_SLOT(GetUpdaterChannelingConfig),
        FF_SLOT(isAnalyticsBufferingEnabled), FF_SLOT(isUnboundFlagEnabled), FF_SLOT(isUnboundDefaultOnFlagEnabled),
        FF_SLOT(isSilentAutoUpdateEnabled), FF_SLOT(isNewLaunchExpEnabled), FF_SLOT(isPerformanceInstrumentationEnabled),
        FF_SLOT(isCorvaultAntiDllInjectionEnabled), FF_SLOT(isCorvaultHealthCheckerEnabled),
        FF_SLOT(isCorvaultEventsToTallyhallEnabled), FF_SLOT(getPluginsFeatureFlagStatus),
        FF_SLOT(isQuickDesktopLaunchEnabled), FF_SLOT(isAutoUpdateVersionControlEnabled),
        FF_SLOT(GetSelectedUpdaterChannelFromLD), FF_SLOT(isEdgeWebViewEnabledForSigilor),
        FF_SLOT(isSentryCrashReportingEnabled), FF_SLOT(isPanorelPowerSavingEnabled),
        FF_SLOT(isNewLaunchExperienceForYQEnabled), FF_SLOT(isQuickDesktopLaunchForYQEnabled),
        FF_SLOT(isUnifiedAuthenticationEnabled), FF_SLOT(isAADSSOEnabled), FF_SLOT(isDevicePostureEnabled),
        FF_SLOT(isSeamlessZtnaSsoEnabled), FF_SLOT(isQwmToMvlIpcEnabled), FF_SLOT(isQwmToMvlCloudStoreEnabled),
        FF_SLOT(isCommonPelmLibraryFlowEnabled), FF_SLOT(isAuthenticatedPELMSupportEnabled),
        FF_SLOT(isAuthenticatedPELMSupportForOnPremPostAuthEnabled), FF_SLOT(isCorvaultClipboardContainerEnabled),
        FF_SLOT(isPickwellPerfImprovementEnabled), FF_SLOT(isBrowserModeForCloudEnabled),
        FF_SLOT(isOnPremFTUPerfImprovementEnabled), FF_SLOT(isQorLeaseFallbackEnabled),
        FF_SLOT(isLocalCorvaultEnabled), FF_SLOT(isChromiumTabStyleEnabled), FF_SLOT(useSWKFeatureFlags),
        FF_SLOT(isResumableDownloadEnabled), FF_SLOT(isMultiStorePELMSupportEnabled),
        FF_SLOT(isSingleStoreHybridPELMSupportEnabled), FF_SLOT(isPelmHybridForBeEnabled),
        FF_SLOT(isBatchingFilesForBastelEnabled), FF_SLOT(isVisuallyReadyNotificationsEnabled),
        FF_SLOT(IsLegacyPanorelEnabled), FF_SLOT(isSimplifyBeaconLogicEnabled), FF_SLOT(isNimbrelRestarterEnabled),
        FF_SLOT(isConnectionStrengthIndicatorEnabled), FF_SLOT(isOfflineAvailabilityIndicatorEnabled),
        FF_SLOT(isSentryForLaunchFailureEnabled), FF_SLOT(isSentryForAmEnabled), FF_SLOT(isScheduledAutoUpdateEnabled),
        FF_SLOT(isProbekitAsAdminEnabled), FF_SLOT(isAutoUpdateV2Enabled), FF_SLOT(isDSAuthResiliencyEnabled),
        FF_SLOT(isGatewayDNSCachingEnabled), FF_SLOT(isActiveUserUpdateFeatureEnabled),
        FF_SLOT(isSentryForKernelCrashEnabled), FF_SLOT(isSentryForClientEnabled), FF_SLOT(isUdtRetryThreadEnabled),
        FF_SLOT(isAudioPLCEnabled), FF_SLOT(isResetSSLContextOnLogonEnabled),
        FF_SLOT(isPrinterMonitoringForClientEnabled), FF_SLOT(isInSessionReconnectEnabled), FF_SLOT(isPopSurveyEnabled),
        FF_SLOT(isWebLogOffSupportEnabled), FF_SLOT(isKtrLogCollectionEnabled), FF_SLOT(isUsbRestartDeviceV2Enabled),
        FF_SLOT(isNewEndPointSettingsUIEnabled), FF_SLOT(isNewInSessionSettingsUIEnabled),
        FF_SLOT(isNewSettingsUIEnabled), FF_SLOT(isQyxDirectIntelligentRoutingEnabled), FF_SLOT(isTrelnavV2Enabled),
        FF_SLOT(IsFeatureFlagEnabled), FF_SLOT(GetFeatureFlagDword), FF_SLOT(GetFeatureFlagString),
    };
#undef FF_SLOT
    ASSERT_EQ(std::size(slots), Slots().size());
    for (const auto& row : Slots())
    {
        EXPECT_EQ(slots[row.slot].first, row.name);
        EXPECT_EQ(slots[row.slot].second, row.slot) << row.name;
    }
}
