#include "Trace.h"

#include "Scoped.h"
#include "Seam.h"

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <memory>
#include <new>

// {627451FC-A49A-42F3-9DAE-F2BA3D7A87FE}
const GUID kTraceControlGuid = {0x627451FC, 0xA49A, 0x42F3, {0x9D, 0xAE, 0xF2, 0xBA, 0x3D, 0x7A, 0x87, 0xFE}};
// {9741DD02-EED1-490D-BA8D-6DC342214DD6}
const GUID kTraceRegistrationGuid = {0x9741DD02, 0xEED1, 0x490D, {0xBA, 0x8D, 0x6D, 0xC3, 0x42, 0x21, 0x4D, 0xD6}};
// {7E7EB66E-91BC-3C2F-CB37-582FA8B1E8AF}
const GUID kEntryPointMessageGuid = {0x7E7EB66E, 0x91BC, 0x3C2F, {0xCB, 0x37, 0x58, 0x2F, 0xA8, 0xB1, 0xE8, 0xAF}};
// {2CC9B3F1-1E6E-374A-AC71-CA11CF672919}
const GUID kLauncherMessageGuid = {0x2CC9B3F1, 0x1E6E, 0x374A, {0xAC, 0x71, 0xCA, 0x11, 0xCF, 0x67, 0x29, 0x19}};
// {C4830C11-6944-44A9-9363-03BB6F93000F}
const GUID kTraceLoggingProviderGuid = {0xC4830C11, 0x6944, 0x44A9, {0x93, 0x63, 0x03, 0xBB, 0x6F, 0x93, 0x00, 0x0F}};

const wchar_t kTraceProviderName[] = L"KuaClient_ConnectionManager_QZLauncher";
const wchar_t kTraceFlagNames[] =
    L" KTF_ERROR KTF_INFO KTF_PRIVATE KTF_ENTRYEXIT KTF_PROFILE KTF_UNITTEST KTF_WARNING KTF_FAILURE"
    L" KTF_STARTEND KTF_LOADUNLOAD KTF_NOISE KTF_METRICS";
const TraceControlEntry kTraceControlEntry = {&kTraceControlGuid, kTraceProviderName, kTraceFlagNames};
const char kTraceLoggingProviderName[] = "KtrLog_QyxCommon";

namespace {

// Forwarders rather than the imported addresses themselves, so that the table
// is constant-initialised and usable by the first static initialiser.
ULONG WINAPI PlatformRegisterTraceGuids(WMIDPREQUEST callback, PVOID context, LPCGUID control, ULONG count,
                                        PTRACE_GUID_REGISTRATION registration, LPCWSTR mofPath, LPCWSTR mofName,
                                        PTRACEHANDLE handle)
{
    return ::RegisterTraceGuidsW(callback, context, control, count, registration, mofPath, mofName, handle);
}
ULONG WINAPI PlatformUnregisterTraceGuids(TRACEHANDLE handle)
{
    return ::UnregisterTraceGuids(handle);
}
ULONG WINAPI PlatformTraceEvent(TRACEHANDLE handle, PEVENT_TRACE_HEADER header)
{
    return ::TraceEvent(handle, header);
}
TRACEHANDLE WINAPI PlatformGetTraceLoggerHandle(PVOID buffer)
{
    return ::GetTraceLoggerHandle(buffer);
}
UCHAR WINAPI PlatformGetTraceEnableLevel(TRACEHANDLE handle)
{
    return ::GetTraceEnableLevel(handle);
}
ULONG WINAPI PlatformGetTraceEnableFlags(TRACEHANDLE handle)
{
    return ::GetTraceEnableFlags(handle);
}
ULONG WINAPI PlatformEventRegister(LPCGUID provider, PENABLECALLBACK callback, PVOID context, PREGHANDLE handle)
{
    return ::EventRegister(provider, callback, context, handle);
}
ULONG WINAPI PlatformEventUnregister(REGHANDLE handle)
{
    return ::EventUnregister(handle);
}

ULONG PlatformSetProviderTraits(REGHANDLE handle, const void* metadata, ULONG size)
{
    using SetInformation = ULONG(WINAPI*)(REGHANDLE, EVENT_INFO_CLASS, PVOID, ULONG);
    // Only modules that are already loaded: a lookup, never a load.
    for (const wchar_t* name : {L"api-ms-win-eventing-provider-l1-1-0.dll", L"advapi32.dll"}) {
        Scoped::Module module;
        if (!GetModuleHandleExW(0, name, module.put())) {
            continue;
        }
        FARPROC proc = GetProcAddress(module.get(), "EventSetInformation");
        ULONG status = ERROR_NOT_SUPPORTED;
        if (proc) {
            auto setInformation = reinterpret_cast<SetInformation>(reinterpret_cast<void*>(proc));
            status = setInformation(handle, static_cast<EVENT_INFO_CLASS>(2), const_cast<void*>(metadata), size);
        }
        if (proc) {
            return status;
        }
    }
    return ERROR_NOT_SUPPORTED;
}

constexpr TraceCalls kPlatformCalls = {
    &PlatformRegisterTraceGuids, &PlatformUnregisterTraceGuids, &PlatformTraceEvent,
    &PlatformGetTraceLoggerHandle, &PlatformGetTraceEnableLevel, &PlatformGetTraceEnableFlags,
    &PlatformEventRegister, &PlatformEventUnregister, &PlatformSetProviderTraits,
};

// Constant-initialised: the TraceLogging registration below runs first of all
// static initialisers and already reads it.
Seam::Hook<TraceCalls> gCallsHook(kPlatformCalls);

const TraceCalls& Calls()
{
    return gCallsHook.current();
}

TraceControlBlock gBlock;
volatile LONG gRegistered = 0;

struct TraceRecord
{
    EVENT_TRACE_HEADER header;
    MOF_FIELD mof[9];
};
static_assert(sizeof(EVENT_TRACE_HEADER) == 48, "record layout");
static_assert(sizeof(MOF_FIELD) == 16, "record layout");

void RegisterWithPlatform(const GUID* controlGuid)
{
    std::unique_ptr<TRACE_GUID_REGISTRATION> registration(new (std::nothrow) TRACE_GUID_REGISTRATION);
    if (!registration) {
        return;
    }
    registration->Guid = &kTraceRegistrationGuid;
    registration->RegHandle = nullptr;

    std::memset(&gBlock, 0, sizeof gBlock);
    gTraceControlBlock.store(&gBlock);
    // The status is of no use: an unregistered provider simply never gets enabled.
    Calls().registerTraceGuids(&TraceControlCallback, nullptr, controlGuid, 1, registration.get(), nullptr, nullptr,
                              &gBlock.registrationHandle);
}

// TraceLogging provider state, as the platform's enable callback keeps it. The
// callback runs on a thread of the tracing system while any host thread may
// read the state, so every field is atomic; a reader may see a session being
// enabled or disabled half-way, as with the classic block.
struct TraceLoggingState
{
    std::atomic<REGHANDLE> handle{0};
    std::atomic<ULONG> enabled{0};
    std::atomic<UCHAR> level{0};
    std::atomic<ULONGLONG> anyKeyword{0};
    std::atomic<ULONGLONG> allKeyword{0};

    void clearSession()
    {
        enabled.store(0);
        level.store(0);
        anyKeyword.store(0);
        allKeyword.store(0);
    }
};
TraceLoggingState gTraceLogging;

struct ProviderMetadataBlob
{
    unsigned char bytes[2 + sizeof kTraceLoggingProviderName];
    constexpr ProviderMetadataBlob() : bytes()
    {
        const auto total = static_cast<unsigned>(sizeof bytes);
        bytes[0] = static_cast<unsigned char>(total & 0xFF);
        bytes[1] = static_cast<unsigned char>(total >> 8);
        for (std::size_t i = 0; i < sizeof kTraceLoggingProviderName; ++i) {
            bytes[2 + i] = static_cast<unsigned char>(kTraceLoggingProviderName[i]);
        }
    }
};
constexpr ProviderMetadataBlob kProviderMetadata;

void NTAPI TraceLoggingEnableCallback(LPCGUID, ULONG isEnabled, UCHAR level, ULONGLONG anyKeyword,
                                      ULONGLONG allKeyword, PEVENT_FILTER_DESCRIPTOR, PVOID context)
{
    auto* state = static_cast<TraceLoggingState*>(context);
    state->level.store(level);
    state->anyKeyword.store(anyKeyword);
    state->allKeyword.store(allKeyword);
    // Last, so that a reader who sees the session enabled sees its settings too.
    state->enabled.store(isEnabled);
}

// Registered first among the static objects, unregistered after the rest are gone.
struct TraceLoggingRegistration
{
    TraceLoggingRegistration() { RegisterTraceLoggingProvider(); }
    ~TraceLoggingRegistration() { UnregisterTraceLoggingProvider(); }
};
__attribute__((init_priority(101))) TraceLoggingRegistration gTraceLoggingRegistration;

} // namespace

std::atomic<TraceControlBlock*> gTraceControlBlock{nullptr};

const TraceCalls& PlatformTraceCalls()
{
    return kPlatformCalls;
}

Seam::Hook<TraceCalls>& TraceCallsHook()
{
    return gCallsHook;
}

namespace {
// The block is read once, so a provider unregistered meanwhile is never dereferenced.
TraceControlBlock* EnabledBlock(ULONG flag)
{
    TraceControlBlock* block = gTraceControlBlock.load();
    const bool enabled = block && block->loggerHandle != 0 && (block->enableFlags & flag) != 0 &&
                         block->enableLevel >= kTraceMinimumLevel;
    return enabled ? block : nullptr;
}
} // namespace

bool IsTraceEnabled(ULONG flag)
{
    return EnabledBlock(flag) != nullptr;
}

void RegisterTraceProvider(const TraceControlEntry& entry)
{
    RegisterWithPlatform(entry.controlGuid);
}

ULONG UnregisterTraceProvider()
{
    TraceControlBlock* block = gTraceControlBlock.exchange(nullptr);
    if (!block) {
        return ERROR_SUCCESS;
    }
    return Calls().unregisterTraceGuids(block->registrationHandle);
}

BOOL LauncherDllMain(HINSTANCE, DWORD reason, LPVOID)
{
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        if (InterlockedCompareExchange(&gRegistered, 1, 0) == 0) {
            RegisterWithPlatform(kTraceControlEntry.controlGuid);
        }
        if (TraceControlBlock* block = EnabledBlock(KTF_INFO)) {
            TraceSimpleMessage(block->loggerHandle, EntryTrace::ProcessAttach, &kEntryPointMessageGuid);
        }
        break;
    case DLL_PROCESS_DETACH:
        if (gTraceControlBlock.load()) {
            if (TraceControlBlock* block = EnabledBlock(KTF_INFO)) {
                TraceSimpleMessage(block->loggerHandle, EntryTrace::ProcessDetach, &kEntryPointMessageGuid);
            }
            UnregisterTraceProvider();
        }
        break;
    default:
        break;
    }
    return TRUE;
}

ULONG WINAPI TraceControlCallback(WMIDPREQUESTCODE requestCode, PVOID, ULONG* bufferSize, PVOID buffer)
{
    ULONG status = ERROR_SUCCESS;
    switch (requestCode) {
    case WMI_ENABLE_EVENTS:
        if (TraceControlBlock* block = gTraceControlBlock.load()) {
            const TraceCalls& calls = Calls();
            block->loggerHandle = calls.getTraceLoggerHandle(buffer);
            block->enableLevel = calls.getTraceEnableLevel(block->loggerHandle);
            block->enableFlags = calls.getTraceEnableFlags(block->loggerHandle);
        }
        break;
    case WMI_DISABLE_EVENTS:
        if (TraceControlBlock* block = gTraceControlBlock.load()) {
            block->loggerHandle = 0;
            block->enableFlags = 0;
            block->enableLevel = 0;
        }
        break;
    default:
        status = ERROR_INVALID_PARAMETER;
        break;
    }
    if (bufferSize) {
        *bufferSize = 0;
    }
    return status;
}

namespace {
// Walks the (pointer, length) pairs of a message up to the null pointer.
template <typename F>
void ForEachArgument(va_list args, F&& f)
{
    va_list walk;
    va_copy(walk, args);
    for (;;) {
        const void* data = va_arg(walk, const void*);
        if (!data) {
            break;
        }
        f(data, va_arg(walk, std::size_t));
    }
    va_end(walk);
}
} // namespace

ULONG WriteTraceMessage(TRACEHANDLE logger, ULONG, LPCGUID messageGuid, USHORT messageNumber, ...)
{
    TraceRecord record;
    std::memset(&record, 0, sizeof record);
    record.header.Class.Type = 0xFF;
    // The header word after the class is the historical-context slot of the node view.
    std::memcpy(reinterpret_cast<unsigned char*>(&record.header) + 8, &logger, sizeof logger);
    record.header.GuidPtr = reinterpret_cast<ULONGLONG>(messageGuid);
    record.header.Flags = WNODE_FLAG_TRACED_GUID | WNODE_FLAG_USE_GUID_PTR | WNODE_FLAG_USE_MOF_PTR;
    record.mof[0].DataPtr = reinterpret_cast<ULONG64>(&messageNumber);
    record.mof[0].Length = sizeof messageNumber;

    std::size_t count = 0;
    std::size_t total = 0;
    va_list args;
    va_start(args, messageNumber);
    ForEachArgument(args, [&](const void* data, std::size_t length) {
        ++count;
        // Saturates just past the limit, so no sum of lengths can wrap back under it.
        if (total <= kTraceMaxArgumentBytes) {
            total = length > kTraceMaxArgumentBytes - total ? kTraceMaxArgumentBytes + 1 : total + length;
        }
        if (count <= 8) {
            record.mof[count].DataPtr = reinterpret_cast<ULONG64>(data);
            record.mof[count].Length = static_cast<ULONG>(length);
        }
    });

    if (total > kTraceMaxArgumentBytes) {
        va_end(args);
        return kTraceStatusTooLarge;
    }
    TraceControlBlock* block = gTraceControlBlock.load();
    const TRACEHANDLE session = block ? block->loggerHandle : 0;
    if (count <= 8) {
        va_end(args);
        record.header.Size = static_cast<USHORT>(sizeof(EVENT_TRACE_HEADER) + sizeof(MOF_FIELD) * (count + 1));
        return Calls().traceEvent(session, &record.header);
    }

    const Scoped::LocalMemory<unsigned char*> joined(static_cast<unsigned char*>(LocalAlloc(LMEM_FIXED, total)));
    if (!joined) {
        va_end(args);
        return kTraceStatusNoMemory;
    }
    std::size_t offset = 0;
    ForEachArgument(args, [&](const void* data, std::size_t length) {
        std::memcpy(joined.get() + offset, data, length);
        offset += length;
    });
    va_end(args);
    record.mof[1].DataPtr = reinterpret_cast<ULONG64>(joined.get());
    record.mof[1].Length = static_cast<ULONG>(total);
    record.header.Size = static_cast<USHORT>(sizeof(EVENT_TRACE_HEADER) + sizeof(MOF_FIELD) * 2);
    return Calls().traceEvent(session, &record.header);
}

ULONG TraceSimpleMessage(TRACEHANDLE logger, USHORT messageNumber, LPCGUID messageGuid)
{
    return WriteTraceMessage(logger, kTraceMessageFlags, messageGuid, messageNumber, static_cast<const void*>(nullptr));
}

ULONG TraceWideStringMessage(TRACEHANDLE logger, USHORT messageNumber, LPCGUID messageGuid, const wchar_t* text)
{
    const wchar_t* sent = text;
    std::size_t bytes = 0;
    if (!text) {
        sent = L"NULL";
        bytes = 10;
    } else if (!*text) {
        sent = L"<NULL>";
        bytes = 14;
    } else {
        bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    }
    return WriteTraceMessage(logger, kTraceMessageFlags, messageGuid, messageNumber, static_cast<const void*>(sent),
                             bytes, static_cast<const void*>(nullptr));
}

void TraceLaunch(ULONG flag, USHORT number)
{
    if (TraceControlBlock* block = EnabledBlock(flag)) {
        TraceSimpleMessage(block->loggerHandle, number, &kLauncherMessageGuid);
    }
}

void TraceLaunchDword(ULONG flag, USHORT number, DWORD value)
{
    if (TraceControlBlock* block = EnabledBlock(flag)) {
        WriteTraceMessage(block->loggerHandle, kTraceMessageFlags, &kLauncherMessageGuid, number,
                          static_cast<const void*>(&value), sizeof value, static_cast<const void*>(nullptr));
    }
}

void TraceLaunchText(ULONG flag, USHORT number, const char* text)
{
    if (TraceControlBlock* block = EnabledBlock(flag)) {
        WriteTraceMessage(block->loggerHandle, kTraceMessageFlags, &kLauncherMessageGuid, number,
                          static_cast<const void*>(text), std::strlen(text) + 1, static_cast<const void*>(nullptr));
    }
}

void TraceLaunchWide(ULONG flag, USHORT number, const wchar_t* text)
{
    if (TraceControlBlock* block = EnabledBlock(flag)) {
        TraceWideStringMessage(block->loggerHandle, number, &kLauncherMessageGuid, text);
    }
}

void RegisterTraceLoggingProvider()
{
    if (gTraceLogging.handle.load()) {
        return;
    }
    const TraceCalls& calls = Calls();
    REGHANDLE handle = 0;
    if (calls.eventRegister(&kTraceLoggingProviderGuid, &TraceLoggingEnableCallback, &gTraceLogging, &handle) !=
        ERROR_SUCCESS) {
        return;
    }
    gTraceLogging.handle.store(handle);
    calls.setProviderTraits(handle, kProviderMetadata.bytes, sizeof kProviderMetadata.bytes);
}

void UnregisterTraceLoggingProvider()
{
    if (const REGHANDLE handle = gTraceLogging.handle.load()) {
        // The platform calls the callback no more once this returns.
        Calls().eventUnregister(handle);
        gTraceLogging.handle.store(0);
        gTraceLogging.clearSession();
    }
}

REGHANDLE TraceLoggingProviderHandle()
{
    return gTraceLogging.handle.load();
}

TraceLoggingSession TraceLoggingSessionState()
{
    TraceLoggingSession session;
    session.enabled = gTraceLogging.enabled.load();
    session.level = gTraceLogging.level.load();
    session.anyKeyword = gTraceLogging.anyKeyword.load();
    session.allKeyword = gTraceLogging.allKeyword.load();
    return session;
}

TraceLoggingProviderMetadata TraceLoggingMetadata()
{
    return {kProviderMetadata.bytes, sizeof kProviderMetadata.bytes};
}
