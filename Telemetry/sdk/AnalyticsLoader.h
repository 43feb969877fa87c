#pragma once

// The procedural way into the analytics library: process-wide state with the
// module and nine export pointers, a loader, a re-binder, the install-folder
// reader and one forwarder per export. A forwarder whose export is not bound
// answers 0 without a call. Nothing here is synchronised: load before sending.

#include "AnalyticsInterface.h"

#include <windows.h>

#include <cstdint>

struct AnalyticsLibraryState
{
    HMODULE module;
    OrvAnalyticsSetPropertyFn setProperty;
    OrvAnalyticsSetCustomDimensionFn setCustomDimension;
    OrvAnalyticsLogEventFn logEvent;
    OrvAnalyticsLogEventWithPropertiesFn logEventWithProperties;
    OrvAnalyticsLogEventSynchronousFn logEventSynchronous;
    OrvAnalyticsLogEventWithKvzFn logEventWithKvz;
    DecodeKVZTokenFn decodeKvzToken;
    GetCustomerIdFromKVZTokenFn getCustomerIdFromKvzToken;
    OrvAnalyticsGetCachedZubConnectivityFn getCachedZubConnectivity;
};

// What the loader holds now.
const AnalyticsLibraryState& AnalyticsState();

// The install folder into the caller's buffer (size in bytes): the machine
// value, else the user value. A null buffer or a size below 1 does nothing.
void GetAnalyticsInstallFolder(char* buffer, std::int32_t size);

// With useFolder non-zero and a non-empty folder: folder\Tallyport.dll,
// folder\Tessel\Tallyport.dll, then folder\..\Tessel\Tallyport.dll (a
// candidate longer than 259 characters is not tried). Otherwise beside the
// host executable, then under the install folder. The outcome replaces the
// held module (an earlier one is not freed); true when the seven required
// exports are bound.
bool LoadAnalyticsLibrary(const char* folder, std::int32_t useFolder);

// Binds the nine exports again from the held module, if any; true when the
// seven required ones are bound.
bool ResolveAnalyticsExports();

std::int32_t AnalyticsSetProperty(const void* property, std::int32_t value);
std::int32_t AnalyticsSetCustomDimension(const void* first, const void* second);
std::int32_t AnalyticsLogEvent(const void* first, const void* second, const void* third, std::int32_t value);
std::int32_t AnalyticsLogEventWithProperties(const char* category, const char* eventName, const char* label,
                                             std::int32_t value, AnalyticsKeyValue* pairs, std::int32_t pairCount,
                                             bool flag);
std::int32_t AnalyticsLogEventSynchronous(const void* first, const void* second, const void* third,
                                          std::int32_t value);
std::int32_t AnalyticsLogEventWithKvz(const void* first, const void* second, const void* third, std::int32_t value,
                                      const void* fifth);
std::int32_t AnalyticsDecodeKVZToken(const void* token, void* out, std::int32_t size);
void AnalyticsGetCustomerIdFromKVZToken(const void* token, void* out, std::int32_t size);
std::int32_t AnalyticsGetCachedZubConnectivity();

// What the analytics-library sink calls; AnalyticsLogEventWithProperties
// before any code runs.
extern OrvAnalyticsLogEventWithPropertiesFn AnalyticsSinkLogEventWithProperties;
