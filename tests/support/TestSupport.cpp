#include "TestSupport.h"

#include "Scoped.h"

#include <gtest/gtest.h>
#include <sddl.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace qztest {
namespace {

// Sets the variables for a child and clears them again afterwards.
class ScopedEnv
{
public:
    explicit ScopedEnv(const EnvList& env) : env_(env)
    {
        for (const auto& item : env_) {
            wchar_t old[32767];
            const DWORD n = GetEnvironmentVariableW(item.first.c_str(), old, 32767);
            saved_.emplace_back(n > 0 && n < 32767, std::wstring(old, n < 32767 ? n : 0));
            SetEnvironmentVariableW(item.first.c_str(), item.second.c_str());
        }
    }
    ~ScopedEnv()
    {
        for (std::size_t i = 0; i < env_.size(); ++i) {
            SetEnvironmentVariableW(env_[i].first.c_str(), saved_[i].first ? saved_[i].second.c_str() : nullptr);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const EnvList& env_;
    std::vector<std::pair<bool, std::wstring>> saved_;
};

std::string ReadProcessString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info)
{
    const SIZE_T units = info.nDebugStringLength;
    if (units == 0 || units > 65536) {
        return {};
    }
    if (info.fUnicode) {
        std::wstring text(units, L'\0');
        SIZE_T got = 0;
        if (!ReadProcessMemory(process, info.lpDebugStringData, &text[0], units * sizeof(wchar_t), &got)) {
            return "<unreadable>";
        }
        text.resize(got / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') {
            text.pop_back();
        }
        return Utf8(text);
    }
    std::string text(units, '\0');
    SIZE_T got = 0;
    if (!ReadProcessMemory(process, info.lpDebugStringData, &text[0], units, &got)) {
        return "<unreadable>";
    }
    text.resize(got);
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    return text;
}

void RunDebugLoop(ProgramRun& run, const PROCESS_INFORMATION& pi, DWORD timeoutMs)
{
    bool initialBreak = false;
    for (;;) {
        DEBUG_EVENT ev = {};
        if (!WaitForDebugEvent(&ev, timeoutMs)) {
            run.timedOut = true;
            TerminateProcess(pi.hProcess, 0xDEAD);
            DebugActiveProcessStop(pi.dwProcessId);
            return;
        }
        DWORD continueStatus = DBG_CONTINUE;
        bool finished = false;
        if (ev.dwProcessId != pi.dwProcessId) {
            // Left over from an earlier program this thread debugged (one that
            // timed out): release what it hands us and let it go on.
            if (ev.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT) {
                Scoped::Handle(ev.u.CreateProcessInfo.hFile).reset();
            } else if (ev.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT) {
                Scoped::Handle(ev.u.LoadDll.hFile).reset();
            } else if (ev.dwDebugEventCode == EXCEPTION_DEBUG_EVENT) {
                continueStatus = DBG_EXCEPTION_NOT_HANDLED;
            }
            ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, continueStatus);
            continue;
        }
        switch (ev.dwDebugEventCode) {
        case CREATE_PROCESS_DEBUG_EVENT:
            // The debugger owns the image file's handle.
            Scoped::Handle(ev.u.CreateProcessInfo.hFile).reset();
            break;
        case LOAD_DLL_DEBUG_EVENT:
            Scoped::Handle(ev.u.LoadDll.hFile).reset();
            break;
        case OUTPUT_DEBUG_STRING_EVENT:
            run.debug.push_back(ReadProcessString(pi.hProcess, ev.u.DebugString));
            break;
        case EXCEPTION_DEBUG_EVENT: {
            const DWORD code = ev.u.Exception.ExceptionRecord.ExceptionCode;
            if (code == EXCEPTION_BREAKPOINT && !initialBreak) {
                initialBreak = true;
                break;
            }
            continueStatus = DBG_EXCEPTION_NOT_HANDLED;
            if (!ev.u.Exception.dwFirstChance) {
                run.crashed = true;
                run.crashCode = code;
            }
            break;
        }
        case EXIT_PROCESS_DEBUG_EVENT:
            run.exitCode = ev.u.ExitProcess.dwExitCode;
            finished = true;
            break;
        default:
            break;
        }
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, continueStatus);
        if (finished) {
            return;
        }
    }
}

} // namespace

std::wstring BinDir()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    const auto slash = dir.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : dir.substr(0, slash);
}

std::string Utf8(const std::wstring& text)
{
    if (text.empty()) {
        return {};
    }
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty()) {
        return {};
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], n);
    return out;
}

std::vector<std::string> ProgramRun::LinesStartingWith(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const auto& line : lines) {
        if (line.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(line);
        }
    }
    return out;
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A child whose standard output and error go to a temporary file, not a pipe:
// nothing can block on a full pipe. The file goes with its last handle, even
// when a program the child started (a viewer, say) still holds the inherited
// one. After the start the parent's handles are no longer inheritable, so a
// program started later does not hold this one's output.
struct Child
{
    bool started = false;
    std::wstring outPath;
    Scoped::Handle out;
    Scoped::Handle process;
    Scoped::Handle thread;
    DWORD processId = 0;
};

Child StartChild(const std::wstring& exe, const std::wstring& arguments, const EnvList& env, bool debug)
{
    Child child;
    wchar_t tempDir[MAX_PATH] = {};
    wchar_t outPath[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, tempDir);
    if (!GetTempFileNameW(tempDir, L"qzt", 0, outPath)) {
        return child;
    }
    child.outPath = outPath;
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    child.out.reset(CreateFileW(outPath, GENERIC_WRITE, kShareAll, &inherit, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    Scoped::Handle in(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr));
    if (!child.out) {
        DeleteFileW(outPath);
        return child;
    }
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in ? in.get() : nullptr;
    si.hStdOutput = child.out.get();
    si.hStdError = child.out.get();
    PROCESS_INFORMATION pi = {};
    {
        ScopedEnv scoped(env);
        child.started = CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                                       debug ? DEBUG_ONLY_THIS_PROCESS : 0, nullptr, nullptr, &si, &pi) != FALSE;
    }
    SetHandleInformation(child.out.get(), HANDLE_FLAG_INHERIT, 0);
    if (child.started) {
        child.process.reset(pi.hProcess);
        child.thread.reset(pi.hThread);
        child.processId = pi.dwProcessId;
    }
    return child;
}

// What the child wrote, line by line, once it has ended.
void CollectOutput(const Child& child, ProgramRun& run)
{
    std::string text;
    Scoped::Handle reader(CreateFileW(child.outPath.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    char chunk[4096];
    DWORD got = 0;
    while (reader && ReadFile(reader.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
        text.append(chunk, got);
    }
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        run.lines.push_back(line);
    }
}

void AwaitExit(HANDLE process, DWORD timeoutMs, ProgramRun& run)
{
    if (WaitForSingleObject(process, timeoutMs) != WAIT_OBJECT_0) {
        run.timedOut = true;
        TerminateProcess(process, 0xDEAD);
        WaitForSingleObject(process, 10000);
    } else {
        GetExitCodeProcess(process, &run.exitCode);
    }
}

} // namespace

ProgramRun RunProgram(const std::wstring& exe, const std::wstring& arguments, const EnvList& env, bool captureDebug,
                      DWORD timeoutMs)
{
    ProgramRun run;
    const Child child = StartChild(exe, arguments, env, captureDebug);
    run.started = child.started;
    if (!run.started) {
        return run;
    }
    if (captureDebug) {
        PROCESS_INFORMATION pi = {};
        pi.hProcess = child.process.get();
        pi.hThread = child.thread.get();
        pi.dwProcessId = child.processId;
        RunDebugLoop(run, pi, timeoutMs);
        WaitForSingleObject(child.process.get(), 10000);
    } else {
        AwaitExit(child.process.get(), timeoutMs, run);
    }
    CollectOutput(child, run);
    return run;
}

StartedProgram::StartedProgram(const std::wstring& exe, const std::wstring& arguments, const EnvList& env)
{
    Child child = StartChild(exe, arguments, env, false);
    started_ = child.started;
    outPath_ = std::move(child.outPath);
    out_ = std::move(child.out);
    process_ = std::move(child.process);
}

StartedProgram::~StartedProgram()
{
    if (process_) {
        TerminateProcess(process_.get(), 0xDEAD);
        WaitForSingleObject(process_.get(), 10000);
    }
}

ProgramRun StartedProgram::Finish(DWORD timeoutMs)
{
    ProgramRun run;
    run.started = started_;
    if (!process_) {
        return run;
    }
    Child child;
    child.outPath = outPath_;
    child.out = std::move(out_);
    child.process = std::move(process_);
    AwaitExit(child.process.get(), timeoutMs, run);
    CollectOutput(child, run);
    return run;
}

RegistryValueGuard::RegistryValueGuard(HKEY root, REGSAM view, std::wstring subKey, std::wstring valueName)
    : root_(root), view_(view), subKey_(std::move(subKey)), valueName_(std::move(valueName))
{
    // Find the first key of the path that is missing; everything from there on is ours.
    std::size_t pos = 0;
    while (pos <= subKey_.size()) {
        const std::size_t next = subKey_.find(L'\\', pos);
        const std::wstring prefix = subKey_.substr(0, next);
        Scoped::RegKey probe;
        if (RegOpenKeyExW(root_, prefix.c_str(), 0, KEY_READ | view_, probe.put()) != ERROR_SUCCESS) {
            firstMissing_ = prefix;
            return;
        }
        if (next == std::wstring::npos) {
            break;
        }
        pos = next + 1;
    }
    Scoped::RegKey key;
    if (RegOpenKeyExW(root_, subKey_.c_str(), 0, KEY_READ | view_, key.put()) != ERROR_SUCCESS) {
        return;
    }
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), valueName_.c_str(), nullptr, &type_, nullptr, &size) == ERROR_SUCCESS) {
        data_.resize(size);
        if (RegQueryValueExW(key.get(), valueName_.c_str(), nullptr, &type_, data_.data(), &size) == ERROR_SUCCESS) {
            data_.resize(size);
            hadValue_ = true;
        }
    }
}

RegistryValueGuard::~RegistryValueGuard()
{
    if (!firstMissing_.empty()) {
        // Delete the keys we created, deepest first.
        std::wstring path = subKey_;
        while (path.size() >= firstMissing_.size()) {
            RegDeleteKeyExW(root_, path.c_str(), view_, 0);
            const auto slash = path.find_last_of(L'\\');
            if (slash == std::wstring::npos) {
                break;
            }
            path.resize(slash);
        }
        return;
    }
    if (hadValue_) {
        WriteValue(root_, view_, subKey_, valueName_, type_, data_.data(), static_cast<DWORD>(data_.size()));
    } else {
        DeleteValue(root_, view_, subKey_, valueName_);
    }
}

bool WriteValue(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& valueName, DWORD type,
                const void* bytes, DWORD size)
{
    Scoped::RegKey key;
    if (RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, key.put(), nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    return RegSetValueExW(key.get(), valueName.c_str(), 0, type, static_cast<const BYTE*>(bytes), size) ==
           ERROR_SUCCESS;
}

bool WriteString(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& valueName,
                 const std::wstring& text, DWORD type)
{
    return WriteValue(root, view, subKey, valueName, type, text.c_str(),
                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

bool WriteDword(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& valueName, DWORD value)
{
    return WriteValue(root, view, subKey, valueName, REG_DWORD, &value, sizeof value);
}

void DeleteValue(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& valueName)
{
    Scoped::RegKey key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_SET_VALUE | view, key.put()) == ERROR_SUCCESS) {
        RegDeleteValueW(key.get(), valueName.c_str());
    }
}

bool CreateKey(HKEY root, REGSAM view, const std::wstring& subKey)
{
    Scoped::RegKey key;
    return RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, key.put(), nullptr) ==
           ERROR_SUCCESS;
}

bool WriteWholeFile(const std::wstring& path, const std::string& bytes)
{
    Scoped::Handle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) {
        return false;
    }
    DWORD written = 0;
    // The owner keeps the last error across the close, for the caller's message.
    if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
        return false;
    }
    return written == bytes.size();
}

bool ReadWholeFile(const std::wstring& path, std::string& bytes)
{
    Scoped::Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file) {
        return false;
    }
    bytes.clear();
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
        bytes.append(chunk, got);
    }
    return true;
}

ScratchFolder::ScratchFolder()
{
    wchar_t temp[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    if (length == 0 || length > MAX_PATH) {
        ADD_FAILURE() << "GetTempPathW failed: " << GetLastError();
        return;
    }
    static LONG counter = 0;
    // A folder left behind by an earlier program with the same id is skipped.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::wstring candidate = std::wstring(temp) + L"qzt-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(InterlockedIncrement(&counter));
        if (CreateDirectoryW(candidate.c_str(), nullptr)) {
            path_ = candidate;
            return;
        }
    }
    ADD_FAILURE() << "CreateDirectoryW failed: " << GetLastError();
}

void RemoveTree(const std::wstring& dir)
{
    WIN32_FIND_DATAW data;
    Scoped::FindHandle find(FindFirstFileW((dir + L"\\*").c_str(), &data));
    if (find) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring full = dir + L"\\" + name;
            SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full);
            } else {
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(find.get(), &data));
        find.reset();
    }
    RemoveDirectoryW(dir.c_str());
}

ScratchFolder::~ScratchFolder()
{
    if (!path_.empty()) {
        RemoveTree(path_);
    }
}

std::wstring ScratchFolder::write(const std::wstring& name, const std::string& bytes) const
{
    const std::wstring full = file(name);
    if (!WriteWholeFile(full, bytes)) {
        ADD_FAILURE() << "cannot write " << Utf8(full) << ": " << GetLastError();
    }
    return full;
}

std::wstring ScratchFolder::makeFolder(const std::wstring& name) const
{
    const std::wstring full = file(name);
    if (!CreateDirectoryW(full.c_str(), nullptr)) {
        ADD_FAILURE() << "CreateDirectoryW failed: " << GetLastError();
    }
    return full;
}

bool WaitForProcessExit(DWORD processId, DWORD timeoutMs)
{
    Scoped::Handle process(OpenProcess(SYNCHRONIZE, FALSE, processId));
    return !process || WaitForSingleObject(process.get(), timeoutMs) == WAIT_OBJECT_0;
}

DWORD HandleCount()
{
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) {
        return count;
    }
    count = 0;
    for (std::uintptr_t value = 4; value < 0x4000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
        }
    }
    return count;
}

std::wstring CurrentUserSid()
{
    Scoped::Token token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) {
        return {};
    }
    std::vector<std::uint64_t> buffer(128);
    DWORD size = 0;
    std::wstring sid;
    if (GetTokenInformation(token.get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size() * 8), &size)) {
        Scoped::LocalMemory<LPWSTR> text;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, text.put())) {
            sid = text.get();
        }
    }
    return sid;
}

ScopedTimeZone::ScopedTimeZone(const char* zone)
{
    const char* old = std::getenv("TZ");
    hadZone_ = old != nullptr;
    old_ = hadZone_ ? old : "";
    _putenv_s("TZ", zone);
    _tzset();
}

ScopedTimeZone::~ScopedTimeZone()
{
    _putenv_s("TZ", hadZone_ ? old_.c_str() : "");
    _tzset();
}

ScopedCurrentFolder::ScopedCurrentFolder(const std::wstring& folder)
{
    // The length first: the folder may be longer than MAX_PATH.
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) {
        return;
    }
    std::wstring previous(needed, L'\0');
    const DWORD length = GetCurrentDirectoryW(needed, &previous[0]);
    if (length == 0 || length >= needed) {
        return;
    }
    previous.resize(length);
    if (!SetCurrentDirectoryW(folder.c_str())) {
        return;
    }
    previous_ = std::move(previous);
    entered_ = true;
}

ScopedCurrentFolder::~ScopedCurrentFolder()
{
    if (entered_) {
        SetCurrentDirectoryW(previous_.c_str());
    }
}

ULONGLONG ThreadTokenId()
{
    Scoped::Token token;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put())) {
        const DWORD error = GetLastError();
        token.release();
        return error == ERROR_NO_TOKEN ? 0 : ~0ull;
    }
    TOKEN_STATISTICS statistics{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenStatistics, &statistics, sizeof statistics, &size)) {
        return ~0ull;
    }
    return (static_cast<ULONGLONG>(static_cast<DWORD>(statistics.TokenId.HighPart)) << 32) |
           statistics.TokenId.LowPart;
}

void WithAndWithoutACallerToken(const std::function<void(bool callerImpersonates, ULONGLONG before)>& body)
{
    ASSERT_EQ(ThreadTokenId(), 0u);
    for (const bool callerImpersonates : {false, true}) {
        SCOPED_TRACE(callerImpersonates ? "a thread impersonating itself" : "a thread without a token");
        const RevertOnExit revertAtTheEnd;
        if (callerImpersonates) {
            ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation)) << GetLastError();
        }
        const ULONGLONG before = ThreadTokenId();
        ASSERT_NE(before, ~0ull);
        body(callerImpersonates, before);
    }
    EXPECT_EQ(ThreadTokenId(), 0u);
}

} // namespace qztest
