// The launcher's viewer-decision events.
#pragma once

#include "Seam.h"
#include "TelemetryTypes.h"

#include <string>
#include <vector>

extern const char kPanorelEventName[]; // "Feature.AppExperience.Panorel"

// Hands one property list to the telemetry kit as an event; the outcome never
// reaches the caller.
void SendTelemetryEvent(const std::vector<Telemetry::Property>& properties, const std::string& eventName);

// Where the launcher sends its events, a process-wide seam (Seam.h):
// SendTelemetryEvent unless a test puts an observer in place.
using TelemetryEventSender = void (*)(const std::vector<Telemetry::Property>&, const std::string&);
struct TelemetryEventCalls
{
    TelemetryEventSender send;
};
const TelemetryEventCalls& PlatformTelemetryEventCalls();
Seam::Hook<TelemetryEventCalls>& TelemetryEventCallsHook();

// Hands the list to the sender in use.
void SendLauncherEvent(const std::vector<Telemetry::Property>& properties, const std::string& eventName);
