// Stand-in for the client's feature-flag library. Every export writes one line
//   CALL <module file> <export>(<arguments>)
// to the process's standard output and answers a value the test steers through
// the environment:
//   FLAGWELL_ANSWER_<export>  answer of that export (decimal, may be negative)
//   FLAGWELL_ANSWER           answer of every other export (default 1)
//   FLAGWELL_STRING           text written by getFeatureFlagStringValue
//   FLAGWELL_STRING_FULL=1    fill that buffer to its full size, no terminator
//   FLAGWELL_ATTACH_DELAY_MS  sleep while being loaded (widens load races)
// On load it writes "LOADED <module file>".
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace
{
char g_module[MAX_PATH] = "?";

// Variables are read wide and kept as UTF-8, so test texts survive any code page.
std::string Env(const char* name)
{
    const std::wstring wideName(name, name + std::strlen(name));
    wchar_t value[512];
    const DWORD n = GetEnvironmentVariableW(wideName.c_str(), value, 512);
    if (n == 0 || n >= 512)
        return std::string();
    const int size = WideCharToMultiByte(CP_UTF8, 0, value, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    std::string utf8(size > 0 ? size : 0, '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, value, static_cast<int>(n), &utf8[0], size, nullptr, nullptr);
    return utf8;
}

void Emit(const std::string& line)
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE)
        return;
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::int32_t Answer(const char* exportName)
{
    std::string value = Env((std::string("FLAGWELL_ANSWER_") + exportName).c_str());
    if (value.empty())
        value = Env("FLAGWELL_ANSWER");
    if (value.empty())
        return 1;
    return static_cast<std::int32_t>(std::strtoll(value.c_str(), nullptr, 0));
}

class Args
{
public:
    Args& name(const wchar_t* text)
    {
        if (!text)
            return add("(null)");
        const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
        std::string utf8(n > 0 ? n - 1 : 0, '\0');
        if (n > 1)
            WideCharToMultiByte(CP_UTF8, 0, text, -1, &utf8[0], n, nullptr, nullptr);
        return add("\"" + utf8 + "\"");
    }
    Args& ptr(const void* p)
    {
        char text[32];
        std::snprintf(text, sizeof(text), "0x%016llx",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
        return add(text);
    }
    Args& i32(std::int32_t v) { return add(std::to_string(v)); }
    Args& raw(const std::string& text) { return add(text); }
    const std::string& text() const { return m_text; }

private:
    Args& add(const std::string& item)
    {
        if (!m_text.empty())
            m_text += ",";
        m_text += item;
        return *this;
    }
    std::string m_text;
};

std::int32_t Called(const char* exportName, const Args& args)
{
    Emit(std::string("CALL ") + g_module + " " + exportName + "(" + args.text() + ")");
    return Answer(exportName);
}
} // namespace

#define FW_NO_ARGS(fn) \
    extern "C" std::int32_t fn() { return Called(#fn, Args()); }
#define FW_INT(fn) \
    extern "C" std::int32_t fn(std::int32_t a) { return Called(#fn, Args().i32(a)); }
#define FW_NAME_PTR(fn) \
    extern "C" std::int32_t fn(const wchar_t* n, void* a) { return Called(#fn, Args().name(n).ptr(a)); }
#define FW_NAME_PTR_INT_PTR(fn)                                                 \
    extern "C" std::int32_t fn(const wchar_t* n, void* a, std::int32_t b, void* c) \
    {                                                                           \
        return Called(#fn, Args().name(n).ptr(a).i32(b).ptr(c));                \
    }
#define FW_PTR_PTR_INT(fn) \
    extern "C" std::int32_t fn(void* a, void* b, std::int32_t c) { return Called(#fn, Args().ptr(a).ptr(b).i32(c)); }
#define FW_INT_PTR(fn) \
    extern "C" std::int32_t fn(std::int32_t a, void* b) { return Called(#fn, Args().i32(a).ptr(b)); }
#define FW_PTR_INT_PTR(fn) \
    extern "C" std::int32_t fn(void* a, std::int32_t b, void* c) { return Called(#fn, Args().ptr(a).i32(b).ptr(c)); }
#define FW_PTR_PTR_INT_INT_PTR(fn)                                                   \
    extern "C" std::int32_t fn(void* a, void* b, std::int32_t c, std::int32_t d, void* e) \
    {                                                                                \
        return Called(#fn, Args().ptr(a).ptr(b).i32(c).i32(d).ptr(e));              \
    }

// Reports whether the caller handed over a cleared buffer, then fills it.
extern "C" std::int32_t getFeatureFlagStringValue(const wchar_t* n, wchar_t* buffer, std::int32_t size)
{
    std::string state = "(null)";
    if (buffer && size > 0)
    {
        state = "buf[zeroed]";
        for (std::int32_t i = 0; i < size; ++i)
            if (buffer[i] != L'\0')
                state = "buf[dirty]";
    }
    const std::int32_t rc = Called("getFeatureFlagStringValue", Args().name(n).raw(state).i32(size));
    if (!buffer || size <= 0)
        return rc;
    if (Env("FLAGWELL_STRING_FULL") == "1")
    {
        for (std::int32_t i = 0; i < size; ++i)
            buffer[i] = static_cast<wchar_t>(L'a' + i % 26);
        return rc;
    }
    std::string text = Env("FLAGWELL_STRING");
    if (text.empty())
        text = "flag-value";
    std::wstring wide(text.size() + 1, L'\0');
    const int n2 = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
    wide.resize(n2 > 0 ? n2 - 1 : 0);
    const std::size_t count = wide.size() < static_cast<std::size_t>(size) ? wide.size() : size - 1;
    std::wmemcpy(buffer, wide.data(), count);
    buffer[count] = L'\0';
    return rc;
}

FW_NAME_PTR(isFeatureEnabled)
FW_NAME_PTR_INT_PTR(getFeatureFlagDwordValue)
FW_NO_ARGS(isConnectionLeaseEnabled)
FW_NO_ARGS(isKuaFileInMemoryEnabled)
FW_NO_ARGS(isConfigAccountFromPickwellEnabled)
FW_INT(GetUpdaterChannelingConfig)
FW_NO_ARGS(isAnalyticsBufferingEnabled)
FW_NO_ARGS(isUnboundFlagEnabled)
FW_NO_ARGS(isUnboundDefaultOnFlagEnabled)
FW_INT(isSilentAutoUpdateEnabled)
FW_NO_ARGS(isNewLaunchExpEnabled)
FW_NO_ARGS(isPerformanceInstrumentationEnabled)
FW_NO_ARGS(isCorvaultAntiDllInjectionEnabled)
FW_NO_ARGS(isCorvaultHealthCheckerEnabled)
FW_NO_ARGS(isCorvaultEventsToTallyhallEnabled)
FW_PTR_PTR_INT(getPluginsFeatureFlagStatus)
FW_NO_ARGS(isQuickDesktopLaunchEnabled)
FW_INT(isAutoUpdateVersionControlEnabled)
FW_INT(GetSelectedUpdaterChannelFromLD)
FW_INT(isSentryCrashReportingEnabled)
FW_NO_ARGS(isEdgeWebViewEnabledForSigilor)
FW_NO_ARGS(isPanorelPowerSavingEnabled)
FW_NO_ARGS(isNewLaunchExperienceForYQEnabled)
FW_NO_ARGS(isQuickDesktopLaunchForYQEnabled)
FW_NO_ARGS(isUnifiedAuthenticationEnabled)
FW_NO_ARGS(isAADSSOEnabled)
FW_NO_ARGS(isDevicePostureEnabled)
FW_NO_ARGS(isSeamlessZtnaSsoEnabled)
FW_NO_ARGS(isQwmToMvlIpcEnabled)
FW_NO_ARGS(isQwmToMvlCloudStoreEnabled)
FW_NO_ARGS(isCommonPelmLibraryFlowEnabled)
FW_NO_ARGS(isAuthenticatedPELMSupportEnabled)
FW_NO_ARGS(isAuthenticatedPELMSupportForOnPremPostAuthEnabled)
FW_INT(isCorvaultClipboardContainerEnabled)
FW_NO_ARGS(isPickwellPerfImprovementEnabled)
FW_NO_ARGS(isBrowserModeForCloudEnabled)
FW_NO_ARGS(isOnPremFTUPerfImprovementEnabled)
FW_NO_ARGS(isQorLeaseFallbackEnabled)
FW_NO_ARGS(isLocalCorvaultEnabled)
FW_NO_ARGS(isChromiumTabStyleEnabled)
FW_NO_ARGS(useSWKFeatureFlags)
FW_NO_ARGS(isResumableDownloadEnabled)
FW_NO_ARGS(isMultiStorePELMSupportEnabled)
FW_NO_ARGS(isSingleStoreHybridPELMSupportEnabled)
FW_NO_ARGS(isPelmHybridForBeEnabled)
FW_NO_ARGS(isBatchingFilesForBastelEnabled)
FW_NO_ARGS(isVisuallyReadyNotificationsEnabled)
FW_NO_ARGS(IsLegacyPanorelEnabled)
FW_NO_ARGS(isSimplifyBeaconLogicEnabled)
FW_NO_ARGS(isNimbrelRestarterEnabled)
FW_NO_ARGS(isConnectionStrengthIndicatorEnabled)
FW_NO_ARGS(isOfflineAvailabilityIndicatorEnabled)
FW_NO_ARGS(isSentryForLaunchFailureEnabled)
FW_NO_ARGS(isSentryForAmEnabled)
FW_NO_ARGS(isScheduledAutoUpdateEnabled)
FW_NO_ARGS(isProbekitAsAdminEnabled)
FW_INT(isAutoUpdateV2Enabled)
FW_NO_ARGS(isDSAuthResiliencyEnabled)
FW_NO_ARGS(isGatewayDNSCachingEnabled)
FW_NO_ARGS(isActiveUserUpdateFeatureEnabled)
FW_NO_ARGS(isSentryForKernelCrashEnabled)
FW_NO_ARGS(isSentryForClientEnabled)
FW_NO_ARGS(isUdtRetryThreadEnabled)
FW_NO_ARGS(isAudioPLCEnabled)
FW_NO_ARGS(isResetSSLContextOnLogonEnabled)
FW_NO_ARGS(isPrinterMonitoringForClientEnabled)
FW_NO_ARGS(isInSessionReconnectEnabled)
FW_NO_ARGS(isPopSurveyEnabled)
FW_INT_PTR(isKtrLogCollectionEnabled)
FW_NO_ARGS(isWebLogOffSupportEnabled)
FW_NO_ARGS(isUsbRestartDeviceV2Enabled)
FW_NO_ARGS(isNewEndPointSettingsUIEnabled)
FW_NO_ARGS(isNewInSessionSettingsUIEnabled)
FW_NO_ARGS(isNewSettingsUIEnabled)
FW_NO_ARGS(isQyxDirectIntelligentRoutingEnabled)
FW_NO_ARGS(isTrelnavV2Enabled)
FW_PTR_INT_PTR(IsFeatureFlagEnabled)
FW_PTR_INT_PTR(GetFeatureFlagDword)
FW_PTR_PTR_INT_INT_PTR(GetFeatureFlagString)

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        DisableThreadLibraryCalls(instance);
        char path[MAX_PATH] = {};
        if (GetModuleFileNameA(instance, path, MAX_PATH) > 0)
        {
            const char* base = std::strrchr(path, '\\');
            std::snprintf(g_module, sizeof(g_module), "%s", base ? base + 1 : path);
        }
        Emit(std::string("LOADED ") + g_module);
        const std::string delay = Env("FLAGWELL_ATTACH_DELAY_MS");
        if (!delay.empty())
            Sleep(static_cast<DWORD>(std::strtoul(delay.c_str(), nullptr, 10)));
    }
    return TRUE;
}
