// Child program of the feature-flag tests. The bridge keeps its first load for
// the life of the process, so every loading scenario runs in a fresh probe.
//   featureflags_probe all                  every query once, in slot order
//   featureflags_probe legacy               only IsLegacyPanorelEnabled
//   featureflags_probe threads N            N concurrent first GetInstance calls; ALONGSIDE tells
//                                           how many began while the first was under way
//   featureflags_probe twice SRC DST        GetInstance, copy SRC to DST, GetInstance
//   featureflags_probe logerror CODE        LogError of a fixed text with CODE as last error
// Output lines go to standard output unbuffered, so they interleave in order with
// the stand-in library's own CALL lines.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FeatureFlagNativeHelper.h"
#include "ProbeProtocol.h"
#include "TestSupport.h"

using ffprobe::Int;
using ffprobe::Name;
using ffprobe::Ptr;
using qztest::Utf8;

namespace
{
void Emit(const std::string& line)
{
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string B(bool value)
{
    return value ? "1" : "0";
}

std::string V(std::int32_t value)
{
    return std::to_string(value);
}

std::string AskSlot(IFeatureFlagNativeHelper* h, int slot)
{
    switch (slot)
    {
    case 2:
    {
        std::int32_t status = ffprobe::kStatusSentinel;
        const std::wstring text = h->getFeatureFlagStringValue(Name(2), &status);
        return "status=" + std::to_string(status) + " len=" + std::to_string(text.size()) + " text=" + Utf8(text);
    }
    case 0:
        return B(h->isFeatureEnabled(Name(0), Ptr(0, 1)));
    case 1:
        return B(h->isConnectionLeaseEnabled());
    case 3:
        return V(h->getFeatureFlagDwordValue(Name(3), Ptr(3, 1), Int(3, 2), Ptr(3, 3)));
    case 4:
        return B(h->isKuaFileInMemoryEnabled());
    case 5:
        return B(h->isConfigAccountFromPickwellEnabled());
    case 6:
        return V(h->GetUpdaterChannelingConfig(Int(6, 0)));
    case 7:
        return B(h->isAnalyticsBufferingEnabled());
    case 8:
        return B(h->isUnboundFlagEnabled());
    case 9:
        return B(h->isUnboundDefaultOnFlagEnabled());
    case 10:
        return B(h->isSilentAutoUpdateEnabled(Int(10, 0)));
    case 11:
        return B(h->isNewLaunchExpEnabled());
    case 12:
        return B(h->isPerformanceInstrumentationEnabled());
    case 13:
        return B(h->isCorvaultAntiDllInjectionEnabled());
    case 14:
        return B(h->isCorvaultHealthCheckerEnabled());
    case 15:
        return B(h->isCorvaultEventsToTallyhallEnabled());
    case 16:
        return V(h->getPluginsFeatureFlagStatus(Ptr(16, 0), Ptr(16, 1), Int(16, 2)));
    case 17:
        return B(h->isQuickDesktopLaunchEnabled());
    case 18:
        return V(h->isAutoUpdateVersionControlEnabled(Int(18, 0)));
    case 19:
        return V(h->GetSelectedUpdaterChannelFromLD(Int(19, 0)));
    case 20:
        return B(h->isEdgeWebViewEnabledForSigilor());
    case 21:
        return B(h->isSentryCrashReportingEnabled(Int(21, 0)));
    case 22:
        return B(h->isPanorelPowerSavingEnabled());
    case 23:
        return B(h->isNewLaunchExperienceForYQEnabled());
    case 24:
        return B(h->isQuickDesktopLaunchForYQEnabled());
    case 25:
        return B(h->isUnifiedAuthenticationEnabled());
    case 26:
        return B(h->isAADSSOEnabled());
    case 27:
        return B(h->isDevicePostureEnabled());
    case 28:
        return B(h->isSeamlessZtnaSsoEnabled());
    case 29:
        return B(h->isQwmToMvlIpcEnabled());
    case 30:
        return B(h->isQwmToMvlCloudStoreEnabled());
    case 31:
        return B(h->isCommonPelmLibraryFlowEnabled());
    case 32:
        return B(h->isAuthenticatedPELMSupportEnabled());
    case 33:
        return B(h->isAuthenticatedPELMSupportForOnPremPostAuthEnabled());
    case 34:
        return B(h->isCorvaultClipboardContainerEnabled(Int(34, 0)));
    case 35:
        return B(h->isPickwellPerfImprovementEnabled());
    case 36:
        return B(h->isBrowserModeForCloudEnabled());
    case 37:
        return B(h->isOnPremFTUPerfImprovementEnabled());
    case 38:
        return B(h->isQorLeaseFallbackEnabled());
    case 39:
        return B(h->isLocalCorvaultEnabled());
    case 40:
        return B(h->isChromiumTabStyleEnabled());
    case 41:
        return V(h->useSWKFeatureFlags());
    case 42:
        return B(h->isResumableDownloadEnabled());
    case 43:
        return B(h->isMultiStorePELMSupportEnabled());
    case 44:
        return B(h->isSingleStoreHybridPELMSupportEnabled());
    case 45:
        return B(h->isPelmHybridForBeEnabled());
    case 46:
        return B(h->isBatchingFilesForBastelEnabled());
    case 47:
        return B(h->isVisuallyReadyNotificationsEnabled());
    case 48:
        return B(h->IsLegacyPanorelEnabled());
    case 49:
        return B(h->isSimplifyBeaconLogicEnabled());
    case 50:
        return B(h->isNimbrelRestarterEnabled());
    case 51:
        return B(h->isConnectionStrengthIndicatorEnabled());
    case 52:
        return B(h->isOfflineAvailabilityIndicatorEnabled());
    case 53:
        return B(h->isSentryForLaunchFailureEnabled());
    case 54:
        return B(h->isSentryForAmEnabled());
    case 55:
        return B(h->isScheduledAutoUpdateEnabled());
    case 56:
        return B(h->isProbekitAsAdminEnabled());
    case 57:
        return B(h->isAutoUpdateV2Enabled(Int(57, 0)));
    case 58:
        return B(h->isDSAuthResiliencyEnabled());
    case 59:
        return B(h->isGatewayDNSCachingEnabled());
    case 60:
        return B(h->isActiveUserUpdateFeatureEnabled());
    case 61:
        return B(h->isSentryForKernelCrashEnabled());
    case 62:
        return B(h->isSentryForClientEnabled());
    case 63:
        return B(h->isUdtRetryThreadEnabled());
    case 64:
        return B(h->isAudioPLCEnabled());
    case 65:
        return B(h->isResetSSLContextOnLogonEnabled());
    case 66:
        return B(h->isPrinterMonitoringForClientEnabled());
    case 67:
        return B(h->isInSessionReconnectEnabled());
    case 68:
        return B(h->isPopSurveyEnabled());
    case 69:
        return B(h->isWebLogOffSupportEnabled());
    case 70:
        return B(h->isKtrLogCollectionEnabled(Int(70, 0), Ptr(70, 1)));
    case 71:
        return B(h->isUsbRestartDeviceV2Enabled());
    case 72:
        return B(h->isNewEndPointSettingsUIEnabled());
    case 73:
        return B(h->isNewInSessionSettingsUIEnabled());
    case 74:
        return B(h->isNewSettingsUIEnabled());
    case 75:
        return B(h->isQyxDirectIntelligentRoutingEnabled());
    case 76:
        return B(h->isTrelnavV2Enabled());
    case 77:
        return B(h->IsFeatureFlagEnabled(Ptr(77, 0), Int(77, 1), Ptr(77, 2)));
    case 78:
        return V(h->GetFeatureFlagDword(Ptr(78, 0), Int(78, 1), Ptr(78, 2)));
    case 79:
        return V(h->GetFeatureFlagString(Ptr(79, 0), Ptr(79, 1), Int(79, 2), Int(79, 3), Ptr(79, 4)));
    default:
        return "?";
    }
}

int RunAll()
{
    IFeatureFlagNativeHelper* h = FeatureFlagNativeHelper::GetInstance();
    for (int slot = 0; slot < ffprobe::kSlotCount; ++slot)
    {
        Emit("SLOT " + std::to_string(slot));
        Emit("RESULT " + std::to_string(slot) + " " + AskSlot(h, slot));
    }
    // A null status must not be written through.
    h->getFeatureFlagStringValue(Name(2), nullptr);
    Emit("DONE");
    return 0;
}

int RunLegacy()
{
    Emit("LEGACY " + B(FeatureFlagNativeHelper::GetInstance()->IsLegacyPanorelEnabled()));
    return 0;
}

int RunThreads(int count)
{
    std::mutex mutex;
    std::condition_variable start;
    bool go = false;
    std::vector<FeatureFlagNativeHelper*> seen(count, nullptr);
    std::vector<int> answers(count, -1);
    // How many other threads had begun their first call when the first one
    // came back: those arrived while the bridge was being made.
    std::atomic<int> calling{0};
    std::atomic<int> alongside{-1};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i)
    {
        threads.emplace_back([&, i] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                start.wait(lock, [&] { return go; });
            }
            ++calling;
            seen[i] = FeatureFlagNativeHelper::GetInstance();
            int none = -1;
            alongside.compare_exchange_strong(none, calling.load() - 1);
            answers[i] = seen[i]->IsLegacyPanorelEnabled() ? 1 : 0;
        });
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    start.notify_all();
    for (auto& t : threads)
        t.join();
    bool same = true;
    for (int i = 0; i < count; ++i)
    {
        char pointer[32];
        std::snprintf(pointer, sizeof(pointer), "%p", static_cast<void*>(seen[i]));
        Emit("THREAD " + std::to_string(i) + " " + pointer + " " + std::to_string(answers[i]));
        same = same && seen[i] != nullptr && seen[i] == seen[0];
    }
    Emit(std::string("SAME ") + (same ? "1" : "0"));
    Emit("ALONGSIDE " + std::to_string(alongside.load()));
    return 0;
}

int RunTwice(const wchar_t* source, const wchar_t* target)
{
    FeatureFlagNativeHelper* first = FeatureFlagNativeHelper::GetInstance();
    const bool firstAnswer = first->IsLegacyPanorelEnabled();
    const bool copied = CopyFileW(source, target, FALSE) != FALSE;
    FeatureFlagNativeHelper* second = FeatureFlagNativeHelper::GetInstance();
    const bool secondAnswer = second->IsLegacyPanorelEnabled();
    Emit("TWICE copied=" + B(copied) + " same=" + B(first == second) + " first=" + B(firstAnswer) +
         " second=" + B(secondAnswer));
    return 0;
}

int RunLogError(DWORD code)
{
    SetLastError(code);
    FeatureFlagNativeHelper::LogError(L"probe message..");
    return 0;
}
} // namespace

int wmain(int argc, wchar_t** argv)
{
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"all")
        return RunAll();
    if (mode == L"legacy")
        return RunLegacy();
    if (mode == L"threads" && argc > 2)
        return RunThreads(std::max(1, _wtoi(argv[2])));
    if (mode == L"twice" && argc > 3)
        return RunTwice(argv[2], argv[3]);
    if (mode == L"logerror" && argc > 2)
        return RunLogError(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 0)));
    Emit("usage: featureflags_probe all|legacy|threads N|twice SRC DST|logerror CODE");
    return 2;
}
