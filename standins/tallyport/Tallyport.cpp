// Stand-in for the client's analytics library. Every export appends one line
// to the file named by TALLYPORT_RECORD (nothing is written when it is unset):
//   <export> module="<file name>" <field>=<value> ... answer=<n>
// A value is null, a decimal integer, a 0x-prefixed 64-bit pointer, a quoted
// text (\" \\ and \xHH for bytes outside printable ASCII) or hex:<bytes>.
// Records are read by byte offset, as the library reads them; their raw bytes
// go out as hex beside the decoded fields. The client record's service key is
// never written: only its length and its SHA-256 (sha256:<64 hex digits>), so
// that a reader can compare it with the key it expects. The answer comes from
// TALLYPORT_ANSWER_<export>, else TALLYPORT_ANSWER, else 1.
// With TALLYPORT_KEEP set, the two calls that get the client record behave
// like a library that keeps the client record's strings and the dimensions it
// was handed: each such call first reads back, as kept.client.<field> and
// keptDimension<i>.key/.value, what the one before it was handed under the
// same TALLYPORT_KEEP value, then keeps its own.
#include "HashUtility.h"
#include "Scoped.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

namespace {

// Reading at most this many pairs of an array keeps a wild count harmless.
constexpr std::uint32_t kMaxPairs = 256;

char gModule[MAX_PATH] = "?";

const char* const kClientStrings[] = {"applicationId", "platform", "deviceId", "key", "discoveryFilePath",
                                      "endpointUrl", "productName", "productVersion", "extra"};
constexpr std::size_t kClientStringCount = std::size(kClientStrings);
constexpr std::size_t kKeyIndex = 3;

// What the last call of TALLYPORT_KEEP was handed, and that value.
struct Kept
{
    std::wstring tag;
    const char* client[kClientStringCount] = {};
    const void* dimensions = nullptr;
    std::int32_t dimensionCount = 0;
};
Kept gKept;

std::wstring EnvWide(const wchar_t* name)
{
    wchar_t value[1024];
    const DWORD n = GetEnvironmentVariableW(name, value, 1024);
    if (n == 0 || n >= 1024)
        return std::wstring();
    return std::wstring(value, n);
}

std::int32_t Answer(const char* exportName)
{
    std::wstring name = L"TALLYPORT_ANSWER_";
    for (const char* p = exportName; *p; ++p)
        name += static_cast<wchar_t>(*p);
    std::wstring value = EnvWide(name.c_str());
    if (value.empty())
        value = EnvWide(L"TALLYPORT_ANSWER");
    if (value.empty())
        return 1;
    return static_cast<std::int32_t>(std::wcstoll(value.c_str(), nullptr, 0));
}

template <typename T>
T At(const void* base, std::size_t offset)
{
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof value);
    return value;
}

// The client record's nine string pointers, which lead it.
void ReadClientStrings(const void* record, const char* (&values)[kClientStringCount])
{
    for (std::size_t i = 0; i < kClientStringCount; ++i)
        values[i] = At<const char*>(record, i * sizeof(const char*));
}

class Line
{
public:
    explicit Line(const char* exportName) : text_(exportName) { text("module", gModule); }

    Line& text(const char* field, const char* value)
    {
        if (value == nullptr)
            return raw(field, "null");
        std::string quoted = "\"";
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(value); *p; ++p)
        {
            if (*p == '"' || *p == '\\')
            {
                quoted += '\\';
                quoted += static_cast<char>(*p);
            }
            else if (*p < 0x20 || *p > 0x7E)
            {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", *p);
                quoted += escaped;
            }
            else
            {
                quoted += static_cast<char>(*p);
            }
        }
        quoted += '"';
        return raw(field, quoted);
    }
    Line& pointer(const char* field, const void* value)
    {
        if (value == nullptr)
            return raw(field, "null");
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%016llx",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(value)));
        return raw(field, hex);
    }
    // A secret text: its length and digest, never the text.
    Line& fingerprint(const char* field, const char* value)
    {
        if (value == nullptr)
            return raw(field, "null");
        const std::string text(value);
        number((std::string(field) + "Length").c_str(), static_cast<long long>(text.size()));
        return raw(field, "sha256:" + OrvantaUtility::HashUtility::calculateSha256HashString(text));
    }
    Line& number(const char* field, long long value) { return raw(field, std::to_string(value)); }
    Line& bytes(const char* field, const void* data, std::size_t size)
    {
        std::string hex = "hex:";
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i)
        {
            char two[3];
            std::snprintf(two, sizeof two, "%02x", p[i]);
            hex += two;
        }
        return raw(field, hex);
    }
    // pairs[i].key / .value for each pair of a 16-byte pair array, and its bytes.
    Line& pairs(const char* prefix, const void* array, std::int64_t count)
    {
        if (array == nullptr || count <= 0)
            return *this;
        const std::uint32_t n = count > kMaxPairs ? kMaxPairs : static_cast<std::uint32_t>(count);
        for (std::uint32_t i = 0; i < n; ++i)
        {
            const std::string name = std::string(prefix) + std::to_string(i);
            text((name + ".key").c_str(), At<const char*>(array, i * 16u));
            text((name + ".value").c_str(), At<const char*>(array, i * 16u + 8u));
        }
        return bytes((std::string(prefix) + ".bytes").c_str(), array, n * 16u);
    }
    Line& event(const void* record)
    {
        pointer("event", record);
        if (record == nullptr)
            return *this;
        text("event.name", At<const char*>(record, 0));
        number("event.flag", At<std::uint32_t>(record, 8));
        pointer("event.properties", At<const void*>(record, 16));
        number("event.propertyCount", At<std::uint32_t>(record, 24));
        bytes("event.bytes", record, 32);
        return pairs("property", At<const void*>(record, 16), At<std::uint32_t>(record, 24));
    }
    // prefix<field> for the nine strings of a client record, the key as its
    // fingerprint.
    Line& clientStrings(const char* prefix, const char* const (&values)[kClientStringCount])
    {
        for (std::size_t i = 0; i < kClientStringCount; ++i)
        {
            const std::string name = std::string(prefix) + kClientStrings[i];
            if (i == kKeyIndex)
                fingerprint(name.c_str(), values[i]);
            else
                text(name.c_str(), values[i]);
        }
        return *this;
    }
    Line& client(const void* record)
    {
        pointer("client", record);
        if (record == nullptr)
            return *this;
        const char* values[kClientStringCount];
        ReadClientStrings(record, values);
        clientStrings("client.", values);
        number("client.flags", At<std::uint32_t>(record, 72));
        bytes("client.reserved", static_cast<const unsigned char*>(record) + 80, 8);
        pointer("client.customDimensions", At<const void*>(record, 88));
        number("client.customDimensionCount", At<std::int32_t>(record, 96));
        pointer("client.ownedObject", At<const void*>(record, 104));
        bytes("client.bytes", record, 112);
        return pairs("clientDimension", At<const void*>(record, 88), At<std::int32_t>(record, 96));
    }

    // TALLYPORT_KEEP: reads through the pointers kept at the call before,
    // then keeps this call's.
    Line& keep(const void* record, const void* dimensions, std::int32_t dimensionCount)
    {
        const std::wstring tag = EnvWide(L"TALLYPORT_KEEP");
        if (tag.empty())
            return *this;
        if (gKept.tag == tag)
        {
            clientStrings("kept.client.", gKept.client);
            pairs("keptDimension", gKept.dimensions, gKept.dimensionCount);
        }
        gKept = Kept{};
        gKept.tag = tag;
        if (record != nullptr)
            ReadClientStrings(record, gKept.client);
        gKept.dimensions = dimensions;
        gKept.dimensionCount = dimensionCount;
        return *this;
    }

    std::int32_t finish(const char* exportName)
    {
        const std::int32_t answer = Answer(exportName);
        number("answer", answer);
        write();
        return answer;
    }
    void finishWithoutAnswer() { write(); }

private:
    Line& raw(const char* field, const std::string& value)
    {
        text_ += ' ';
        text_ += field;
        text_ += '=';
        text_ += value;
        return *this;
    }

    void write()
    {
        const std::wstring path = EnvWide(L"TALLYPORT_RECORD");
        if (path.empty())
            return;
        const Scoped::Handle file(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file)
            return;
        const std::string line = text_ + "\n";
        DWORD written = 0;
        WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    }

    std::string text_;
};

} // namespace

// The bool arguments arrive as their raw byte, so a record shows exactly what
// the caller put there.
extern "C" {

std::int32_t OrvAnalyticsLogEventWithPropertiesV2(const void* record, const void* client, const void* dimensions,
                                                  std::int32_t dimensionCount, unsigned char flag, std::int32_t value)
{
    return Line("OrvAnalyticsLogEventWithPropertiesV2")
        .event(record)
        .client(client)
        .pointer("dimensions", dimensions)
        .number("dimensionCount", dimensionCount)
        .pairs("dimension", dimensions, dimensionCount)
        .number("flag", flag)
        .number("value", value)
        .keep(client, dimensions, dimensionCount)
        .finish("OrvAnalyticsLogEventWithPropertiesV2");
}

std::int32_t OrvAnalyticsForceLogEvent(const void* record, const void* client, const void* dimensions,
                                       std::int32_t dimensionCount)
{
    return Line("OrvAnalyticsForceLogEvent")
        .event(record)
        .client(client)
        .pointer("dimensions", dimensions)
        .number("dimensionCount", dimensionCount)
        .pairs("dimension", dimensions, dimensionCount)
        .keep(client, dimensions, dimensionCount)
        .finish("OrvAnalyticsForceLogEvent");
}

std::int32_t OrvAnalyticsLogEventWithProperties(const char* category, const char* eventName, const char* label,
                                                std::int32_t value, const void* pairs, std::int32_t pairCount,
                                                unsigned char flag)
{
    return Line("OrvAnalyticsLogEventWithProperties")
        .text("category", category)
        .text("name", eventName)
        .text("label", label)
        .number("value", value)
        .pointer("pairs", pairs)
        .number("pairCount", pairCount)
        .pairs("pair", pairs, pairCount)
        .number("flag", flag)
        .finish("OrvAnalyticsLogEventWithProperties");
}

std::int32_t OrvAnalyticsLogEvent(const void* a, const void* b, const void* c, std::int32_t value)
{
    return Line("OrvAnalyticsLogEvent").pointer("a", a).pointer("b", b).pointer("c", c).number("value", value).finish(
        "OrvAnalyticsLogEvent");
}

std::int32_t OrvAnalyticsLogEventSynchronous(const void* a, const void* b, const void* c, std::int32_t value)
{
    return Line("OrvAnalyticsLogEventSynchronous")
        .pointer("a", a)
        .pointer("b", b)
        .pointer("c", c)
        .number("value", value)
        .finish("OrvAnalyticsLogEventSynchronous");
}

std::int32_t OrvAnalyticsSetProperty(const void* a, std::int32_t value)
{
    return Line("OrvAnalyticsSetProperty").pointer("a", a).number("value", value).finish("OrvAnalyticsSetProperty");
}

std::int32_t OrvAnalyticsSetCustomDimension(const void* a, const void* b)
{
    return Line("OrvAnalyticsSetCustomDimension").pointer("a", a).pointer("b", b).finish(
        "OrvAnalyticsSetCustomDimension");
}

std::int32_t OrvAnalyticsLogEventWithKvz(const void* a, const void* b, const void* c, std::int32_t value,
                                         const void* e)
{
    return Line("OrvAnalyticsLogEventWithKvz")
        .pointer("a", a)
        .pointer("b", b)
        .pointer("c", c)
        .number("value", value)
        .pointer("e", e)
        .finish("OrvAnalyticsLogEventWithKvz");
}

std::int32_t OrvAnalyticsIsKvzTokenExpired(const void* a, const void* b, const void* c)
{
    return Line("OrvAnalyticsIsKvzTokenExpired").pointer("a", a).pointer("b", b).pointer("c", c).finish(
        "OrvAnalyticsIsKvzTokenExpired");
}

std::int32_t OrvAnalyticsGetCachedZubConnectivity()
{
    return Line("OrvAnalyticsGetCachedZubConnectivity").finish("OrvAnalyticsGetCachedZubConnectivity");
}

std::int32_t DecodeKVZToken(const void* token, void* out, std::int32_t size)
{
    return Line("DecodeKVZToken").pointer("token", token).pointer("out", out).number("size", size).finish(
        "DecodeKVZToken");
}

void GetCustomerIdFromKVZToken(const void* token, void* out, std::int32_t size)
{
    Line("GetCustomerIdFromKVZToken").pointer("token", token).pointer("out", out).number("size", size).finishWithoutAnswer();
}

} // extern "C"

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH)
    {
        char path[MAX_PATH] = {};
        const DWORD n = GetModuleFileNameA(module, path, MAX_PATH);
        if (n > 0 && n < MAX_PATH)
        {
            const char* slash = std::strrchr(path, '\\');
            std::snprintf(gModule, sizeof gModule, "%s", slash ? slash + 1 : path);
        }
    }
    return TRUE;
}
