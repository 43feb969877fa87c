#include "TelemetryEvent.h"

const char kPanorelEventName[] = "Feature.AppExperience.Panorel";

namespace {
constexpr TelemetryEventCalls kPlatformCalls = {&SendTelemetryEvent};
Seam::Hook<TelemetryEventCalls> gCallsHook(kPlatformCalls);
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

// The telemetry-service sink is not part of this build yet: events stop here.
void SendTelemetryEvent(const std::vector<Telemetry::Property>&, const std::string&) {}
