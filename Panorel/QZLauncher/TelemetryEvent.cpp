#include "TelemetryEvent.h"

const char kPanorelEventName[] = "Feature.AppExperience.Panorel";

namespace {
TelemetryEventSender gSender = &SendTelemetryEvent;
}

TelemetryEventSender SetTelemetryEventSender(TelemetryEventSender sender)
{
    TelemetryEventSender previous = gSender;
    gSender = sender ? sender : &SendTelemetryEvent;
    return previous;
}

void SendLauncherEvent(const std::vector<Telemetry::Property>& properties, const std::string& eventName)
{
    gSender(properties, eventName);
}

// The telemetry-service sink is not part of this build yet: events stop here.
void SendTelemetryEvent(const std::vector<Telemetry::Property>&, const std::string&) {}
