#pragma once

// What the kit exchanges with the client's analytics library (Tallyport.dll):
// the three C records, whose byte layout the library reads, and the library's
// exports as the kit calls them. Every pointer handed over is valid only for
// the call, except the bridge's client record and dimensions.

#include <cstddef>
#include <cstdint>

// One key/value pair: a property of an event or a custom dimension.
struct AnalyticsKeyValue
{
    const char* key;
    const char* value;
};

struct AnalyticsEventRecord
{
    const char* eventName;
    std::uint32_t flag;
    const AnalyticsKeyValue* properties; // first pair of a contiguous array, or null
    std::uint32_t propertyCount;
};

// An object the client hands over with its record. Its first virtual
// operation is its deleting destructor, called with the delete flag 1; the
// table is spelled out so that the call does not depend on this compiler's
// own destructor slots.
struct AnalyticsOwnedObject;
struct AnalyticsOwnedObjectTable
{
    void* (*deletingDestructor)(AnalyticsOwnedObject* self, unsigned int flags);
};
struct AnalyticsOwnedObject
{
    const AnalyticsOwnedObjectTable* table;
};

// The client's identity. The first eight strings are required.
struct AnalyticsClientInfo
{
    const char* applicationId;
    const char* platform;
    const char* deviceId;
    const char* key; // the service key
    const char* discoveryFilePath;
    const char* endpointUrl;
    const char* productName;
    const char* productVersion;
    const char* extra;     // optional, may be null
    std::uint32_t flags;   // bit 0: enabled
    std::uint64_t reserved; // zero
    const AnalyticsKeyValue* customDimensions;
    std::int32_t customDimensionCount;
    AnalyticsOwnedObject* ownedObject; // taken over and deleted by the bridge; may be null
};

static_assert(sizeof(void*) == 8, "the records are laid out for 64-bit Windows");

static_assert(sizeof(AnalyticsKeyValue) == 16, "record layout");
static_assert(offsetof(AnalyticsKeyValue, key) == 0, "record layout");
static_assert(offsetof(AnalyticsKeyValue, value) == 8, "record layout");

static_assert(sizeof(AnalyticsEventRecord) == 32, "record layout");
static_assert(offsetof(AnalyticsEventRecord, eventName) == 0, "record layout");
static_assert(offsetof(AnalyticsEventRecord, flag) == 8, "record layout");
static_assert(offsetof(AnalyticsEventRecord, properties) == 16, "record layout");
static_assert(offsetof(AnalyticsEventRecord, propertyCount) == 24, "record layout");

static_assert(sizeof(AnalyticsClientInfo) == 112, "record layout");
static_assert(offsetof(AnalyticsClientInfo, applicationId) == 0, "record layout");
static_assert(offsetof(AnalyticsClientInfo, platform) == 8, "record layout");
static_assert(offsetof(AnalyticsClientInfo, deviceId) == 16, "record layout");
static_assert(offsetof(AnalyticsClientInfo, key) == 24, "record layout");
static_assert(offsetof(AnalyticsClientInfo, discoveryFilePath) == 32, "record layout");
static_assert(offsetof(AnalyticsClientInfo, endpointUrl) == 40, "record layout");
static_assert(offsetof(AnalyticsClientInfo, productName) == 48, "record layout");
static_assert(offsetof(AnalyticsClientInfo, productVersion) == 56, "record layout");
static_assert(offsetof(AnalyticsClientInfo, extra) == 64, "record layout");
static_assert(offsetof(AnalyticsClientInfo, flags) == 72, "record layout");
static_assert(offsetof(AnalyticsClientInfo, reserved) == 80, "record layout");
static_assert(offsetof(AnalyticsClientInfo, customDimensions) == 88, "record layout");
static_assert(offsetof(AnalyticsClientInfo, customDimensionCount) == 96, "record layout");
static_assert(offsetof(AnalyticsClientInfo, ownedObject) == 104, "record layout");

// The exports. Arguments whose meaning is the library's are passed on as
// untyped pointers and 32-bit integers.
using OrvAnalyticsLogEventWithPropertiesV2Fn = std::int32_t (*)(AnalyticsEventRecord* record,
                                                                AnalyticsClientInfo* client,
                                                                AnalyticsKeyValue* dimensions,
                                                                std::int32_t dimensionCount, bool flag,
                                                                std::int32_t value);
using OrvAnalyticsForceLogEventFn = std::int32_t (*)(AnalyticsEventRecord* record, AnalyticsClientInfo* client,
                                                     AnalyticsKeyValue* dimensions, std::int32_t dimensionCount);
using OrvAnalyticsLogEventWithPropertiesFn = std::int32_t (*)(const char* category, const char* eventName,
                                                              const char* label, std::int32_t value,
                                                              AnalyticsKeyValue* pairs, std::int32_t pairCount,
                                                              bool flag);
using OrvAnalyticsLogEventFn = std::int32_t (*)(const void* first, const void* second, const void* third,
                                                std::int32_t value);
using OrvAnalyticsLogEventSynchronousFn = OrvAnalyticsLogEventFn;
using OrvAnalyticsSetPropertyFn = std::int32_t (*)(const void* property, std::int32_t value);
using OrvAnalyticsSetCustomDimensionFn = std::int32_t (*)(const void* first, const void* second);
using OrvAnalyticsLogEventWithKvzFn = std::int32_t (*)(const void* first, const void* second, const void* third,
                                                       std::int32_t value, const void* fifth);
using OrvAnalyticsIsKvzTokenExpiredFn = std::int32_t (*)(const void* first, const void* second, const void* third);
using OrvAnalyticsGetCachedZubConnectivityFn = std::int32_t (*)();
using DecodeKVZTokenFn = std::int32_t (*)(const void* token, void* out, std::int32_t size);
using GetCustomerIdFromKVZTokenFn = void (*)(const void* token, void* out, std::int32_t size);

// Export names, as looked up.
inline constexpr char kOrvAnalyticsSetProperty[] = "OrvAnalyticsSetProperty";
inline constexpr char kOrvAnalyticsSetCustomDimension[] = "OrvAnalyticsSetCustomDimension";
inline constexpr char kOrvAnalyticsLogEvent[] = "OrvAnalyticsLogEvent";
inline constexpr char kOrvAnalyticsLogEventWithProperties[] = "OrvAnalyticsLogEventWithProperties";
inline constexpr char kOrvAnalyticsLogEventWithPropertiesV2[] = "OrvAnalyticsLogEventWithPropertiesV2";
inline constexpr char kOrvAnalyticsLogEventSynchronous[] = "OrvAnalyticsLogEventSynchronous";
inline constexpr char kOrvAnalyticsLogEventWithKvz[] = "OrvAnalyticsLogEventWithKvz";
inline constexpr char kOrvAnalyticsIsKvzTokenExpired[] = "OrvAnalyticsIsKvzTokenExpired";
inline constexpr char kOrvAnalyticsGetCachedZubConnectivity[] = "OrvAnalyticsGetCachedZubConnectivity";
inline constexpr char kOrvAnalyticsForceLogEvent[] = "OrvAnalyticsForceLogEvent";
inline constexpr char kDecodeKVZToken[] = "DecodeKVZToken";
inline constexpr char kGetCustomerIdFromKVZToken[] = "GetCustomerIdFromKVZToken";

// File name of the library, and where it lies under the client's install folder.
inline constexpr char kAnalyticsLibraryName[] = "Tallyport.dll";
inline constexpr char kAnalyticsLibraryUnderInstall[] = "Tessel\\Tallyport.dll";
