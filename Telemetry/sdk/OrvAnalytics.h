#pragma once

// The kit's bridge to the client's analytics library: finds and loads it,
// binds its exports, keeps its own copy of the client record and of the
// custom dimensions, and forwards calls. A slot whose export is not bound
// answers 0 without a call.

#include "AnalyticsInterface.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// Slots 0 to 11, in this order. No virtual destructor: nothing deletes
// through the interface.
class IOrvAnalytics
{
public:
    virtual std::int32_t LogEvent(const void* first, const void* second, const void* third, std::int32_t value) = 0;
    // The last argument reaches the library as a bool: true when not 0.
    virtual std::int32_t LogEventWithProperties(const char* category, const char* eventName, const char* label,
                                                std::int32_t value, AnalyticsKeyValue* pairs,
                                                std::int32_t pairCount, std::int32_t flag) = 0;
    virtual std::int32_t LogEventWithPropertiesV2(AnalyticsEventRecord* record, bool flag, std::int32_t value) = 0;
    virtual std::int32_t LogEventSynchronous(const void* first, const void* second, const void* third,
                                             std::int32_t value) = 0;
    virtual bool Load(std::string path) = 0;
    virtual void Unload() = 0;
    virtual std::int32_t SetProperty(const void* property, std::int32_t value) = 0;
    virtual std::int32_t SetCustomDimension(const void* first, const void* second) = 0;
    virtual std::int32_t LogEventWithKvz(const void* first, const void* second, const void* third,
                                         std::int32_t value, const void* fifth) = 0;
    virtual std::int32_t IsKvzTokenExpired(const void* first, const void* second, const void* third) = 0;
    virtual std::int32_t GetCachedZubConnectivity() = 0;
    virtual std::int32_t ForceLogEvent(AnalyticsEventRecord* record) = 0;

protected:
    IOrvAnalytics() = default;
    ~IOrvAnalytics() = default;
    IOrvAnalytics(const IOrvAnalytics&) = default;
    IOrvAnalytics& operator=(const IOrvAnalytics&) = default;
};

class OrvAnalytics : public IOrvAnalytics
{
public:
    // Every field null or zero.
    OrvAnalytics() = default;
    // Releases nothing but the object: the library may still hold the client
    // record, which stays valid until Unload.
    virtual ~OrvAnalytics();

    OrvAnalytics(const OrvAnalytics&) = delete;
    OrvAnalytics& operator=(const OrvAnalytics&) = delete;

    std::int32_t LogEvent(const void* first, const void* second, const void* third, std::int32_t value) override;
    std::int32_t LogEventWithProperties(const char* category, const char* eventName, const char* label,
                                        std::int32_t value, AnalyticsKeyValue* pairs, std::int32_t pairCount,
                                        std::int32_t flag) override;
    std::int32_t LogEventWithPropertiesV2(AnalyticsEventRecord* record, bool flag, std::int32_t value) override;
    std::int32_t LogEventSynchronous(const void* first, const void* second, const void* third,
                                     std::int32_t value) override;
    // Empty path: beside the host executable, then under the install folder.
    // A path containing ".dll" (case-sensitive): that file only. Any other
    // path is a folder: F\Tallyport.dll, F\Tessel\Tallyport.dll, then
    // F\..\Tessel\Tallyport.dll, by plain concatenation. The outcome replaces
    // the held module (an earlier one is not freed); true when the six
    // required exports are bound.
    bool Load(std::string path) override;
    // Frees one reference on the library, the client record and the
    // dimensions (also the copies replaced before), and unbinds every export.
    void Unload() override;
    std::int32_t SetProperty(const void* property, std::int32_t value) override;
    std::int32_t SetCustomDimension(const void* first, const void* second) override;
    std::int32_t LogEventWithKvz(const void* first, const void* second, const void* third, std::int32_t value,
                                 const void* fifth) override;
    std::int32_t IsKvzTokenExpired(const void* first, const void* second, const void* third) override;
    std::int32_t GetCachedZubConnectivity() override;
    std::int32_t ForceLogEvent(AnalyticsEventRecord* record) override;

    // The process-wide instance. The first call whose record has eight
    // non-empty required strings (and whose dimensions can be copied)
    // configures it; later records are ignored. Never null.
    static OrvAnalytics* GetInstance(const AnalyticsClientInfo& info);
    // GetInstance when bit 0 of the record's flags is set, else null.
    static OrvAnalytics* GetInstanceIfEnabled(const AnalyticsClientInfo& info);
    // A second instance that is never configured. Never null.
    static OrvAnalytics* GetDefaultInstance();

    // The client's install folder, empty when none is found.
    std::string GetInstallFolder() const;
    // Binds the ten exports from the held module; the success rule of Load.
    bool ResolveExports();

    // Heap copy (free with std::free), or null for a null or empty string
    // or a failed allocation.
    static char* DuplicateString(const char* text);
    // Copies the nine strings and takes over the owned object; true when
    // the eight required copies exist. A text equal to the one held keeps
    // the held copy; a copy that is replaced stays valid until Unload, since
    // the library may keep what it was handed.
    bool SetClientInfo(const AnalyticsClientInfo& info);
    // Copies the record's dimensions; a count of 0 or less or no array
    // changes nothing and answers true. Dimensions equal to the held ones
    // keep the held copies; replaced ones stay valid until Unload.
    bool SetCustomDimensions(const AnalyticsClientInfo& info);
    void FreeClientInfo();
    void FreeCustomDimensions();
    // True when the eight required strings are all non-null.
    static bool IsClientInfoComplete(const AnalyticsClientInfo& info);
    // Alternating keys and values as one flat JSON object of strings; empty
    // for no items. Quotes, backslashes and control characters are escaped,
    // and a last key without its value gets an empty one.
    static std::string ToJsonObjectText(const std::vector<std::string>& items);

    // What the bridge holds, for callers that need to look.
    HMODULE heldModule() const { return module; }
    const AnalyticsClientInfo& heldClientInfo() const { return clientInfo; }
    const AnalyticsKeyValue* heldCustomDimensions() const { return customDimensions; }
    std::int32_t heldCustomDimensionCount() const { return customDimensionCount; }

private:
    // Copies count pairs into a fresh array, empty texts as empty texts.
    // On a failed allocation everything copied is released.
    bool CopyDimensions(const AnalyticsKeyValue* source, std::int32_t count);
    // What a field that holds `held` is to hold for `text`: held itself when
    // the texts are equal, else an earlier copy of the same text, else a new
    // copy (null for a null or empty text or a failed allocation). A held
    // copy given up is retired, not freed.
    const char* KeepText(const char* held, const char* text);
    void RetireText(const char* text);
    void RetireCustomDimensions();
    void FreeRetired();

    HMODULE module = nullptr;
    OrvAnalyticsSetPropertyFn setProperty = nullptr;
    OrvAnalyticsSetCustomDimensionFn setCustomDimension = nullptr;
    OrvAnalyticsLogEventFn logEvent = nullptr;
    OrvAnalyticsLogEventWithPropertiesFn logEventWithProperties = nullptr;
    OrvAnalyticsLogEventWithPropertiesV2Fn logEventWithPropertiesV2 = nullptr;
    OrvAnalyticsLogEventSynchronousFn logEventSynchronous = nullptr;
    OrvAnalyticsLogEventWithKvzFn logEventWithKvz = nullptr;
    OrvAnalyticsIsKvzTokenExpiredFn isKvzTokenExpired = nullptr;
    OrvAnalyticsGetCachedZubConnectivityFn getCachedZubConnectivity = nullptr;
    OrvAnalyticsForceLogEventFn forceLogEvent = nullptr;
    AnalyticsClientInfo clientInfo{};
    AnalyticsKeyValue* customDimensions = nullptr;
    std::int32_t customDimensionCount = 0;

    // Copies handed to the library and replaced since, freed by Unload. An
    // attempt with texts seen before takes them back from here, so repeated
    // attempts do not grow these.
    struct RetiredDimensions
    {
        AnalyticsKeyValue* pairs;
        std::int32_t count;
    };
    std::vector<const char*> retiredTexts;
    std::vector<RetiredDimensions> retiredDimensions;
};
