#include "TelemetryServiceConfiguration.h"

#include "FileSystemText.h"
#include "TelemetryServiceSettings.h"

#include <windows.h>

#include <cwchar>
#include <filesystem>
#include <system_error>

const char kTelemetryApplicationId[] = "Orvanta.NimbrelApp.Win.Prod";
const char kTelemetryPlatform[] = "Windows";
const char kTelemetryProductName[] = "Orvanta.NimbrelApp";
const char kDefaultTelemetryDeviceId[] = "00000000-0000-0000-0000-000000000000";
const char kDefaultProductVersion[] = "00.0.0";
const char kDiscoveryFileName[] = "zubDiscovery.txt";
const char kTelemetryEndpointPathStart[] = "/telemetry/";

// Load order: the TraceLogging provider registers first (priority 101); then
// this group, in declaration order: the key and value names, the record, and
// the initialiser that fills it; the library's other static objects follow at
// the default priority. Unload destroys them in reverse.
#define QZ_SERVICE_CONFIGURATION_ORDER __attribute__((init_priority(102)))

QZ_SERVICE_CONFIGURATION_ORDER const std::wstring kSparvelKeyPath = L"SOFTWARE\\WOW6432Node\\Orvanta\\Sparvel";
QZ_SERVICE_CONFIGURATION_ORDER const std::wstring kWaypostUninstallKeyPath =
    L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\OrvantaWaypostPackWeb";
QZ_SERVICE_CONFIGURATION_ORDER const std::wstring kDisplayVersionValueName = L"DisplayVersion";
QZ_SERVICE_CONFIGURATION_ORDER const std::wstring kDeviceGuidValueName = L"Guid";
QZ_SERVICE_CONFIGURATION_ORDER const std::wstring kDisableHeartbeatValueName = L"DisableHeartbeat";

namespace {

QZ_SERVICE_CONFIGURATION_ORDER Telemetry::ZUB::Configuration gConfiguration;

struct ConfigurationInitialiser
{
    ConfigurationInitialiser() noexcept { InitTelemetryServiceConfiguration(); }
};
QZ_SERVICE_CONFIGURATION_ORDER ConfigurationInitialiser gConfigurationInitialiser;

// A string value of HKEY_LOCAL_MACHINE, REG_SZ or REG_EXPAND_SZ taken as
// stored. Any failure (missing, wrong type, access denied) gives the fallback.
std::string ReadMachineString(const std::wstring& keyPath, const std::wstring& valueName, const char* fallback)
{
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    // A value that grows between the size query and the read is asked again.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        DWORD bytes = 0;
        LSTATUS status =
            RegGetValueW(HKEY_LOCAL_MACHINE, keyPath.c_str(), valueName.c_str(), flags, nullptr, nullptr, &bytes);
        if (status != ERROR_SUCCESS)
            return fallback;
        std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
        status = RegGetValueW(HKEY_LOCAL_MACHINE, keyPath.c_str(), valueName.c_str(), flags, nullptr, &text[0],
                              &bytes);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            return fallback;
        text.resize(wcsnlen(text.c_str(), text.size()));
        return ConfigValueToAnsi(text);
    }
    return fallback;
}

std::string DiscoveryFilePath()
{
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    if (error || folder.empty())
        return {};
    const std::filesystem::path file = folder / Telemetry::WidenFileSystemText(kDiscoveryFileName);
    return Telemetry::NarrowFileSystemText(file.native());
}

std::string EndpointUrl()
{
    return std::string("https://") + QZ_TELEMETRY_SERVICE_HOST + kTelemetryEndpointPathStart +
           kTelemetryApplicationId + "/";
}

// Each field on its own, so that one that cannot be built leaves the others.
template <typename Make>
void Fill(std::string& field, Make make) noexcept
{
    try
    {
        field = make();
    }
    catch (...)
    {
        field.clear();
    }
}

} // namespace

const Telemetry::ZUB::Configuration& TelemetryServiceConfiguration()
{
    return gConfiguration;
}

std::string ConfigValueToAnsi(const std::wstring& value)
{
    return Telemetry::NarrowText(CP_ACP, value);
}

extern "C" void InitTelemetryServiceConfiguration()
{
    Telemetry::ZUB::Configuration& c = gConfiguration;
    Fill(c.applicationId, [] { return std::string(kTelemetryApplicationId); });
    Fill(c.platform, [] { return std::string(kTelemetryPlatform); });
    Fill(c.deviceId, [] { return ReadMachineString(kSparvelKeyPath, kDeviceGuidValueName, kDefaultTelemetryDeviceId); });
    Fill(c.key, [] { return std::string(QZ_TELEMETRY_SERVICE_KEY); });
    Fill(c.discoveryFilePath, [] { return DiscoveryFilePath(); });
    Fill(c.endpointUrl, [] { return EndpointUrl(); });
    Fill(c.productName, [] { return std::string(kTelemetryProductName); });
    Fill(c.productVersion,
         [] { return ReadMachineString(kWaypostUninstallKeyPath, kDisplayVersionValueName, kDefaultProductVersion); });
}
