// The launcher's viewer-decision events.
#pragma once

#include "Seam.h"
#include "TelemetryTypes.h"
#include "ZubConfiguration.h"
#include "ZubSink.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern const char kPanorelEventName[];   // "Feature.AppExperience.Panorel"
extern const char kPanorelContextName[]; // "Orvanta.Panorel"

// One in this many decision events goes on to the analytics library.
constexpr std::uint32_t kPanorelEventSampleRate = 10;

// Hands one property list to the telemetry kit as an event, through a context
// of its own with the telemetry-service sink and a null logger, carrying the
// current device identifier. Never throws; the outcome never reaches the
// caller. Trace 12 when no sink can be made.
void SendTelemetryEvent(const std::vector<Telemetry::Property>& properties, const std::string& eventName);

// Where the launcher sends its events, a process-wide seam (Seam.h):
// SendTelemetryEvent unless a test puts an observer in place; and the sink
// SendTelemetryEvent makes for each event from its configuration copy (null
// or a throw counts as no sink).
using TelemetryEventSender = void (*)(const std::vector<Telemetry::Property>&, const std::string&);
using TelemetrySinkMaker = std::shared_ptr<Telemetry::ZUB::Sink> (*)(const Telemetry::ZUB::Configuration&);
struct TelemetryEventCalls
{
    TelemetryEventSender send;
    TelemetrySinkMaker makeSink;
};
const TelemetryEventCalls& PlatformTelemetryEventCalls();
Seam::Hook<TelemetryEventCalls>& TelemetryEventCallsHook();

// Hands the list to the sender in use.
void SendLauncherEvent(const std::vector<Telemetry::Property>& properties, const std::string& eventName);

// The device identifier as the events carry it: DeviceUtilityFunctions'
// GetDeviceId in UTF-8, "" when there is none.
std::string CurrentDeviceIdUtf8();
