// The telemetry-service configuration of the launcher: one process-wide
// record, built by a static initialiser when the library is loaded and only
// read afterwards.
#pragma once

#include "ZubConfiguration.h"

#include <string>

// The record as built at load.
const Telemetry::ZUB::Configuration& TelemetryServiceConfiguration();

// The static initialiser. Never throws: a registry value that cannot be read
// gives the default text, a temporary folder that cannot be found an empty
// discovery-file path. Kept with C linkage so the library's link can name it.
extern "C" void InitTelemetryServiceConfiguration();

// Wide to 8-bit text in the ANSI code page.
std::string ConfigValueToAnsi(const std::wstring& value);

extern const char kTelemetryApplicationId[];     // "Orvanta.NimbrelApp.Win.Prod"
extern const char kTelemetryPlatform[];          // "Windows"
extern const char kTelemetryProductName[];       // "Orvanta.NimbrelApp"
extern const char kDefaultTelemetryDeviceId[];   // "00000000-0000-0000-0000-000000000000"
extern const char kDefaultProductVersion[];      // "00.0.0"
extern const char kDiscoveryFileName[];          // "zubDiscovery.txt"
extern const char kTelemetryEndpointPathStart[]; // "/telemetry/"

// Key and value names read by the initialiser.
extern const std::wstring kSparvelKeyPath;       // SOFTWARE\WOW6432Node\Orvanta\Sparvel
extern const std::wstring kWaypostUninstallKeyPath;
extern const std::wstring kDisplayVersionValueName;
extern const std::wstring kDeviceGuidValueName;
extern const std::wstring kDisableHeartbeatValueName; // no reader
