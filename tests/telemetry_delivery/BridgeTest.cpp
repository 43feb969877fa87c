// The analytics bridge on instances of its own: the records as the stand-in
// library reads them, every forwarding slot, missing exports, answers, Unload,
// the client-record and dimension copies, and the small helpers. Loading by
// search order and the process-wide instances run in probes (LoadingTest).
#include "OrvAnalytics.h"
#include "Scoped.h"
#include "TallyportRecord.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using tallytest::AnsiBinDir;
using tallytest::ScopedEnvironment;
using tallytest::TallyportCall;
using tallytest::TallyportRecording;

namespace {

std::uint64_t Address(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p);
}

std::uint64_t Le64(const std::vector<unsigned char>& bytes, std::size_t offset)
{
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

std::uint32_t Le32(const std::vector<unsigned char>& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

std::string Dll(const char* name)
{
    return AnsiBinDir() + "\\" + name;
}

const void* P(std::uintptr_t value)
{
    return reinterpret_cast<const void*>(value);
}

// Loads a build of the stand-in by its full path and unloads it at the end.
struct LoadedBridge
{
    explicit LoadedBridge(const char* dll = "Tallyport.dll") { loaded = bridge.Load(Dll(dll)); }
    ~LoadedBridge() { bridge.Unload(); }
    OrvAnalytics bridge;
    bool loaded = false;
};

AnalyticsClientInfo SampleClient(const AnalyticsKeyValue* dimensions = nullptr, std::int32_t count = 0)
{
    AnalyticsClientInfo info{};
    info.applicationId = "Orvanta.NimbrelApp.Win.Prod";
    info.platform = "Windows";
    info.deviceId = "4b1e0c52-8d1f-4f3a-9c55-0a1b2c3d4e5f";
    info.key = "sample-service-key-0000000000000";
    info.discoveryFilePath = "C:\\Temp\\zubDiscovery.txt";
    info.endpointUrl = "https://telemetry.example/telemetry/Orvanta.NimbrelApp.Win.Prod/";
    info.productName = "Orvanta.NimbrelApp";
    info.productVersion = "24.5.1";
    info.extra = "ninth";
    info.flags = 1;
    info.reserved = 0x1122334455667788ull;
    info.customDimensions = dimensions;
    info.customDimensionCount = count;
    return info;
}

// An owned object as the client builds it: its first virtual operation is its
// deleting destructor.
struct CountingObject
{
    AnalyticsOwnedObject base;
    int* deletions;
    unsigned int* lastFlags;
};

void* DeleteCounting(AnalyticsOwnedObject* self, unsigned int flags)
{
    auto* object = reinterpret_cast<CountingObject*>(self);
    ++*object->deletions;
    *object->lastFlags = flags;
    delete object;
    return nullptr;
}

const AnalyticsOwnedObjectTable kCountingTable{&DeleteCounting};

CountingObject* NewCountingObject(int* deletions, unsigned int* flags)
{
    return new CountingObject{{&kCountingTable}, deletions, flags};
}

} // namespace

TEST(AnalyticsRecords, V2CallHandsTheLibraryTheRecordTheBridgesClientCopyAndItsDimensions)
{
    TallyportRecording recording;
    LoadedBridge loaded;
    ASSERT_TRUE(loaded.loaded);
    OrvAnalytics& bridge = loaded.bridge;

    const AnalyticsKeyValue dimensions[] = {{"tenant", "t-1"}, {"ring", "r\"2"}};
    const AnalyticsClientInfo info = SampleClient(dimensions, 2);
    ASSERT_TRUE(bridge.SetClientInfo(info));
    ASSERT_TRUE(bridge.SetCustomDimensions(info));

    AnalyticsKeyValue properties[] = {{"a", "1"}, {"b", "two words"}};
    AnalyticsEventRecord record{"Feature.AppExperience.Panorel", 0xA1B2C3D4u, properties, 2};
    EXPECT_EQ(bridge.LogEventWithPropertiesV2(&record, true, -7), 1);

    const std::vector<TallyportCall> calls = recording.calls();
    ASSERT_EQ(calls.size(), 1u);
    const TallyportCall& call = calls[0];
    EXPECT_EQ(call.exportName, "OrvAnalyticsLogEventWithPropertiesV2");

    // The event record, read at its own address: name, flag, pairs, count.
    EXPECT_EQ(call.pointer("event"), Address(&record));
    const std::vector<unsigned char> event = call.bytes("event.bytes");
    ASSERT_EQ(event.size(), 32u);
    EXPECT_EQ(Le64(event, 0), Address(record.eventName));
    EXPECT_EQ(Le32(event, 8), 0xA1B2C3D4u);
    EXPECT_EQ(Le64(event, 16), Address(properties));
    EXPECT_EQ(Le32(event, 24), 2u);
    EXPECT_EQ(call.text("event.name"), "Feature.AppExperience.Panorel");
    const std::vector<unsigned char> pairs = call.bytes("property.bytes");
    ASSERT_EQ(pairs.size(), 32u);
    EXPECT_EQ(Le64(pairs, 0), Address(properties[0].key));
    EXPECT_EQ(Le64(pairs, 8), Address(properties[0].value));
    EXPECT_EQ(Le64(pairs, 16), Address(properties[1].key));
    EXPECT_EQ(Le64(pairs, 24), Address(properties[1].value));
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(call.pairs("property"), (Pairs{{"a", "1"}, {"b", "two words"}}));

    // The client record is the bridge's own copy: nine fresh strings, and
    // flags, reserved and the dimension fields left zero.
    const AnalyticsClientInfo& held = bridge.heldClientInfo();
    EXPECT_EQ(call.pointer("client"), Address(&held));
    const std::vector<unsigned char> client = call.bytes("client.bytes");
    ASSERT_EQ(client.size(), 112u);
    const char* const heldStrings[] = {held.applicationId, held.platform, held.deviceId,
                                       held.key, held.discoveryFilePath, held.endpointUrl,
                                       held.productName, held.productVersion, held.extra};
    const char* const givenStrings[] = {info.applicationId, info.platform, info.deviceId,
                                        info.key, info.discoveryFilePath, info.endpointUrl,
                                        info.productName, info.productVersion, info.extra};
    for (std::size_t i = 0; i < 9; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(Le64(client, i * 8), Address(heldStrings[i]));
        EXPECT_NE(heldStrings[i], givenStrings[i]);
        EXPECT_STREQ(heldStrings[i], givenStrings[i]);
    }
    EXPECT_EQ(Le32(client, 72), 0u);
    EXPECT_EQ(Le64(client, 80), 0u);
    EXPECT_EQ(Le64(client, 88), 0u);
    EXPECT_EQ(Le32(client, 96), 0u);
    EXPECT_EQ(Le64(client, 104), 0u);
    EXPECT_EQ(call.text("client.applicationId"), "Orvanta.NimbrelApp.Win.Prod");
    EXPECT_EQ(call.text("client.extra"), "ninth");
    EXPECT_TRUE(call.field("client.key").raw == tallytest::KeyFingerprint(info.key))
        << "the service key reached the library changed";

    // The dimensions go as their own arguments: the bridge's copies.
    EXPECT_EQ(call.pointer("dimensions"), Address(bridge.heldCustomDimensions()));
    EXPECT_EQ(call.number("dimensionCount"), 2);
    EXPECT_EQ(call.pairs("dimension"), (Pairs{{"tenant", "t-1"}, {"ring", "r\"2"}}));
    EXPECT_EQ(call.number("flag"), 1);
    EXPECT_EQ(call.number("value"), -7);
}

TEST(AnalyticsBridge, EverySlotReachesItsOwnExportWithItsArgumentsUnchanged)
{
    TallyportRecording recording;
    LoadedBridge loaded;
    ASSERT_TRUE(loaded.loaded);
    OrvAnalytics& b = loaded.bridge;
    AnalyticsKeyValue pair{"k", "v"};
    AnalyticsEventRecord record{"e", 0, nullptr, 0};

    struct Row
    {
        const char* exportName;
        std::function<std::int32_t()> call;
        std::map<std::string, std::string> fields; // raw values as recorded
    };
    const std::string pairAddress = [&] {
        char text[32];
        std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(Address(&pair)));
        return std::string(text);
    }();
    const std::vector<Row> rows = {
        {"OrvAnalyticsLogEvent", [&] { return b.LogEvent(P(0x1001), P(0x1002), P(0xFFFF800000001003ull), -1); },
         {{"a", "0x0000000000001001"}, {"b", "0x0000000000001002"}, {"c", "0xffff800000001003"}, {"value", "-1"}}},
        {"OrvAnalyticsLogEventWithProperties",
         [&] { return b.LogEventWithProperties("cat", "name", nullptr, 42, &pair, 1, 5); },
         {{"category", "\"cat\""}, {"name", "\"name\""}, {"label", "null"}, {"value", "42"}, {"pairs", pairAddress},
          {"pairCount", "1"}, {"flag", "1"}}},
        {"OrvAnalyticsLogEventWithProperties",
         [&] { return b.LogEventWithProperties("cat", "name", "lbl", -3, nullptr, 0, 0); },
         {{"label", "\"lbl\""}, {"value", "-3"}, {"pairs", "null"}, {"pairCount", "0"}, {"flag", "0"}}},
        {"OrvAnalyticsLogEventWithPropertiesV2", [&] { return b.LogEventWithPropertiesV2(&record, false, 2147483647); },
         {{"flag", "0"}, {"value", "2147483647"}, {"dimensions", "null"}, {"dimensionCount", "0"}}},
        {"OrvAnalyticsLogEventSynchronous", [&] { return b.LogEventSynchronous(P(0x2001), nullptr, P(0x2003), 7); },
         {{"a", "0x0000000000002001"}, {"b", "null"}, {"c", "0x0000000000002003"}, {"value", "7"}}},
        {"OrvAnalyticsSetProperty", [&] { return b.SetProperty(P(0x3001), -2147483647 - 1); },
         {{"a", "0x0000000000003001"}, {"value", "-2147483648"}}},
        {"OrvAnalyticsSetCustomDimension", [&] { return b.SetCustomDimension(P(0x4001), P(0x4002)); },
         {{"a", "0x0000000000004001"}, {"b", "0x0000000000004002"}}},
        {"OrvAnalyticsLogEventWithKvz", [&] { return b.LogEventWithKvz(P(0x5001), P(0x5002), P(0x5003), 9, P(0x5005)); },
         {{"a", "0x0000000000005001"}, {"c", "0x0000000000005003"}, {"value", "9"}, {"e", "0x0000000000005005"}}},
        {"OrvAnalyticsIsKvzTokenExpired", [&] { return b.IsKvzTokenExpired(P(0x6001), P(0x6002), P(0x6003)); },
         {{"a", "0x0000000000006001"}, {"b", "0x0000000000006002"}, {"c", "0x0000000000006003"}}},
        {"OrvAnalyticsGetCachedZubConnectivity", [&] { return b.GetCachedZubConnectivity(); }, {}},
        {"OrvAnalyticsForceLogEvent", [&] { return b.ForceLogEvent(&record); },
         {{"dimensions", "null"}, {"dimensionCount", "0"}}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.exportName);
        recording.clear();
        ScopedEnvironment answer(std::wstring(L"TALLYPORT_ANSWER_") + std::wstring(row.exportName, row.exportName + std::strlen(row.exportName)), L"-77");
        EXPECT_EQ(row.call(), -77) << "the export's answer is passed on unchanged";
        const std::vector<TallyportCall> calls = recording.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].exportName, row.exportName);
        for (const auto& [name, raw] : row.fields)
            EXPECT_EQ(calls[0].field(name).raw, raw) << name;
    }
}

TEST(AnalyticsBridge, SlotOrderOfTheInterface)
{
    // Itanium ABI: a pointer to a virtual member holds 1 + the slot's byte offset.
    auto slotOf = [](auto member) {
        std::uintptr_t raw = 0;
        std::memcpy(&raw, &member, sizeof raw);
        return static_cast<int>((raw - 1) / sizeof(void*));
    };
    EXPECT_EQ(slotOf(&IOrvAnalytics::LogEvent), 0);
    EXPECT_EQ(slotOf(&IOrvAnalytics::LogEventWithProperties), 1);
    EXPECT_EQ(slotOf(&IOrvAnalytics::LogEventWithPropertiesV2), 2);
    EXPECT_EQ(slotOf(&IOrvAnalytics::LogEventSynchronous), 3);
    EXPECT_EQ(slotOf(&IOrvAnalytics::Load), 4);
    EXPECT_EQ(slotOf(&IOrvAnalytics::Unload), 5);
    EXPECT_EQ(slotOf(&IOrvAnalytics::SetProperty), 6);
    EXPECT_EQ(slotOf(&IOrvAnalytics::SetCustomDimension), 7);
    EXPECT_EQ(slotOf(&IOrvAnalytics::LogEventWithKvz), 8);
    EXPECT_EQ(slotOf(&IOrvAnalytics::IsKvzTokenExpired), 9);
    EXPECT_EQ(slotOf(&IOrvAnalytics::GetCachedZubConnectivity), 10);
    EXPECT_EQ(slotOf(&IOrvAnalytics::ForceLogEvent), 11);
    // The destructor comes after the twelve.
    EXPECT_FALSE(std::has_virtual_destructor_v<IOrvAnalytics>);
    EXPECT_TRUE(std::has_virtual_destructor_v<OrvAnalytics>);
}

TEST(AnalyticsBridge, MissingExportsAnswerZeroWithoutACall)
{
    TallyportRecording recording;
    AnalyticsEventRecord record{"e", 0, nullptr, 0};
    {
        // Only optional exports missing: the load succeeds.
        LoadedBridge loaded("TallyportNoForce.dll");
        EXPECT_TRUE(loaded.loaded);
        EXPECT_EQ(loaded.bridge.ForceLogEvent(&record), 0);
        EXPECT_EQ(loaded.bridge.LogEventWithKvz(P(1), P(2), P(3), 4, P(5)), 0);
        EXPECT_TRUE(recording.calls().empty());
        EXPECT_EQ(loaded.bridge.LogEventWithPropertiesV2(&record, true, 1), 1);
        EXPECT_EQ(recording.calls().size(), 1u);
    }
    recording.clear();
    {
        // A required export missing: false, but what was found stays bound.
        LoadedBridge loaded("TallyportPartial.dll");
        EXPECT_FALSE(loaded.loaded);
        EXPECT_EQ(loaded.bridge.LogEventWithPropertiesV2(&record, true, 1), 0);
        EXPECT_TRUE(recording.calls().empty());
        EXPECT_EQ(loaded.bridge.SetProperty(P(1), 2), 1);
        EXPECT_EQ(loaded.bridge.ForceLogEvent(&record), 1);
        const std::vector<TallyportCall> calls = recording.calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].text("module"), "TallyportPartial.dll");
    }
}

TEST(AnalyticsBridge, ResolveExportsNeedsAModule)
{
    OrvAnalytics bridge;
    EXPECT_FALSE(bridge.ResolveExports());
    EXPECT_EQ(bridge.SetProperty(P(1), 1), 0);
    LoadedBridge loaded("TallyportNoForce.dll");
    ASSERT_TRUE(loaded.loaded);
    EXPECT_TRUE(loaded.bridge.ResolveExports());
}

TEST(AnalyticsBridge, AFailedLoadDropsTheModuleButKeepsTheBindings)
{
    TallyportRecording recording;
    LoadedBridge loaded;
    ASSERT_TRUE(loaded.loaded);
    ASSERT_NE(loaded.bridge.heldModule(), nullptr);
    // The reference the failed load drops becomes the test's, so the library
    // can go at the end.
    const Scoped::Module dropped(loaded.bridge.heldModule());

    EXPECT_FALSE(loaded.bridge.Load(AnsiBinDir() + "\\no such folder\\Tallyport.dll"));
    EXPECT_EQ(loaded.bridge.heldModule(), nullptr);
    EXPECT_EQ(loaded.bridge.SetProperty(P(1), 1), 1);
    EXPECT_EQ(recording.calls().size(), 1u);
}

TEST(AnalyticsBridge, UnloadLeavesEverySlotAnsweringZero)
{
    TallyportRecording recording;
    int deletions = 0;
    unsigned int flags = 0;
    OrvAnalytics bridge;
    ASSERT_TRUE(bridge.Load(Dll("Tallyport.dll")));
    AnalyticsKeyValue dimension{"d", "v"};
    AnalyticsClientInfo info = SampleClient(&dimension, 1);
    info.ownedObject = &NewCountingObject(&deletions, &flags)->base;
    ASSERT_TRUE(bridge.SetClientInfo(info));
    ASSERT_TRUE(bridge.SetCustomDimensions(info));

    bridge.Unload();
    EXPECT_EQ(bridge.heldModule(), nullptr);
    EXPECT_EQ(bridge.heldClientInfo().applicationId, nullptr);
    EXPECT_EQ(bridge.heldClientInfo().extra, nullptr);
    EXPECT_EQ(bridge.heldClientInfo().ownedObject, nullptr);
    EXPECT_EQ(bridge.heldCustomDimensions(), nullptr);
    EXPECT_EQ(bridge.heldCustomDimensionCount(), 0);
    EXPECT_EQ(deletions, 1);
    EXPECT_EQ(flags, 1u);

    AnalyticsEventRecord record{"e", 0, nullptr, 0};
    EXPECT_EQ(bridge.LogEvent(P(1), P(2), P(3), 4), 0);
    EXPECT_EQ(bridge.LogEventWithProperties("c", "n", nullptr, 1, nullptr, 0, 1), 0);
    EXPECT_EQ(bridge.LogEventWithPropertiesV2(&record, true, 1), 0);
    EXPECT_EQ(bridge.LogEventSynchronous(P(1), P(2), P(3), 4), 0);
    EXPECT_EQ(bridge.SetProperty(P(1), 1), 0);
    EXPECT_EQ(bridge.SetCustomDimension(P(1), P(2)), 0);
    EXPECT_EQ(bridge.LogEventWithKvz(P(1), P(2), P(3), 4, P(5)), 0);
    EXPECT_EQ(bridge.IsKvzTokenExpired(P(1), P(2), P(3)), 0);
    EXPECT_EQ(bridge.GetCachedZubConnectivity(), 0);
    EXPECT_EQ(bridge.ForceLogEvent(&record), 0);
    EXPECT_TRUE(recording.calls().empty());

    // A second Unload has nothing left to release.
    bridge.Unload();
    EXPECT_EQ(deletions, 1);
}

TEST(AnalyticsBridge, ClientRecordCopies)
{
    // An empty required string copies as null and makes the copy incomplete;
    // the others are copied all the same.
    {
        OrvAnalytics bridge;
        AnalyticsClientInfo info = SampleClient();
        info.deviceId = "";
        info.extra = nullptr;
        EXPECT_FALSE(bridge.SetClientInfo(info));
        EXPECT_EQ(bridge.heldClientInfo().deviceId, nullptr);
        EXPECT_STREQ(bridge.heldClientInfo().applicationId, info.applicationId);
        EXPECT_EQ(bridge.heldClientInfo().extra, nullptr);
        EXPECT_EQ(bridge.heldClientInfo().flags, 0u);
        EXPECT_EQ(bridge.heldClientInfo().reserved, 0u);
        bridge.Unload();
    }
    // A second record replaces the first; a different owned object replaces
    // (and deletes) the one taken over before, the same one is kept.
    {
        int deletions = 0;
        unsigned int flags = 0;
        OrvAnalytics bridge;
        AnalyticsClientInfo info = SampleClient();
        CountingObject* first = NewCountingObject(&deletions, &flags);
        info.ownedObject = &first->base;
        EXPECT_TRUE(bridge.SetClientInfo(info));
        EXPECT_TRUE(bridge.SetClientInfo(info));
        EXPECT_EQ(deletions, 0);
        info.ownedObject = &NewCountingObject(&deletions, &flags)->base;
        info.productVersion = "25.0";
        EXPECT_TRUE(bridge.SetClientInfo(info));
        EXPECT_EQ(deletions, 1);
        EXPECT_STREQ(bridge.heldClientInfo().productVersion, "25.0");
        EXPECT_EQ(bridge.heldClientInfo().ownedObject, info.ownedObject);
        bridge.FreeClientInfo();
        EXPECT_EQ(deletions, 2);
        EXPECT_EQ(bridge.heldClientInfo().ownedObject, nullptr);
    }
}

// A library may keep the client record's strings and the dimensions it was
// handed and read them at a later call: they stay valid until Unload, also
// when another record replaces them. The stand-in keeps them (TALLYPORT_KEEP)
// and reads them back at its next call. It runs in the probe, so that a copy
// freed too early, which the stand-in may fault reading, fails this test alone.
TEST(AnalyticsBridge, WhatTheLibraryWasHandedStaysValidUntilUnload)
{
    TallyportRecording recording;
    // A value of this run only: what an earlier run kept is not read.
    ScopedEnvironment keep(L"TALLYPORT_KEEP", recording.path());
    const qztest::ProgramRun run = qztest::RunProgram(qztest::BinDir() + L"\\analytics_probe.exe", L"bridge-kept");
    ASSERT_TRUE(run.started);
    ASSERT_FALSE(run.timedOut);
    EXPECT_FALSE(run.crashed) << std::hex << run.crashCode << ": the library read what it was handed after a free";
    EXPECT_EQ(run.exitCode, 0u);
    std::vector<std::string> answers;
    for (const std::string& line : run.lines) {
        for (const char* word : {"LOAD ", "SET ", "V2 ", "FORCE ", "AGAIN "}) {
            if (line.rfind(word, 0) == 0) {
                answers.push_back(line);
            }
        }
    }
    // Attempts with texts seen before make no new copies: the same texts keep
    // the held ones (the application identifier is in both records), the
    // first record's texts get the first copies back.
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "LOAD 1",
                           "SET first 1 1",
                           "V2 first 1",
                           "SET second 1 1",
                           "V2 second 1",
                           "FORCE second 1",
                           "SET second 1 1",
                           "AGAIN second deviceId=1 applicationId=1 dimensions=1",
                           "SET first 1 1",
                           "AGAIN first deviceId=1 productVersion=1 extra=1 dimensions=1 text=device-aaaa",
                       }));

    const std::vector<TallyportCall> calls = recording.calls();
    ASSERT_EQ(calls.size(), 3u);
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const tallytest::FieldValues firstKept = {
        {"kept.client.applicationId", "Orvanta.NimbrelApp.Win.Prod"},
        {"kept.client.deviceId", "device-aaaa"},
        {"kept.client.key", tallytest::KeyFingerprint("sample-service-key-0000000000000")},
        {"kept.client.productVersion", "24.5.1"},
        {"kept.client.extra", "extra-1"},
    };
    EXPECT_EQ(tallytest::FieldsLike(calls[1], firstKept), firstKept) << "the first record's copies, read later";
    EXPECT_EQ(calls[1].pairs("keptDimension"), (Pairs{{"tenant", "t-1"}, {"ring", "r-1"}}));
    EXPECT_EQ(calls[1].text("client.deviceId"), "device-bbbb");
    EXPECT_EQ(calls[2].text("kept.client.deviceId"), "device-bbbb");
    EXPECT_EQ(calls[2].pairs("keptDimension"), (Pairs{{"tenant", "t-2"}, {"ring", "r-2"}}));
}

namespace {

// Bytes in the busy blocks of the heap that malloc serves: under msvcrt a
// heap of the runtime's own, not the process heap. Nothing when the walk
// stops before the heap's end.
std::optional<std::size_t> CrtHeapBytesInUse()
{
    const HANDLE heap = reinterpret_cast<HANDLE>(_get_heap_handle());
    if (heap == nullptr || !HeapLock(heap))
        return std::nullopt;
    std::size_t total = 0;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry))
    {
        if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0)
            total += entry.cbData;
    }
    const DWORD error = GetLastError();
    HeapUnlock(heap);
    if (error != ERROR_NO_MORE_ITEMS)
        return std::nullopt;
    return total;
}

// One load's records: a first record with dimensions, then a second that
// replaces every text of the first, so that each first copy is set aside.
// Every text is new to the bridge (its round number is in it), so no round
// can take back a copy an earlier one set aside.
struct LoadRound
{
    static constexpr std::size_t kTextLength = 512;
    static constexpr std::size_t kDimensionCount = 3;

    explicit LoadRound(int round)
    {
        for (int record = 0; record < 2; ++record)
        {
            for (std::size_t i = 0; i < 9 + 2 * kDimensionCount; ++i)
            {
                std::string text = "round " + std::to_string(round) + " record " + std::to_string(record) + " text " +
                                   std::to_string(i) + " ";
                text.resize(kTextLength, static_cast<char>('a' + i));
                texts[record].push_back(std::move(text));
            }
        }
        for (int record = 0; record < 2; ++record)
        {
            const std::vector<std::string>& t = texts[record];
            for (std::size_t i = 0; i < kDimensionCount; ++i)
                dimensions[record][i] = {t[9 + 2 * i].c_str(), t[10 + 2 * i].c_str()};
            AnalyticsClientInfo& r = info[record];
            r = AnalyticsClientInfo{};
            r.applicationId = t[0].c_str();
            r.platform = t[1].c_str();
            r.deviceId = t[2].c_str();
            r.key = t[3].c_str();
            r.discoveryFilePath = t[4].c_str();
            r.endpointUrl = t[5].c_str();
            r.productName = t[6].c_str();
            r.productVersion = t[7].c_str();
            r.extra = t[8].c_str();
            r.flags = 1;
            r.customDimensions = dimensions[record];
            r.customDimensionCount = static_cast<std::int32_t>(kDimensionCount);
        }
    }
    LoadRound(const LoadRound&) = delete;
    LoadRound& operator=(const LoadRound&) = delete;

    // What the copies of one record take at least.
    static constexpr std::size_t kRecordBytes = (9 + 2 * kDimensionCount) * (kTextLength + 1);

    std::vector<std::string> texts[2];
    AnalyticsKeyValue dimensions[2][kDimensionCount]{};
    AnalyticsClientInfo info[2]{};
};

} // namespace

// Unload frees the copies set aside since the load, not only the held ones:
// rounds of new records, each ended by Unload, leave the heap in use as it
// was. A round that kept its set-aside copies would add one record's copies
// to it every time.
TEST(AnalyticsBridge, LoadAndUnloadRoundsLeaveTheHeapInUseFlat)
{
    // A reference of the test's own keeps the library mapped across rounds,
    // so that only the bridge's copies come and go, not the library's
    // runtime state.
    const Scoped::Module pinned(LoadLibraryA(Dll("Tallyport.dll").c_str()));
    ASSERT_TRUE(pinned);

    constexpr int kWarmUpRounds = 3;
    constexpr int kMeasuredRounds = 8;
    // Built before the first round: the rounds allocate nothing but the
    // bridge's own work.
    std::vector<std::unique_ptr<LoadRound>> rounds;
    for (int i = 0; i < kWarmUpRounds + kMeasuredRounds; ++i)
        rounds.push_back(std::make_unique<LoadRound>(i));
    std::optional<std::size_t> inUse[kWarmUpRounds + kMeasuredRounds];
    std::optional<std::size_t> whileHeld;

    OrvAnalytics bridge;
    const std::optional<std::size_t> before = CrtHeapBytesInUse();
    for (int i = 0; i < kWarmUpRounds + kMeasuredRounds; ++i)
    {
        const LoadRound& round = *rounds[i];
        const bool loaded = bridge.Load(Dll("Tallyport.dll"));
        const bool first = bridge.SetClientInfo(round.info[0]) && bridge.SetCustomDimensions(round.info[0]);
        const bool second = bridge.SetClientInfo(round.info[1]) && bridge.SetCustomDimensions(round.info[1]);
        if (i == 0)
            whileHeld = CrtHeapBytesInUse();
        bridge.Unload();
        ASSERT_TRUE(loaded && first && second) << "round " << i;
        inUse[i] = CrtHeapBytesInUse();
        ASSERT_TRUE(inUse[i].has_value()) << "round " << i << ": the heap walk stopped early";
    }

    // The walk sees the copies: both records' are there before the Unload.
    ASSERT_TRUE(before.has_value() && whileHeld.has_value());
    EXPECT_GE(*whileHeld, *before + 2 * LoadRound::kRecordBytes) << "the copies are not on the heap walked";

    // A leak of the set-aside copies adds at least one record's copies per
    // round; no measured round may stand half of that above the first.
    const std::size_t base = *inUse[kWarmUpRounds];
    std::size_t highest = base;
    std::string series;
    for (int i = kWarmUpRounds; i < kWarmUpRounds + kMeasuredRounds; ++i)
    {
        highest = std::max(highest, *inUse[i]);
        series += " " + std::to_string(*inUse[i]);
    }
    EXPECT_LT(highest - base, LoadRound::kRecordBytes / 2)
        << "the heap in use grew across rounds; bytes after each measured round:" << series;
}

TEST(AnalyticsBridge, CustomDimensionCopies)
{
    OrvAnalytics bridge;
    AnalyticsClientInfo none = SampleClient(nullptr, 3);
    EXPECT_TRUE(bridge.SetCustomDimensions(none));
    EXPECT_EQ(bridge.heldCustomDimensions(), nullptr);
    const AnalyticsKeyValue one[] = {{"a", "1"}};
    AnalyticsClientInfo negative = SampleClient(one, -1);
    EXPECT_TRUE(bridge.SetCustomDimensions(negative));
    EXPECT_EQ(bridge.heldCustomDimensionCount(), 0);

    // An empty value stays an empty text, not null.
    const AnalyticsKeyValue two[] = {{"tenant", "t"}, {"ring", ""}};
    EXPECT_TRUE(bridge.SetCustomDimensions(SampleClient(two, 2)));
    ASSERT_EQ(bridge.heldCustomDimensionCount(), 2);
    const AnalyticsKeyValue* held = bridge.heldCustomDimensions();
    ASSERT_NE(held, nullptr);
    EXPECT_STREQ(held[0].key, "tenant");
    EXPECT_STREQ(held[0].value, "t");
    EXPECT_NE(held[0].key, two[0].key);
    EXPECT_STREQ(held[1].key, "ring");
    ASSERT_NE(held[1].value, nullptr);
    EXPECT_STREQ(held[1].value, "");

    // New dimensions replace the old ones.
    EXPECT_TRUE(bridge.SetCustomDimensions(SampleClient(one, 1)));
    EXPECT_EQ(bridge.heldCustomDimensionCount(), 1);
    EXPECT_STREQ(bridge.heldCustomDimensions()[0].key, "a");
    bridge.FreeCustomDimensions();
    EXPECT_EQ(bridge.heldCustomDimensions(), nullptr);
    EXPECT_EQ(bridge.heldCustomDimensionCount(), 0);
}

TEST(AnalyticsBridge, DuplicateStringAndCompleteness)
{
    EXPECT_EQ(OrvAnalytics::DuplicateString(nullptr), nullptr);
    EXPECT_EQ(OrvAnalytics::DuplicateString(""), nullptr);
    const char text[] = "text";
    char* copy = OrvAnalytics::DuplicateString(text);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, text);
    EXPECT_STREQ(copy, "text");
    std::free(copy);

    const AnalyticsClientInfo complete = SampleClient();
    EXPECT_TRUE(OrvAnalytics::IsClientInfoComplete(complete));
    AnalyticsClientInfo emptyStrings = complete;
    emptyStrings.deviceId = "";
    emptyStrings.extra = nullptr;
    EXPECT_TRUE(OrvAnalytics::IsClientInfoComplete(emptyStrings)) << "only null counts as missing";
    for (std::size_t i = 0; i < 8; ++i)
    {
        AnalyticsClientInfo info = complete;
        const char** fields[] = {&info.applicationId, &info.platform, &info.deviceId, &info.key,
                                 &info.discoveryFilePath, &info.endpointUrl, &info.productName, &info.productVersion};
        *fields[i] = nullptr;
        EXPECT_FALSE(OrvAnalytics::IsClientInfoComplete(info)) << i;
    }
}

TEST(AnalyticsBridge, ToJsonObjectText)
{
    EXPECT_EQ(OrvAnalytics::ToJsonObjectText({}), "");
    EXPECT_EQ(OrvAnalytics::ToJsonObjectText({"a", "b"}), R"({"a":"b"})");
    EXPECT_EQ(OrvAnalytics::ToJsonObjectText({"a", "b", "c", "d"}), R"({"a":"b","c":"d"})");
    EXPECT_EQ(OrvAnalytics::ToJsonObjectText({"", ""}), R"({"":""})");

    // Keys and values that need escaping still give JSON that reads back as
    // the same texts.
    const std::vector<std::string> awkward = {"say \"hi\"", "C:\\Temp\\x", "line\nbreak\ttab", std::string("nul\x01", 4),
                                              "caf\xc3\xa9", "}{\",:"};
    const std::string text = OrvAnalytics::ToJsonObjectText(awkward);
    nlohmann::json parsed;
    ASSERT_NO_THROW(parsed = nlohmann::json::parse(text)) << text;
    ASSERT_TRUE(parsed.is_object());
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed.at("say \"hi\""), "C:\\Temp\\x");
    EXPECT_EQ(parsed.at("line\nbreak\ttab"), std::string("nul\x01", 4));
    EXPECT_EQ(parsed.at("caf\xc3\xa9"), "}{\",:");
    EXPECT_EQ(text.find('\n'), std::string::npos);

    // A last key without its value gets an empty one.
    EXPECT_EQ(OrvAnalytics::ToJsonObjectText({"only"}), R"({"only":""})");
    EXPECT_EQ(OrvAnalytics::ToJsonObjectText({"a", "b", "c"}), R"({"a":"b","c":""})");
}
