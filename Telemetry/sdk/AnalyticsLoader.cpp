#include "AnalyticsLoader.h"

#include "AnalyticsSearch.h"

#include <cstring>
#include <initializer_list>

OrvAnalyticsLogEventWithPropertiesFn AnalyticsSinkLogEventWithProperties = &AnalyticsLogEventWithProperties;

namespace {

AnalyticsLibraryState gState{};

template <typename Fn>
void Bind(const char* name, Fn& slot)
{
    AnalyticsSearch::BindExport(gState.module, name, slot);
}

bool RequiredExportsBound()
{
    return gState.setProperty && gState.setCustomDimension && gState.logEvent && gState.logEventSynchronous &&
           gState.logEventWithProperties && gState.decodeKvzToken && gState.getCustomerIdFromKvzToken;
}

void BindExports()
{
    Bind(kOrvAnalyticsSetCustomDimension, gState.setCustomDimension);
    Bind(kOrvAnalyticsLogEvent, gState.logEvent);
    Bind(kOrvAnalyticsLogEventWithProperties, gState.logEventWithProperties);
    Bind(kOrvAnalyticsLogEventSynchronous, gState.logEventSynchronous);
    Bind(kOrvAnalyticsSetProperty, gState.setProperty);
    Bind(kOrvAnalyticsLogEventWithKvz, gState.logEventWithKvz);
    Bind(kDecodeKVZToken, gState.decodeKvzToken);
    Bind(kGetCustomerIdFromKVZToken, gState.getCustomerIdFromKvzToken);
    Bind(kOrvAnalyticsGetCachedZubConnectivity, gState.getCachedZubConnectivity);
}

// Appends the three texts into a zero-filled MAX_PATH buffer; false when they do
// not fit with their terminator.
bool BuildCandidate(char (&buffer)[MAX_PATH], const char* folder, const char* middle, const char* tail)
{
    std::memset(buffer, 0, sizeof buffer);
    std::size_t used = 0;
    for (const char* text : {folder, middle, tail})
    {
        const std::size_t length = std::strlen(text);
        if (length >= sizeof buffer - used)
            return false;
        std::memcpy(buffer + used, text, length);
        used += length;
    }
    return true;
}

HMODULE LoadFromFolder(const char* folder)
{
    struct Candidate
    {
        const char* middle;
        const char* tail;
    };
    static const Candidate candidates[] = {
        {"\\", kAnalyticsLibraryName},
        {"\\", kAnalyticsLibraryUnderInstall},
        {"\\..\\", kAnalyticsLibraryUnderInstall},
    };
    for (const Candidate& candidate : candidates)
    {
        char path[MAX_PATH];
        if (!BuildCandidate(path, folder, candidate.middle, candidate.tail))
            continue;
        if (HMODULE module = LoadLibraryA(path))
            return module;
    }
    return nullptr;
}

} // namespace

const AnalyticsLibraryState& AnalyticsState()
{
    return gState;
}

void GetAnalyticsInstallFolder(char* buffer, std::int32_t size)
{
    if (buffer == nullptr || size <= 0)
        return;
    AnalyticsSearch::ReadInstallFolder(buffer, static_cast<DWORD>(size));
}

bool LoadAnalyticsLibrary(const char* folder, std::int32_t useFolder)
{
    if (useFolder != 0 && folder != nullptr && folder[0] != '\0')
    {
        gState.module = LoadFromFolder(folder);
    }
    else
    {
        char installFolder[MAX_PATH] = {};
        GetAnalyticsInstallFolder(installFolder, MAX_PATH);
        gState.module = AnalyticsSearch::LoadBesideHostOrUnderInstall(installFolder);
    }
    if (gState.module == nullptr)
        return false;
    BindExports();
    return RequiredExportsBound();
}

bool ResolveAnalyticsExports()
{
    if (gState.module != nullptr)
        BindExports();
    return RequiredExportsBound();
}

std::int32_t AnalyticsSetProperty(const void* property, std::int32_t value)
{
    return gState.setProperty ? gState.setProperty(property, value) : 0;
}

std::int32_t AnalyticsSetCustomDimension(const void* first, const void* second)
{
    return gState.setCustomDimension ? gState.setCustomDimension(first, second) : 0;
}

std::int32_t AnalyticsLogEvent(const void* first, const void* second, const void* third, std::int32_t value)
{
    return gState.logEvent ? gState.logEvent(first, second, third, value) : 0;
}

std::int32_t AnalyticsLogEventWithProperties(const char* category, const char* eventName, const char* label,
                                             std::int32_t value, AnalyticsKeyValue* pairs, std::int32_t pairCount,
                                             bool flag)
{
    return gState.logEventWithProperties
               ? gState.logEventWithProperties(category, eventName, label, value, pairs, pairCount, flag)
               : 0;
}

std::int32_t AnalyticsLogEventSynchronous(const void* first, const void* second, const void* third,
                                          std::int32_t value)
{
    return gState.logEventSynchronous ? gState.logEventSynchronous(first, second, third, value) : 0;
}

std::int32_t AnalyticsLogEventWithKvz(const void* first, const void* second, const void* third, std::int32_t value,
                                      const void* fifth)
{
    return gState.logEventWithKvz ? gState.logEventWithKvz(first, second, third, value, fifth) : 0;
}

std::int32_t AnalyticsDecodeKVZToken(const void* token, void* out, std::int32_t size)
{
    return gState.decodeKvzToken ? gState.decodeKvzToken(token, out, size) : 0;
}

void AnalyticsGetCustomerIdFromKVZToken(const void* token, void* out, std::int32_t size)
{
    if (gState.getCustomerIdFromKvzToken)
        gState.getCustomerIdFromKvzToken(token, out, size);
}

std::int32_t AnalyticsGetCachedZubConnectivity()
{
    return gState.getCachedZubConnectivity ? gState.getCachedZubConnectivity() : 0;
}
