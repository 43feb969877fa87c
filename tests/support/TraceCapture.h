// Test double for the platform's tracing calls: enables the launcher's provider
// through its real control callback and keeps every record TraceEvent would get.
#pragma once

#include "Trace.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct CapturedTrace
{
    TRACEHANDLE session = 0;     // handle given to TraceEvent
    EVENT_TRACE_HEADER header{}; // as written, pointers and all
    GUID guid{};                 // the message GUID the header points to
    USHORT number = 0;
    std::vector<std::vector<unsigned char>> arguments; // MOF fields 1.., bytes copied

    std::string text(std::size_t i = 0) const // 8-bit argument without its NUL
    {
        const auto& a = arguments.at(i);
        return std::string(a.begin(), a.end() - (a.empty() || a.back() ? 0 : 1));
    }
    std::string rawText(std::size_t i = 0) const // every byte, a terminator included
    {
        const auto& a = arguments.at(i);
        return std::string(a.begin(), a.end());
    }
    std::wstring wide(std::size_t i = 0) const
    {
        const auto& a = arguments.at(i);
        std::wstring w(a.size() / 2, L'\0');
        std::memcpy(&w[0], a.data(), w.size() * 2);
        if (!w.empty() && w.back() == L'\0') {
            w.pop_back();
        }
        return w;
    }
    std::wstring rawWide(std::size_t i = 0) const // every whole unit, a terminator included
    {
        const auto& a = arguments.at(i);
        std::wstring w(a.size() / 2, L'\0');
        if (!w.empty()) {
            std::memcpy(&w[0], a.data(), w.size() * 2);
        }
        return w;
    }
    DWORD dword(std::size_t i = 0) const
    {
        DWORD v = 0;
        std::memcpy(&v, arguments.at(i).data(), sizeof v);
        return v;
    }
};

class TraceCapture
{
public:
    static constexpr TRACEHANDLE kSession = 0x5E55;
    static constexpr TRACEHANDLE kRegistration = 0x4E6;

    // Installs the fake table and registers the provider; enable() turns a session on.
    TraceCapture()
    {
        instance() = this;
        TraceCalls calls = PlatformTraceCalls();
        calls.registerTraceGuids = &FakeRegister;
        calls.unregisterTraceGuids = &FakeUnregister;
        calls.traceEvent = &FakeTraceEvent;
        calls.getTraceLoggerHandle = &FakeLoggerHandle;
        calls.getTraceEnableLevel = &FakeLevel;
        calls.getTraceEnableFlags = &FakeFlags;
        calls_.emplace(TraceCallsHook(), calls);
        RegisterTraceProvider(kTraceControlEntry);
    }
    // The platform's table comes back after the provider is gone.
    ~TraceCapture()
    {
        disable();
        UnregisterTraceProvider();
        instance() = nullptr;
    }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Answers what the control callback returned; *sizeLeft gets what it left
    // in the buffer size it was handed.
    ULONG enable(UCHAR level = 9, ULONG flags = KTF_ERROR | KTF_INFO, ULONG* sizeLeft = nullptr)
    {
        level_ = level;
        flags_ = flags;
        ULONG size = 123;
        char buffer[64] = {};
        const ULONG status = TraceControlCallback(WMI_ENABLE_EVENTS, nullptr, &size, buffer);
        if (sizeLeft) {
            *sizeLeft = size;
        }
        return status;
    }
    void disable()
    {
        ULONG size = 0;
        TraceControlCallback(WMI_DISABLE_EVENTS, nullptr, &size, nullptr);
    }

    std::vector<CapturedTrace> records() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return records_;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        records_.clear();
    }
    // Message numbers under the launcher's GUID, in order.
    std::vector<USHORT> launcherNumbers() const
    {
        std::vector<USHORT> numbers;
        for (const auto& r : records()) {
            if (IsEqualGUID(r.guid, kLauncherMessageGuid)) {
                numbers.push_back(r.number);
            }
        }
        return numbers;
    }
    // Every record with this launcher message number, in order.
    std::vector<CapturedTrace> launcherRecords(USHORT number) const
    {
        std::vector<CapturedTrace> found;
        for (const auto& r : records()) {
            if (IsEqualGUID(r.guid, kLauncherMessageGuid) && r.number == number) {
                found.push_back(r);
            }
        }
        return found;
    }
    const CapturedTrace* find(USHORT number) const
    {
        static thread_local CapturedTrace found;
        for (const auto& r : records()) {
            if (IsEqualGUID(r.guid, kLauncherMessageGuid) && r.number == number) {
                found = r;
                return &found;
            }
        }
        return nullptr;
    }

    int registerCalls = 0;
    int unregisterCalls = 0;
    TRACEHANDLE unregisteredHandle = 0;
    // Set to enable the session while the provider registers, as a running session would.
    bool enableOnRegister = false;

private:
    static TraceCapture*& instance()
    {
        static TraceCapture* current = nullptr;
        return current;
    }

    static ULONG WINAPI FakeRegister(WMIDPREQUEST callback, PVOID, LPCGUID control, ULONG count,
                                     PTRACE_GUID_REGISTRATION registration, LPCWSTR, LPCWSTR, PTRACEHANDLE handle)
    {
        TraceCapture* self = instance();
        ++self->registerCalls;
        self->lastControlGuid = control ? *control : GUID{};
        self->lastCount = count;
        self->lastRegistrationGuid = registration && registration->Guid ? *registration->Guid : GUID{};
        self->lastHandleOut = handle;
        *handle = kRegistration;
        if (self->enableOnRegister) {
            ULONG size = 0;
            char buffer[64] = {};
            callback(WMI_ENABLE_EVENTS, nullptr, &size, buffer);
        }
        return ERROR_SUCCESS;
    }
    static ULONG WINAPI FakeUnregister(TRACEHANDLE handle)
    {
        TraceCapture* self = instance();
        ++self->unregisterCalls;
        self->unregisteredHandle = handle;
        self->blockAtUnregister = gTraceControlBlock.load();
        self->recordsAtUnregister = self->records().size();
        return ERROR_SUCCESS;
    }
    static TRACEHANDLE WINAPI FakeLoggerHandle(PVOID buffer)
    {
        instance()->sessionQueries.push_back({'H', reinterpret_cast<ULONG_PTR>(buffer)});
        return kSession;
    }
    static UCHAR WINAPI FakeLevel(TRACEHANDLE session)
    {
        instance()->sessionQueries.push_back({'L', session});
        return instance()->level_;
    }
    static ULONG WINAPI FakeFlags(TRACEHANDLE session)
    {
        instance()->sessionQueries.push_back({'F', session});
        return instance()->flags_;
    }

    static ULONG WINAPI FakeTraceEvent(TRACEHANDLE session, PEVENT_TRACE_HEADER header)
    {
        CapturedTrace record;
        record.session = session;
        record.header = *header;
        if (header->GuidPtr) {
            record.guid = *reinterpret_cast<const GUID*>(header->GuidPtr);
        }
        const auto* mof = reinterpret_cast<const MOF_FIELD*>(header + 1);
        const std::size_t fields = (header->Size - sizeof(EVENT_TRACE_HEADER)) / sizeof(MOF_FIELD);
        if (fields > 0 && mof[0].Length == sizeof(USHORT)) {
            std::memcpy(&record.number, reinterpret_cast<const void*>(mof[0].DataPtr), sizeof(USHORT));
        }
        for (std::size_t i = 1; i < fields; ++i) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(mof[i].DataPtr);
            record.arguments.emplace_back(bytes, bytes + mof[i].Length);
        }
        std::lock_guard<std::mutex> lock(instance()->mutex_);
        instance()->records_.push_back(std::move(record));
        return ERROR_SUCCESS;
    }

public:
    GUID lastControlGuid{};
    GUID lastRegistrationGuid{};
    ULONG lastCount = 0;
    PTRACEHANDLE lastHandleOut = nullptr;          // where registration put its handle
    TraceControlBlock* blockAtUnregister = nullptr; // block pointer as UnregisterTraceGuids saw it
    std::size_t recordsAtUnregister = 0;
    // Session queries of the control callback in order: 'H' with the buffer
    // address, 'L' and 'F' with the logger handle they were asked about.
    struct SessionQuery
    {
        char call;
        ULONG64 argument;
        bool operator==(const SessionQuery& o) const { return call == o.call && argument == o.argument; }
    };
    std::vector<SessionQuery> sessionQueries;

private:
    std::optional<Seam::ScopedOverride<TraceCalls>> calls_;
    UCHAR level_ = 0;
    ULONG flags_ = 0;
    mutable std::mutex mutex_;
    std::vector<CapturedTrace> records_;
};
