#include "TelemetryEvent.h"

#include "Context.h"
#include "DeviceUtilityFunctions.h"
#include "Logger.h"
#include "TelemetryServiceConfiguration.h"
#include "Trace.h"

#include <windows.h>

const char kPanorelEventName[] = "Feature.AppExperience.Panorel";
const char kPanorelContextName[] = "Orvanta.Panorel";

namespace {

constexpr int kDeviceIdChars = 260;
constexpr std::uint32_t kPanorelEventFlags = 1;
constexpr std::uint32_t kPanorelEventMode = 1;

std::shared_ptr<Telemetry::ZUB::Sink> MakeServiceSink(const Telemetry::ZUB::Configuration& configuration)
{
    return std::make_shared<Telemetry::ZUB::Sink>(configuration);
}

constexpr TelemetryEventCalls kPlatformCalls = {&SendTelemetryEvent, &MakeServiceSink};
Seam::Hook<TelemetryEventCalls> gCallsHook(kPlatformCalls);

std::shared_ptr<Telemetry::ZUB::Sink> MakeSink(const TelemetryEventCalls& calls,
                                               const Telemetry::ZUB::Configuration& configuration) noexcept
{
    if (calls.makeSink == nullptr) {
        return nullptr;
    }
    try {
        return calls.makeSink(configuration);
    } catch (...) {
        return nullptr;
    }
}

} // namespace

const TelemetryEventCalls& PlatformTelemetryEventCalls()
{
    return kPlatformCalls;
}

Seam::Hook<TelemetryEventCalls>& TelemetryEventCallsHook()
{
    return gCallsHook;
}

void SendLauncherEvent(const std::vector<Telemetry::Property>& properties, const std::string& eventName)
{
    gCallsHook.current().send(properties, eventName);
}

std::string CurrentDeviceIdUtf8()
{
    wchar_t deviceId[kDeviceIdChars] = {};
    {
        OrvantaUtility::DeviceUtilityFunctions device;
        device.GetDeviceId(deviceId, kDeviceIdChars);
    }
    deviceId[kDeviceIdChars - 1] = L'\0';
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, deviceId, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) {
        return {};
    }
    std::string text(static_cast<std::size_t>(bytes), '\0');
    const int written = WideCharToMultiByte(CP_UTF8, 0, deviceId, -1, &text[0], bytes, nullptr, nullptr);
    if (written <= 1) {
        return {};
    }
    text.resize(static_cast<std::size_t>(written) - 1);
    return text;
}

void SendTelemetryEvent(const std::vector<Telemetry::Property>& properties, const std::string& eventName)
{
    // Whatever happens here stays here: the decision has been made already.
    try {
        const TelemetryEventCalls& calls = gCallsHook.current();
        Telemetry::ZUB::Configuration configuration = TelemetryServiceConfiguration();
        configuration.deviceId = CurrentDeviceIdUtf8();

        const std::shared_ptr<Telemetry::ZUB::Sink> sink = MakeSink(calls, configuration);
        if (!sink) {
            TraceLaunch(KTF_ERROR, LaunchTrace::NoTelemetrySink);
            return;
        }
        const std::shared_ptr<Telemetry::Logger> logger = Telemetry::makeNullLogger();
        Telemetry::Context context(kPanorelContextName, sink, logger);

        Telemetry::Event event{std::string(), eventName, Telemetry::Payload{}, kPanorelEventFlags, {}};
        event.sinkMetadata[sink->name()] = Telemetry::ZUB::Metadata{kPanorelEventMode, kPanorelEventSampleRate};
        // Sent, sampled away or refused: the answer tells the caller nothing.
        context.send(event, properties);
    } catch (...) {
    }
}
