#include "Handover.h"

#include "Scoped.h"
#include "SessionSwitches.h"
#include "Trace.h"

#include <sddl.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

const wchar_t kContentSizeSwitch[] = L"/kuacontentsize:";
const wchar_t kFileContentSwitch[] = L"/kuafilecontent:";

namespace {

const HandoverCalls& Calls()
{
    return HandoverCallsHook().current();
}

// Everything one hand-over holds; released in a fixed order on every path.
struct HandoverResources
{
    Scoped::LocalMemory<PSECURITY_DESCRIPTOR> descriptor;
    Scoped::Handle mapping;
    Scoped::MappedView view;
    Scoped::Handle pipeRead;
    Scoped::Handle pipeWrite;
    Scoped::Handle process;
    Scoped::Handle thread;

    HandoverResources() = default;
    HandoverResources(const HandoverResources&) = delete;
    HandoverResources& operator=(const HandoverResources&) = delete;

    // The view before its mapping, then the pipe, the descriptor and the
    // viewer's handles: spelled out, not left to the order of the members.
    ~HandoverResources()
    {
        view.reset();
        mapping.reset();
        ClosePipe();
        descriptor.reset();
        process.reset();
        thread.reset();
    }

    void ClosePipe()
    {
        pipeRead.reset();
        pipeWrite.reset();
    }
};

// The handles a viewer is to inherit, as a handle-list attribute for the
// extended startup information. The list points into `handles` and `memory`,
// so all three live as long as this object; the list goes first.
struct InheritedHandles
{
    std::vector<HANDLE> handles;
    std::vector<unsigned char> memory;
    Scoped::ProcThreadAttributeList list;

    InheritedHandles() = default;
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    // False, and nothing to pass, when the list cannot be made.
    bool Build(const HandoverCalls& calls)
    {
        SIZE_T size = 0;
        calls.initializeProcThreadAttributeList(nullptr, 1, 0, &size);
        if (size == 0) {
            return false;
        }
        memory.assign(size, 0);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(memory.data());
        if (!calls.initializeProcThreadAttributeList(attributes, 1, 0, &size)) {
            return false;
        }
        list.reset(attributes);
        return calls.updateProcThreadAttribute(list.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                               handles.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
    }
};

// Writes the whole text, continuing after partial writes; 0 or the failing call's error.
DWORD WriteAll(const HandoverCalls& calls, HANDLE pipe, const std::wstring& text)
{
    const auto* bytes = reinterpret_cast<const BYTE*>(text.data());
    DWORD remaining = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    while (remaining > 0) {
        DWORD written = 0;
        if (!calls.writeFile(pipe, bytes, remaining, &written, nullptr)) {
            const DWORD error = GetLastError();
            return error ? error : ERROR_WRITE_FAULT;
        }
        // A write that makes no progress would never end.
        if (written == 0 || written > remaining) {
            return ERROR_WRITE_FAULT;
        }
        bytes += written;
        remaining -= written;
    }
    return ERROR_SUCCESS;
}

bool HandOverAndStart(const std::wstring& viewerCommandLine, const LaunchRequest& request)
{
    const HandoverCalls& calls = Calls();
    HandoverResources held;

    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = nullptr;
    attributes.bInheritHandle = TRUE;

    DWORD mappingBytes = 0;
    if (request.inlineMode) {
        if (!BuildCurrentUserSecurityDescriptor(held.descriptor.put())) {
            TraceLaunch(KTF_ERROR, LaunchTrace::NoSecurityDescriptor);
        } else {
            attributes.lpSecurityDescriptor = held.descriptor.get();
            const std::optional<DWORD> size = MappingSizeForText(request.launchFileText.size());
            if (!size) {
                TraceLaunchDword(KTF_ERROR, LaunchTrace::CreateFileMappingFailed, ERROR_ARITHMETIC_OVERFLOW);
            } else {
                mappingBytes = *size;
                held.mapping.reset(calls.createFileMapping(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0,
                                                           mappingBytes, nullptr));
                if (!held.mapping) {
                    TraceLaunchDword(KTF_ERROR, LaunchTrace::CreateFileMappingFailed, GetLastError());
                } else {
                    held.view.reset(calls.mapViewOfFile(held.mapping.get(), FILE_MAP_WRITE, 0, 0, 0));
                    if (!held.view) {
                        TraceLaunchDword(KTF_ERROR, LaunchTrace::MapViewFailed, GetLastError());
                        held.mapping.reset();
                    } else {
                        std::memcpy(held.view.get(), request.launchFileText.c_str(), mappingBytes);
                    }
                }
            }
        }
    }

    TraceLaunchText(KTF_INFO, LaunchTrace::InlineMode, request.inlineMode ? "true" : "false");

    if (request.inlineMode && held.mapping) {
        if (!calls.createPipe(held.pipeRead.put(), held.pipeWrite.put(), &attributes, 0)) {
            TraceLaunchDword(KTF_ERROR, LaunchTrace::CreatePipeFailed, GetLastError());
            // Whatever a failed call left in the outputs is not ours to close.
            held.pipeRead.release();
            held.pipeWrite.release();
        } else if (!calls.setHandleInformation(held.pipeWrite.get(), HANDLE_FLAG_INHERIT, 0)) {
            // An inherited write end would keep the viewer's input open forever.
            TraceLaunchDword(KTF_ERROR, LaunchTrace::SetHandleInformationFailed, GetLastError());
            held.ClosePipe();
        } else {
            const std::wstring text = FormatStandardInputText(mappingBytes, held.mapping.get());
            if (!text.empty()) {
                const DWORD error = WriteAll(calls, held.pipeWrite.get(), text);
                if (error != ERROR_SUCCESS) {
                    TraceLaunchDword(KTF_ERROR, LaunchTrace::PipeWriteFailed, error);
                    held.ClosePipe();
                }
            }
        }
    }

    // The viewer inherits what it is told about and nothing else the host holds.
    InheritedHandles inherited;
    if (held.mapping) {
        inherited.handles.push_back(held.mapping.get());
    }
    if (held.pipeRead) {
        inherited.handles.push_back(held.pipeRead.get());
    }
    const bool inherits = !inherited.handles.empty() && inherited.Build(calls);
    if (!inherits) {
        // Whatever the pipe holds could not reach the viewer.
        held.ClosePipe();
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(STARTUPINFOW);
    DWORD creationFlags = 0;
    if (inherits) {
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = inherited.list.get();
        creationFlags = EXTENDED_STARTUPINFO_PRESENT;
        if (held.pipeRead) {
            startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
            startup.StartupInfo.hStdInput = held.pipeRead.get();
        }
    }
    std::vector<wchar_t> commandLine(viewerCommandLine.begin(), viewerCommandLine.end());
    commandLine.push_back(L'\0');

    PROCESS_INFORMATION process{};
    const BOOL created = calls.createProcess(nullptr, commandLine.data(), nullptr, nullptr, inherits ? TRUE : FALSE,
                                             creationFlags, nullptr, nullptr, &startup.StartupInfo, &process);
    if (!created) {
        return false;
    }
    held.process.reset(process.hProcess);
    held.thread.reset(process.hThread);
    TraceLaunchDword(KTF_INFO, LaunchTrace::ViewerProcessCreated, process.dwProcessId);
    if (!calls.allowSetForegroundWindow(process.dwProcessId)) {
        TraceLaunchDword(KTF_ERROR, LaunchTrace::AllowForegroundFailed, GetLastError());
    }
    return true;
}

} // namespace

const HandoverCalls& PlatformHandoverCalls()
{
    static const HandoverCalls calls = {
        &::OpenProcessToken,
        &::GetTokenInformation,
        &::IsValidSid,
        &::ConvertSidToStringSidW,
        &::ConvertStringSecurityDescriptorToSecurityDescriptorW,
        &::CreateFileMappingW,
        &::MapViewOfFile,
        &::CreatePipe,
        &::SetHandleInformation,
        &::WriteFile,
        &::InitializeProcThreadAttributeList,
        &::UpdateProcThreadAttribute,
        &::CreateProcessW,
        &::AllowSetForegroundWindow,
    };
    return calls;
}

Seam::Hook<HandoverCalls>& HandoverCallsHook()
{
    static Seam::Hook<HandoverCalls> hook(PlatformHandoverCalls());
    return hook;
}

std::wstring GetTokenUserSidString(HANDLE token)
{
    const HandoverCalls& calls = Calls();
    DWORD size = 0;
    if (!calls.getTokenInformation(token, TokenUser, nullptr, 0, &size)) {
        const DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER) {
            TraceLaunchDword(KTF_ERROR, LaunchTrace::TokenUserSizeQueryFailed, error);
            return {};
        }
    }
    if (size == 0) {
        TraceLaunchDword(KTF_ERROR, LaunchTrace::TokenUserSizeZero, 0);
        return {};
    }
    // TOKEN_USER holds a pointer: keep the buffer pointer-aligned.
    std::vector<std::uint64_t> buffer((size + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t), 0);
    if (!calls.getTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        TraceLaunchDword(KTF_ERROR, LaunchTrace::TokenUserReadFailed, GetLastError());
        return {};
    }
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    if (!calls.isValidSid(user->User.Sid)) {
        TraceLaunchDword(KTF_ERROR, LaunchTrace::TokenUserSidInvalid, kTokenUserSidInvalidCode);
        return {};
    }
    LPWSTR raw = nullptr;
    if (!calls.convertSidToStringSid(user->User.Sid, &raw)) {
        TraceLaunchDword(KTF_ERROR, LaunchTrace::SidToStringFailed, GetLastError());
        return {};
    }
    const Scoped::LocalMemory<LPWSTR> text(raw);
    std::wstring sid;
    if (text) {
        sid = text.get();
    }
    return sid;
}

bool BuildCurrentUserSecurityDescriptor(PSECURITY_DESCRIPTOR* descriptor)
{
    if (!descriptor) {
        return false;
    }
    *descriptor = nullptr;
    const HandoverCalls& calls = Calls();
    std::wstring sid;
    {
        Scoped::Handle token;
        if (!calls.openProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
            token.release();
            TraceLaunchDword(KTF_ERROR, LaunchTrace::OpenProcessTokenFailed, GetLastError());
            return false;
        }
        sid = GetTokenUserSidString(token.get());
    }
    if (sid.empty()) {
        return false;
    }
    std::wstring sddl;
    sddl.reserve(512);
    sddl += L"D:P";
    sddl += L"(A;;FRFW;;;";
    sddl += sid;
    sddl += L")";
    if (!calls.convertStringSecurityDescriptor(sddl.c_str(), SDDL_REVISION_1, descriptor, nullptr)) {
        *descriptor = nullptr;
        TraceLaunchDword(KTF_ERROR, LaunchTrace::SddlConversionFailed, GetLastError());
        return false;
    }
    return true;
}

std::optional<DWORD> MappingSizeForText(std::size_t characters)
{
    // The viewer is told the size as a signed 32-bit decimal.
    constexpr std::size_t kMaxBytes = static_cast<std::size_t>(INT_MAX);
    if (characters > (kMaxBytes - sizeof(wchar_t)) / sizeof(wchar_t)) {
        return std::nullopt;
    }
    return static_cast<DWORD>(characters * sizeof(wchar_t) + sizeof(wchar_t));
}

std::wstring FormatStandardInputText(DWORD mappingBytes, HANDLE mapping)
{
    wchar_t buffer[kStandardInputBufferChars] = {};
    const int length = swprintf_s(buffer, kStandardInputBufferChars, L"%ls%d %ls%I64d", kContentSizeSwitch,
                                  static_cast<int>(mappingBytes), kFileContentSwitch,
                                  static_cast<long long>(reinterpret_cast<std::intptr_t>(mapping)));
    if (length <= 0) {
        return {};
    }
    return std::wstring(buffer, static_cast<std::size_t>(length));
}

bool HandOverAndStartViewer(const std::wstring& viewerCommandLine, const LaunchRequest& request)
{
    try {
        return HandOverAndStart(viewerCommandLine, request);
    } catch (...) {
        return false;
    }
}

bool StartViewer(const std::wstring& viewerPath, const LaunchRequest& request)
{
    try {
        return HandOverAndStart(BuildViewerCommandLine(viewerPath, request), request);
    } catch (...) {
        return false;
    }
}
