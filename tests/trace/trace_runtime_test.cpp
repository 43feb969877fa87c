#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <limits>
#include <numeric>
#include <thread>
#include <utility>

namespace {

const void* const kEnd = nullptr;

std::vector<unsigned char> Bytes(const void* data, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(data);
    return {p, p + size};
}

std::string GuidText(const GUID& g)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2],
                  g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

// Decoders match on these values, so each is checked against its written form.
TEST(TraceIdentity, GuidsNamesAndFlagNames)
{
    const std::pair<const GUID*, const char*> guids[] = {
        {&kTraceControlGuid, "{627451FC-A49A-42F3-9DAE-F2BA3D7A87FE}"},
        {&kTraceRegistrationGuid, "{9741DD02-EED1-490D-BA8D-6DC342214DD6}"},
        {&kEntryPointMessageGuid, "{7E7EB66E-91BC-3C2F-CB37-582FA8B1E8AF}"},
        {&kLauncherMessageGuid, "{2CC9B3F1-1E6E-374A-AC71-CA11CF672919}"},
        {&kTraceLoggingProviderGuid, "{C4830C11-6944-44A9-9363-03BB6F93000F}"},
    };
    for (const auto& [guid, text] : guids) {
        EXPECT_EQ(GuidText(*guid), text);
    }
    EXPECT_EQ(kTraceControlEntry.controlGuid, &kTraceControlGuid);
    EXPECT_STREQ(kTraceControlEntry.providerName, L"KuaClient_ConnectionManager_QZLauncher");
    EXPECT_STREQ(kTraceControlEntry.flagNames,
                 L" KTF_ERROR KTF_INFO KTF_PRIVATE KTF_ENTRYEXIT KTF_PROFILE KTF_UNITTEST KTF_WARNING KTF_FAILURE"
                 L" KTF_STARTEND KTF_LOADUNLOAD KTF_NOISE KTF_METRICS");
    EXPECT_STREQ(kTraceLoggingProviderName, "KtrLog_QyxCommon");
    EXPECT_EQ(kTraceMessageFlags, 43u);
}

class TraceRuntime : public ::testing::Test
{
protected:
    TraceCapture capture;
};

TEST_F(TraceRuntime, RegistrationUsesTheProviderIdentity)
{
    EXPECT_EQ(capture.registerCalls, 1);
    EXPECT_TRUE(IsEqualGUID(capture.lastControlGuid, kTraceControlGuid));
    EXPECT_TRUE(IsEqualGUID(capture.lastRegistrationGuid, kTraceRegistrationGuid));
    EXPECT_EQ(capture.lastCount, 1u);
    ASSERT_NE(gTraceControlBlock.load(), nullptr);
    // The platform writes the handle straight into the block.
    EXPECT_EQ(capture.lastHandleOut, &gTraceControlBlock.load()->registrationHandle);
    EXPECT_EQ(gTraceControlBlock.load()->registrationHandle, TraceCapture::kRegistration);
    EXPECT_EQ(gTraceControlBlock.load()->loggerHandle, 0u);

    EXPECT_EQ(UnregisterTraceProvider(), static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_EQ(gTraceControlBlock.load(), nullptr);
    EXPECT_EQ(capture.blockAtUnregister, nullptr) << "pointer cleared before unregistering";
    EXPECT_EQ(capture.unregisteredHandle, TraceCapture::kRegistration);
    // A second unregistration has nothing to do.
    EXPECT_EQ(UnregisterTraceProvider(), static_cast<ULONG>(ERROR_SUCCESS));
    EXPECT_EQ(capture.unregisterCalls, 1);
}

TEST_F(TraceRuntime, ControlCallbackStoresAndClearsTheSession)
{
    capture.sessionQueries.clear();
    ULONG size = 99;
    char buffer[64] = {};
    // The test's level and flags, through the fake session.
    capture.enable(11, 0x803);
    capture.sessionQueries.clear();
    EXPECT_EQ(TraceControlCallback(WMI_ENABLE_EVENTS, nullptr, &size, buffer), 0u);
    EXPECT_EQ(size, 0u);
    // Logger from the buffer, then level and flags of that logger, in that order.
    using Q = TraceCapture::SessionQuery;
    EXPECT_EQ(capture.sessionQueries, (std::vector<Q>{{'H', reinterpret_cast<ULONG_PTR>(buffer)},
                                                       {'L', TraceCapture::kSession},
                                                       {'F', TraceCapture::kSession}}));
    ASSERT_NE(gTraceControlBlock.load(), nullptr);
    EXPECT_EQ(gTraceControlBlock.load()->loggerHandle, TraceCapture::kSession);
    EXPECT_EQ(gTraceControlBlock.load()->enableLevel, 11);
    EXPECT_EQ(gTraceControlBlock.load()->enableFlags, 0x803u);

    size = 99;
    EXPECT_EQ(TraceControlCallback(WMI_DISABLE_EVENTS, nullptr, &size, nullptr), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(gTraceControlBlock.load()->loggerHandle, 0u);
    EXPECT_EQ(gTraceControlBlock.load()->enableLevel, 0);
    EXPECT_EQ(gTraceControlBlock.load()->enableFlags, 0u);

    for (int code : {0, 1, 2, 3, 6, 7, 8, 100}) {
        size = 99;
        EXPECT_EQ(TraceControlCallback(static_cast<WMIDPREQUESTCODE>(code), nullptr, &size, nullptr),
                  static_cast<ULONG>(ERROR_INVALID_PARAMETER))
            << code;
        EXPECT_EQ(size, 0u) << code;
    }
}

TEST_F(TraceRuntime, CallbackWithoutBlockChangesNothing)
{
    UnregisterTraceProvider();
    ULONG size = 5;
    char buffer[16] = {};
    EXPECT_EQ(TraceControlCallback(WMI_ENABLE_EVENTS, nullptr, &size, buffer), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(IsTraceEnabled(KTF_INFO));
}

TEST_F(TraceRuntime, GatingByLevelFlagAndSession)
{
    struct Case
    {
        UCHAR level;
        ULONG flags;
        bool error;
        bool info;
    };
    const Case cases[] = {
        {8, 0xFFFFFFFF, false, false}, {9, 0xFFFFFFFF, true, true}, {255, KTF_ERROR | KTF_INFO, true, true},
        {9, KTF_ERROR, true, false},   {9, KTF_INFO, false, true},  {9, 0x4, false, false},
        {0, KTF_ERROR, false, false},
    };
    for (const Case& c : cases) {
        capture.clear();
        capture.enable(c.level, c.flags);
        TraceLaunch(KTF_ERROR, LaunchTrace::EmptyCommandLine);
        TraceLaunchWide(KTF_ERROR, LaunchTrace::PublisherCheckFailed, L"C:\\viewer.exe");
        TraceLaunch(KTF_INFO, LaunchTrace::DriverEntered);
        TraceLaunchDword(KTF_INFO, LaunchTrace::ViewerProcessCreated, 42);
        std::vector<USHORT> expected;
        if (c.error) {
            expected.insert(expected.end(), {LaunchTrace::EmptyCommandLine, LaunchTrace::PublisherCheckFailed});
        }
        if (c.info) {
            expected.insert(expected.end(), {LaunchTrace::DriverEntered, LaunchTrace::ViewerProcessCreated});
        }
        EXPECT_EQ(capture.launcherNumbers(), expected) << int(c.level) << " " << c.flags;
    }
    // Disabled again: nothing more is written.
    capture.disable();
    capture.clear();
    TraceLaunch(KTF_ERROR, LaunchTrace::EmptyCommandLine);
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(TraceRuntime, RecordLayoutOfAMessageWithArguments)
{
    capture.enable();
    const DWORD value = 0xA1B2C3D4;
    const char text[] = "enabled";
    // The logger argument only fills the header word; the event goes to the block's session.
    const TRACEHANDLE headerWord = 0x1122334455667788ULL;
    EXPECT_EQ(WriteTraceMessage(headerWord, kTraceMessageFlags, &kLauncherMessageGuid, 30,
                                static_cast<const void*>(&value), sizeof value, static_cast<const void*>(text),
                                sizeof text, kEnd),
              0u);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    const CapturedTrace& r = records[0];
    EXPECT_EQ(r.session, TraceCapture::kSession);
    EXPECT_EQ(r.header.Size, 64 + 16 * 2);
    EXPECT_EQ(r.header.Class.Type, 0xFF);
    TRACEHANDLE word = 0;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(&r.header) + 8, sizeof word);
    EXPECT_EQ(word, headerWord);
    EXPECT_EQ(r.header.GuidPtr, reinterpret_cast<ULONGLONG>(&kLauncherMessageGuid));
    EXPECT_EQ(r.header.Flags, 0x001A0000u);
    EXPECT_EQ(r.number, 30);
    ASSERT_EQ(r.arguments.size(), 2u);
    EXPECT_EQ(r.arguments[0], Bytes(&value, sizeof value));
    EXPECT_EQ(r.arguments[1], Bytes(text, sizeof text));
}

TEST_F(TraceRuntime, SimpleMessageHasOnlyTheNumber)
{
    capture.enable();
    TraceSimpleMessage(TraceCapture::kSession, 24, &kLauncherMessageGuid);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].header.Size, 64);
    EXPECT_EQ(records[0].number, 24);
    EXPECT_TRUE(records[0].arguments.empty());
}

TEST_F(TraceRuntime, ArgumentLimitIs65536Bytes)
{
    capture.enable();
    std::vector<unsigned char> big(0x10000, 0x5A);
    EXPECT_EQ(WriteTraceMessage(TraceCapture::kSession, kTraceMessageFlags, &kLauncherMessageGuid, 10,
                                static_cast<const void*>(big.data()), big.size(), kEnd),
              0u);
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].arguments[0].size(), 0x10000u);

    // Split over two pairs, one byte more: refused and nothing written.
    const unsigned char one = 1;
    EXPECT_EQ(WriteTraceMessage(TraceCapture::kSession, kTraceMessageFlags, &kLauncherMessageGuid, 10,
                                static_cast<const void*>(big.data()), big.size(), static_cast<const void*>(&one),
                                std::size_t{1}, kEnd),
              kTraceStatusTooLarge);
    EXPECT_EQ(capture.records().size(), 1u);

    // Lengths whose sum wraps around to a small number are still far over the limit.
    const std::size_t half = (std::numeric_limits<std::size_t>::max)() / 2 + 1;
    EXPECT_EQ(WriteTraceMessage(TraceCapture::kSession, kTraceMessageFlags, &kLauncherMessageGuid, 10,
                                static_cast<const void*>(&one), half, static_cast<const void*>(&one), half, kEnd),
              kTraceStatusTooLarge);
    EXPECT_EQ(WriteTraceMessage(TraceCapture::kSession, kTraceMessageFlags, &kLauncherMessageGuid, 10,
                                static_cast<const void*>(&one), std::size_t{0x100000000ULL}, kEnd),
              kTraceStatusTooLarge);
    EXPECT_EQ(capture.records().size(), 1u);
}

TEST_F(TraceRuntime, EightPairsStaySeparateNineAreJoined)
{
    capture.enable();
    std::array<DWORD, 9> values{};
    std::iota(values.begin(), values.end(), 0x100u);
    const void* p[9];
    for (std::size_t i = 0; i < 9; ++i) {
        p[i] = &values[i];
    }
    const std::size_t s = sizeof(DWORD);
    WriteTraceMessage(1, kTraceMessageFlags, &kLauncherMessageGuid, 7, p[0], s, p[1], s, p[2], s, p[3], s, p[4], s,
                      p[5], s, p[6], s, p[7], s, kEnd);
    WriteTraceMessage(1, kTraceMessageFlags, &kLauncherMessageGuid, 8, p[0], s, p[1], s, p[2], s, p[3], s, p[4], s,
                      p[5], s, p[6], s, p[7], s, p[8], s, kEnd);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].header.Size, 64 + 16 * 8);
    ASSERT_EQ(records[0].arguments.size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(records[0].arguments[i], Bytes(&values[i], s));
    }
    EXPECT_EQ(records[1].header.Size, 80);
    ASSERT_EQ(records[1].arguments.size(), 1u);
    EXPECT_EQ(records[1].arguments[0], Bytes(values.data(), sizeof values));
}

TEST_F(TraceRuntime, WideStringRules)
{
    capture.enable();
    TraceWideStringMessage(TraceCapture::kSession, 10, &kLauncherMessageGuid, nullptr);
    TraceWideStringMessage(TraceCapture::kSession, 10, &kLauncherMessageGuid, L"");
    TraceWideStringMessage(TraceCapture::kSession, 10, &kLauncherMessageGuid, L"C:\\a.kua");
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].arguments[0], Bytes(L"NULL", 10));
    EXPECT_EQ(records[1].arguments[0], Bytes(L"<NULL>", 14));
    EXPECT_EQ(records[2].arguments[0], Bytes(L"C:\\a.kua", 18));
}

TEST_F(TraceRuntime, TextArgumentsKeepTheirNul)
{
    capture.enable();
    TraceLaunchText(KTF_INFO, LaunchTrace::CheckAnswered, "TRUE");
    TraceLaunchDword(KTF_ERROR, LaunchTrace::TokenUserSidInvalid, 1337);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].arguments[0], Bytes("TRUE", 5));
    EXPECT_EQ(records[1].dword(), 1337u);
    EXPECT_EQ(records[1].arguments[0].size(), 4u);
}

// The library entry point registers at most once per load and brackets the
// load with messages 10 and 11 of its own GUID.
TEST(TraceEntryPoint, AttachRegistersOnceDetachUnregisters)
{
    TraceCapture capture;
    capture.enable(9, KTF_INFO); // remembered by the fake session
    capture.disable();
    UnregisterTraceProvider();
    capture.enableOnRegister = true; // a session already running enables at registration
    capture.clear();
    const int registered = capture.registerCalls;

    auto entryNumbers = [&] {
        std::vector<USHORT> numbers;
        for (const auto& r : capture.records()) {
            EXPECT_TRUE(IsEqualGUID(r.guid, kEntryPointMessageGuid));
            numbers.push_back(r.number);
        }
        return numbers;
    };

    EXPECT_TRUE(LauncherDllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(capture.registerCalls, registered + 1);
    EXPECT_EQ(entryNumbers(), (std::vector<USHORT>{10}));

    EXPECT_TRUE(LauncherDllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(capture.registerCalls, registered + 1) << "registered once per load";
    EXPECT_EQ(entryNumbers(), (std::vector<USHORT>{10, 10}));

    EXPECT_TRUE(LauncherDllMain(nullptr, DLL_THREAD_ATTACH, nullptr));
    EXPECT_TRUE(LauncherDllMain(nullptr, DLL_THREAD_DETACH, nullptr));
    EXPECT_EQ(entryNumbers().size(), 2u);

    capture.unregisterCalls = 0;
    EXPECT_TRUE(LauncherDllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
    EXPECT_EQ(entryNumbers(), (std::vector<USHORT>{10, 10, 11}));
    EXPECT_EQ(gTraceControlBlock.load(), nullptr);
    EXPECT_EQ(capture.unregisterCalls, 1);
    // Message 11, then the pointer cleared, then the unregistration.
    EXPECT_EQ(capture.recordsAtUnregister, 3u);
    EXPECT_EQ(capture.blockAtUnregister, nullptr);
    EXPECT_EQ(capture.unregisteredHandle, TraceCapture::kRegistration);

    EXPECT_TRUE(LauncherDllMain(nullptr, DLL_PROCESS_DETACH, nullptr));
    EXPECT_EQ(capture.unregisterCalls, 1);
    EXPECT_TRUE(LauncherDllMain(nullptr, DLL_PROCESS_ATTACH, nullptr));
    EXPECT_EQ(capture.registerCalls, registered + 1);
    EXPECT_EQ(gTraceControlBlock.load(), nullptr);
    EXPECT_EQ(entryNumbers().size(), 3u);
}

// What the TraceLogging provider looked like to an early static initialiser of
// this program: it must already be registered by then.
REGHANDLE gHandleSeenEarly = 0;
struct EarlyInitialiser
{
    EarlyInitialiser() { gHandleSeenEarly = TraceLoggingProviderHandle(); }
};
__attribute__((init_priority(102))) EarlyInitialiser gEarlyInitialiser;

TEST(TraceLoggingProvider, RegisteredBeforeOtherStaticInitialisers)
{
    // Only telling where the platform's registration succeeds at all.
    const GUID probe = {0x1F0E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};
    REGHANDLE handle = 0;
    if (PlatformTraceCalls().eventRegister(&probe, nullptr, nullptr, &handle) != ERROR_SUCCESS) {
        GTEST_SKIP() << "no TraceLogging registration on this system";
    }
    PlatformTraceCalls().eventUnregister(handle);
    EXPECT_NE(gHandleSeenEarly, REGHANDLE{0});
}

struct TraceLoggingFake
{
    static inline GUID provider{};
    static inline PENABLECALLBACK callback = nullptr;
    static inline PVOID context = nullptr;
    static inline int registers = 0;
    static inline int unregisters = 0;
    static inline REGHANDLE unregistered = 0;
    static inline std::vector<unsigned char> traits;

    static ULONG WINAPI Register(LPCGUID id, PENABLECALLBACK cb, PVOID cbContext, PREGHANDLE handle)
    {
        ++registers;
        provider = *id;
        callback = cb;
        context = cbContext;
        *handle = 0xE7E7;
        return ERROR_SUCCESS;
    }
    static ULONG WINAPI Unregister(REGHANDLE handle)
    {
        ++unregisters;
        unregistered = handle;
        return ERROR_SUCCESS;
    }
    static ULONG SetTraits(REGHANDLE, const void* data, ULONG size)
    {
        traits = Bytes(data, size);
        return ERROR_SUCCESS;
    }
};

TEST(TraceLoggingProvider, RegistersWithNameTraitsAndUnregisters)
{
    UnregisterTraceLoggingProvider(); // the load-time registration went to the platform
    TraceCalls calls = PlatformTraceCalls();
    calls.eventRegister = &TraceLoggingFake::Register;
    calls.eventUnregister = &TraceLoggingFake::Unregister;
    calls.setProviderTraits = &TraceLoggingFake::SetTraits;
    Seam::ScopedOverride<TraceCalls> fake(TraceCallsHook(), calls);

    RegisterTraceLoggingProvider();
    EXPECT_EQ(TraceLoggingFake::registers, 1);
    EXPECT_TRUE(IsEqualGUID(TraceLoggingFake::provider, kTraceLoggingProviderGuid));
    EXPECT_NE(TraceLoggingFake::callback, nullptr);
    EXPECT_EQ(TraceLoggingProviderHandle(), REGHANDLE{0xE7E7});
    const char name[] = "KtrLog_QyxCommon";
    std::vector<unsigned char> expected = {static_cast<unsigned char>(2 + sizeof name), 0};
    expected.insert(expected.end(), name, name + sizeof name);
    EXPECT_EQ(TraceLoggingFake::traits, expected);

    UnregisterTraceLoggingProvider();
    EXPECT_EQ(TraceLoggingFake::unregisters, 1);
    EXPECT_EQ(TraceLoggingFake::unregistered, REGHANDLE{0xE7E7});
    EXPECT_EQ(TraceLoggingProviderHandle(), REGHANDLE{0});
    UnregisterTraceLoggingProvider();
    EXPECT_EQ(TraceLoggingFake::unregisters, 1);
}

TEST(TraceLoggingProvider, EnableCallbackStateIsReadableAndClearedAtUnregistration)
{
    UnregisterTraceLoggingProvider();
    TraceCalls calls = PlatformTraceCalls();
    calls.eventRegister = &TraceLoggingFake::Register;
    calls.eventUnregister = &TraceLoggingFake::Unregister;
    calls.setProviderTraits = &TraceLoggingFake::SetTraits;
    Seam::ScopedOverride<TraceCalls> fake(TraceCallsHook(), calls);
    RegisterTraceLoggingProvider();
    ASSERT_NE(TraceLoggingFake::callback, nullptr);

    // The platform calls back on a thread of its own.
    auto callback = [](ULONG enabled, UCHAR level, ULONGLONG any, ULONGLONG all) {
        std::thread([=] {
            TraceLoggingFake::callback(&kTraceLoggingProviderGuid, enabled, level, any, all, nullptr,
                                       TraceLoggingFake::context);
        }).join();
    };
    callback(1, 5, 0xF0, 0x0F);
    TraceLoggingSession session = TraceLoggingSessionState();
    EXPECT_EQ(session.enabled, 1u);
    EXPECT_EQ(session.level, 5);
    EXPECT_EQ(session.anyKeyword, 0xF0u);
    EXPECT_EQ(session.allKeyword, 0x0Fu);
    callback(0, 0, 0, 0);
    EXPECT_EQ(TraceLoggingSessionState().enabled, 0u);

    callback(1, 4, 1, 2);
    UnregisterTraceLoggingProvider();
    session = TraceLoggingSessionState();
    EXPECT_EQ(session.enabled, 0u);
    EXPECT_EQ(session.level, 0);
    EXPECT_EQ(session.anyKeyword, 0u);
    EXPECT_EQ(session.allKeyword, 0u);
}

TEST(TraceLoggingProvider, FailedRegistrationSetsNoTraits)
{
    UnregisterTraceLoggingProvider();
    TraceCalls calls = PlatformTraceCalls();
    calls.eventRegister = [](LPCGUID, PENABLECALLBACK, PVOID, PREGHANDLE) -> ULONG { return ERROR_ACCESS_DENIED; };
    calls.setProviderTraits = &TraceLoggingFake::SetTraits;
    TraceLoggingFake::traits.clear();
    Seam::ScopedOverride<TraceCalls> failing(TraceCallsHook(), calls);
    RegisterTraceLoggingProvider();
    EXPECT_EQ(TraceLoggingProviderHandle(), REGHANDLE{0});
    EXPECT_TRUE(TraceLoggingFake::traits.empty());
}

} // namespace
