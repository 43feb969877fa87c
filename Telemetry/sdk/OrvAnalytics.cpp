#include "OrvAnalytics.h"

#include "AnalyticsSearch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

using AnalyticsSearch::BindExport;

// Heap copy of length + 1 bytes, also for an empty text (a null text is
// copied as empty); null when the allocation fails.
char* CopyText(const char* text)
{
    if (text == nullptr)
        text = "";
    const std::size_t length = std::strlen(text);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy != nullptr)
        std::memcpy(copy, text, length + 1);
    return copy;
}

void FreeText(const char*& text)
{
    std::free(const_cast<char*>(text));
    text = nullptr;
}

bool gConfigured = false;

bool SameText(const char* a, const char* b)
{
    return std::strcmp(a, b) == 0;
}

bool SameDimensions(const AnalyticsKeyValue* a, std::int32_t aCount, const AnalyticsKeyValue* b, std::int32_t bCount)
{
    if (a == nullptr || aCount != bCount)
        return false;
    for (std::int32_t i = 0; i < aCount; ++i)
    {
        if (!SameText(a[i].key, b[i].key ? b[i].key : "") || !SameText(a[i].value, b[i].value ? b[i].value : ""))
            return false;
    }
    return true;
}

void FreePairs(AnalyticsKeyValue* pairs, std::int32_t count)
{
    for (std::int32_t i = 0; i < count; ++i)
    {
        FreeText(pairs[i].key);
        FreeText(pairs[i].value);
    }
    std::free(pairs);
}

void AppendJsonString(std::string& out, const std::string& text)
{
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text)
    {
        const auto byte = static_cast<unsigned char>(c);
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20)
            {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xF];
            }
            else
            {
                out += c;
            }
        }
    }
    out += '"';
}

} // namespace

OrvAnalytics::~OrvAnalytics() = default;

std::int32_t OrvAnalytics::LogEvent(const void* first, const void* second, const void* third, std::int32_t value)
{
    return logEvent ? logEvent(first, second, third, value) : 0;
}

std::int32_t OrvAnalytics::LogEventWithProperties(const char* category, const char* eventName, const char* label,
                                                  std::int32_t value, AnalyticsKeyValue* pairs,
                                                  std::int32_t pairCount, std::int32_t flag)
{
    return logEventWithProperties ? logEventWithProperties(category, eventName, label, value, pairs, pairCount, flag != 0)
                                  : 0;
}

std::int32_t OrvAnalytics::LogEventWithPropertiesV2(AnalyticsEventRecord* record, bool flag, std::int32_t value)
{
    return logEventWithPropertiesV2
               ? logEventWithPropertiesV2(record, &clientInfo, customDimensions, customDimensionCount, flag, value)
               : 0;
}

std::int32_t OrvAnalytics::LogEventSynchronous(const void* first, const void* second, const void* third,
                                               std::int32_t value)
{
    return logEventSynchronous ? logEventSynchronous(first, second, third, value) : 0;
}

bool OrvAnalytics::Load(std::string path)
{
    HMODULE loaded = nullptr;
    if (path.empty())
    {
        char installFolder[MAX_PATH] = {};
        AnalyticsSearch::ReadInstallFolder(installFolder, MAX_PATH);
        loaded = AnalyticsSearch::LoadBesideHostOrUnderInstall(installFolder);
    }
    else if (path.find(".dll") != std::string::npos)
    {
        loaded = LoadLibraryA(path.c_str());
    }
    else
    {
        const std::string candidates[] = {
            path + "\\" + kAnalyticsLibraryName,
            path + "\\" + kAnalyticsLibraryUnderInstall,
            path + "\\..\\" + kAnalyticsLibraryUnderInstall,
        };
        for (const std::string& candidate : candidates)
        {
            loaded = LoadLibraryA(candidate.c_str());
            if (loaded != nullptr)
                break;
        }
    }

    // Each successful load holds one more reference; the earlier one is kept.
    module = loaded;
    if (module == nullptr)
        return false;
    return ResolveExports();
}

void OrvAnalytics::Unload()
{
    if (module != nullptr)
    {
        FreeLibrary(module);
        module = nullptr;
    }
    FreeClientInfo();
    FreeCustomDimensions();
    FreeRetired();
    setProperty = nullptr;
    setCustomDimension = nullptr;
    logEvent = nullptr;
    logEventWithProperties = nullptr;
    logEventWithPropertiesV2 = nullptr;
    logEventSynchronous = nullptr;
    logEventWithKvz = nullptr;
    isKvzTokenExpired = nullptr;
    getCachedZubConnectivity = nullptr;
    forceLogEvent = nullptr;
}

std::int32_t OrvAnalytics::SetProperty(const void* property, std::int32_t value)
{
    return setProperty ? setProperty(property, value) : 0;
}

std::int32_t OrvAnalytics::SetCustomDimension(const void* first, const void* second)
{
    return setCustomDimension ? setCustomDimension(first, second) : 0;
}

std::int32_t OrvAnalytics::LogEventWithKvz(const void* first, const void* second, const void* third,
                                           std::int32_t value, const void* fifth)
{
    return logEventWithKvz ? logEventWithKvz(first, second, third, value, fifth) : 0;
}

std::int32_t OrvAnalytics::IsKvzTokenExpired(const void* first, const void* second, const void* third)
{
    return isKvzTokenExpired ? isKvzTokenExpired(first, second, third) : 0;
}

std::int32_t OrvAnalytics::GetCachedZubConnectivity()
{
    return getCachedZubConnectivity ? getCachedZubConnectivity() : 0;
}

std::int32_t OrvAnalytics::ForceLogEvent(AnalyticsEventRecord* record)
{
    return forceLogEvent ? forceLogEvent(record, &clientInfo, customDimensions, customDimensionCount) : 0;
}

OrvAnalytics* OrvAnalytics::GetInstance(const AnalyticsClientInfo& info)
{
    static OrvAnalytics instance;
    if (gConfigured)
        return &instance;
    if (!IsClientInfoComplete(info))
        return &instance;
    if (!instance.SetClientInfo(info))
        return &instance;
    if (info.customDimensionCount <= 0 || info.customDimensions == nullptr)
    {
        gConfigured = true;
        return &instance;
    }
    if (instance.CopyDimensions(info.customDimensions, info.customDimensionCount))
        gConfigured = true;
    return &instance;
}

OrvAnalytics* OrvAnalytics::GetInstanceIfEnabled(const AnalyticsClientInfo& info)
{
    return (info.flags & 1u) != 0 ? GetInstance(info) : nullptr;
}

OrvAnalytics* OrvAnalytics::GetDefaultInstance()
{
    static OrvAnalytics instance;
    return &instance;
}

std::string OrvAnalytics::GetInstallFolder() const
{
    char folder[MAX_PATH] = {};
    AnalyticsSearch::ReadInstallFolder(folder, MAX_PATH);
    return std::string(folder, strnlen(folder, MAX_PATH));
}

bool OrvAnalytics::ResolveExports()
{
    if (module == nullptr)
        return false;
    BindExport(module, kOrvAnalyticsSetCustomDimension, setCustomDimension);
    BindExport(module, kOrvAnalyticsLogEvent, logEvent);
    BindExport(module, kOrvAnalyticsLogEventWithProperties, logEventWithProperties);
    BindExport(module, kOrvAnalyticsLogEventWithPropertiesV2, logEventWithPropertiesV2);
    BindExport(module, kOrvAnalyticsLogEventSynchronous, logEventSynchronous);
    BindExport(module, kOrvAnalyticsSetProperty, setProperty);
    BindExport(module, kOrvAnalyticsLogEventWithKvz, logEventWithKvz);
    BindExport(module, kOrvAnalyticsIsKvzTokenExpired, isKvzTokenExpired);
    BindExport(module, kOrvAnalyticsGetCachedZubConnectivity, getCachedZubConnectivity);
    BindExport(module, kOrvAnalyticsForceLogEvent, forceLogEvent);
    return setProperty && setCustomDimension && logEvent && logEventSynchronous && logEventWithProperties &&
           logEventWithPropertiesV2;
}

char* OrvAnalytics::DuplicateString(const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return nullptr;
    return CopyText(text);
}

bool OrvAnalytics::SetClientInfo(const AnalyticsClientInfo& info)
{
    // An owned object is deleted only when another one takes its place.
    AnalyticsOwnedObject* previousObject = clientInfo.ownedObject;
    if (previousObject != nullptr && previousObject != info.ownedObject)
        previousObject->table->deletingDestructor(previousObject, 1);

    clientInfo.applicationId = KeepText(clientInfo.applicationId, info.applicationId);
    clientInfo.platform = KeepText(clientInfo.platform, info.platform);
    clientInfo.deviceId = KeepText(clientInfo.deviceId, info.deviceId);
    clientInfo.key = KeepText(clientInfo.key, info.key);
    clientInfo.discoveryFilePath = KeepText(clientInfo.discoveryFilePath, info.discoveryFilePath);
    clientInfo.endpointUrl = KeepText(clientInfo.endpointUrl, info.endpointUrl);
    clientInfo.productName = KeepText(clientInfo.productName, info.productName);
    clientInfo.productVersion = KeepText(clientInfo.productVersion, info.productVersion);
    clientInfo.extra = KeepText(clientInfo.extra, info.extra);
    clientInfo.ownedObject = info.ownedObject;
    return IsClientInfoComplete(clientInfo);
}

const char* OrvAnalytics::KeepText(const char* held, const char* text)
{
    if (text == nullptr || text[0] == '\0')
    {
        RetireText(held);
        return nullptr;
    }
    if (held != nullptr && SameText(held, text))
        return held;
    const auto earlier = std::find_if(retiredTexts.begin(), retiredTexts.end(),
                                      [text](const char* retired) { return SameText(retired, text); });
    if (earlier != retiredTexts.end())
    {
        const char* copy = *earlier;
        if (held != nullptr)
            *earlier = held;
        else
            retiredTexts.erase(earlier);
        return copy;
    }
    const char* copy = DuplicateString(text);
    RetireText(held);
    return copy;
}

void OrvAnalytics::RetireText(const char* text)
{
    if (text == nullptr)
        return;
    try
    {
        retiredTexts.push_back(text);
    }
    catch (...)
    {
        // Kept for good rather than freed while the library may hold it.
    }
}

void OrvAnalytics::RetireCustomDimensions()
{
    if (customDimensions != nullptr)
    {
        try
        {
            retiredDimensions.push_back(RetiredDimensions{customDimensions, customDimensionCount});
        }
        catch (...)
        {
            // Kept for good rather than freed while the library may hold it.
        }
    }
    customDimensions = nullptr;
    customDimensionCount = 0;
}

void OrvAnalytics::FreeRetired()
{
    for (const char*& text : retiredTexts)
        FreeText(text);
    retiredTexts.clear();
    for (const RetiredDimensions& retired : retiredDimensions)
        FreePairs(retired.pairs, retired.count);
    retiredDimensions.clear();
}

bool OrvAnalytics::SetCustomDimensions(const AnalyticsClientInfo& info)
{
    if (info.customDimensionCount <= 0 || info.customDimensions == nullptr)
        return true;
    return CopyDimensions(info.customDimensions, info.customDimensionCount);
}

bool OrvAnalytics::CopyDimensions(const AnalyticsKeyValue* source, std::int32_t count)
{
    if (SameDimensions(customDimensions, customDimensionCount, source, count))
        return true;
    RetireCustomDimensions();
    const auto earlier = std::find_if(retiredDimensions.begin(), retiredDimensions.end(),
                                      [&](const RetiredDimensions& retired) {
                                          return SameDimensions(retired.pairs, retired.count, source, count);
                                      });
    if (earlier != retiredDimensions.end())
    {
        customDimensions = earlier->pairs;
        customDimensionCount = earlier->count;
        retiredDimensions.erase(earlier);
        return true;
    }
    auto* copies = static_cast<AnalyticsKeyValue*>(std::calloc(static_cast<std::size_t>(count), sizeof(AnalyticsKeyValue)));
    if (copies == nullptr)
        return false;
    for (std::int32_t i = 0; i < count; ++i)
    {
        copies[i].key = CopyText(source[i].key);
        copies[i].value = CopyText(source[i].value);
        if (copies[i].key == nullptr || copies[i].value == nullptr)
        {
            FreePairs(copies, i + 1);
            return false;
        }
    }
    customDimensions = copies;
    customDimensionCount = count;
    return true;
}

void OrvAnalytics::FreeClientInfo()
{
    FreeText(clientInfo.applicationId);
    FreeText(clientInfo.platform);
    FreeText(clientInfo.deviceId);
    FreeText(clientInfo.key);
    FreeText(clientInfo.discoveryFilePath);
    FreeText(clientInfo.endpointUrl);
    FreeText(clientInfo.productName);
    FreeText(clientInfo.productVersion);
    FreeText(clientInfo.extra);
    if (AnalyticsOwnedObject* object = clientInfo.ownedObject)
    {
        clientInfo.ownedObject = nullptr;
        object->table->deletingDestructor(object, 1);
    }
}

void OrvAnalytics::FreeCustomDimensions()
{
    if (customDimensions == nullptr)
        return;
    FreePairs(customDimensions, customDimensionCount);
    customDimensions = nullptr;
    customDimensionCount = 0;
}

bool OrvAnalytics::IsClientInfoComplete(const AnalyticsClientInfo& info)
{
    return info.applicationId && info.platform && info.deviceId && info.key && info.discoveryFilePath &&
           info.endpointUrl && info.productName && info.productVersion;
}

std::string OrvAnalytics::ToJsonObjectText(const std::vector<std::string>& items)
{
    if (items.empty())
        return {};
    std::string text = "{";
    for (std::size_t i = 0; i < items.size(); i += 2)
    {
        if (i != 0)
            text += ',';
        AppendJsonString(text, items[i]);
        text += ':';
        AppendJsonString(text, i + 1 < items.size() ? items[i + 1] : std::string());
    }
    text += '}';
    return text;
}
