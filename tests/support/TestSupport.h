// Helpers shared by the test programs. Resources are owned by the base
// layer's owners (Scoped.h), as in the library.
#pragma once

#include <windows.h>

#include "Scoped.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qztest {

// Folder of the running test program; stand-ins and helper programs sit beside it.
std::wstring BinDir();
std::string Utf8(const std::wstring& text);
std::wstring Wide(const std::string& utf8);

using EnvList = std::vector<std::pair<std::wstring, std::wstring>>;

struct ProgramRun
{
    bool started = false;
    bool timedOut = false;
    bool crashed = false;           // an exception the program did not handle
    DWORD crashCode = 0;
    DWORD exitCode = 0;
    std::vector<std::string> lines; // standard output and error, line by line
    std::vector<std::string> debug; // debugger output strings, when captured

    std::vector<std::string> LinesStartingWith(const std::string& prefix) const;
};

// Runs a program with extra environment variables and collects what it wrote.
// With captureDebug it runs under a small debugger loop, so that its
// OutputDebugString calls are seen exactly as written.
ProgramRun RunProgram(const std::wstring& exe, const std::wstring& arguments, const EnvList& env = {},
                      bool captureDebug = false, DWORD timeoutMs = 30000);

// A program started now and collected later, so that several run at once
// (started from one thread). Each gets only its own output file; a program
// still running when the object goes is ended.
class StartedProgram
{
public:
    StartedProgram(const std::wstring& exe, const std::wstring& arguments, const EnvList& env = {});
    ~StartedProgram();
    StartedProgram(StartedProgram&&) noexcept = default;
    StartedProgram& operator=(StartedProgram&&) = delete;

    bool started() const { return started_; }
    // Waits for the end (ending the program after timeoutMs) and collects
    // what it wrote; once only.
    ProgramRun Finish(DWORD timeoutMs = 30000);

private:
    bool started_ = false;
    std::wstring outPath_;
    Scoped::Handle out_;
    Scoped::Handle process_;
};

// Snapshot of one registry value (in one view) that a test will change; the
// destructor puts back the value, or removes it and every key created for it.
class RegistryValueGuard
{
public:
    RegistryValueGuard(HKEY root, REGSAM view, std::wstring subKey, std::wstring valueName);
    ~RegistryValueGuard();
    RegistryValueGuard(const RegistryValueGuard&) = delete;
    RegistryValueGuard& operator=(const RegistryValueGuard&) = delete;

private:
    HKEY root_;
    REGSAM view_;
    std::wstring subKey_;
    std::wstring valueName_;
    std::wstring firstMissing_; // first key of the path that did not exist, or empty
    bool hadValue_ = false;
    DWORD type_ = 0;
    std::vector<BYTE> data_;
};

// Writes a value, creating its key. `bytes` is written as given (no terminator added).
bool WriteValue(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& valueName, DWORD type,
                const void* bytes, DWORD size);
bool WriteString(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& valueName,
                 const std::wstring& text, DWORD type = REG_SZ);
bool WriteDword(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& valueName, DWORD value);
void DeleteValue(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& valueName);

// Creates a key (and its parents) without writing a value.
bool CreateKey(HKEY root, REGSAM view, const std::wstring& subKey);

// Whole-file helpers: bytes as they are, no text conversion.
bool WriteWholeFile(const std::wstring& path, const std::string& bytes);
bool ReadWholeFile(const std::wstring& path, std::string& bytes);

// Removes the folder with everything in it, read-only files included; what
// cannot be removed stays.
void RemoveTree(const std::wstring& dir);

// A fresh folder under the temporary folder, removed with everything in it.
// What cannot be created is reported as a test failure.
class ScratchFolder
{
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::wstring& path() const { return path_; }
    // Full path of a name in the folder; nothing is created.
    std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }
    // Writes bytes to a file in the folder and answers its full path.
    std::wstring write(const std::wstring& name, const std::string& bytes) const;
    // Creates a folder inside and answers its full path.
    std::wstring makeFolder(const std::wstring& name) const;

private:
    std::wstring path_;
};

// Waits for the process with this id to end; false when it does not end in time.
// A process already gone counts as ended.
bool WaitForProcessExit(DWORD processId, DWORD timeoutMs = 20000);

// Open handles of this process. Wine answers GetProcessHandleCount with 0, so
// the handle table is probed instead when it does (Wine gives out the lowest
// free slot, so the first few thousand values hold every handle).
DWORD HandleCount();

// The running user's SID as text, or empty.
std::wstring CurrentUserSid();

// While the object lives the C runtime's local time is that of a POSIX time
// zone text ("JST-9", "UTC0"); the old zone comes back afterwards.
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool hadZone_ = false;
    std::string old_;
};

// While the object lives the process's current folder is `folder`; the old
// one comes back afterwards. entered() is false when the old folder could not
// be read or the new one not set; the current folder is then left as it was.
class ScopedCurrentFolder
{
public:
    explicit ScopedCurrentFolder(const std::wstring& folder);
    ~ScopedCurrentFolder();
    ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
    ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;

    bool entered() const { return entered_; }

private:
    bool entered_ = false;
    std::wstring previous_;
};

// The identifier (TokenStatistics.TokenId) of the calling thread's token: 0
// when the thread has none, ~0 when its token cannot be read.
ULONGLONG ThreadTokenId();

// Ends the calling thread's impersonation when the scope is left, a failing
// ASSERT included, so that one failure does not leave the rest of the test
// program running impersonated.
class RevertOnExit
{
public:
    RevertOnExit() = default;
    ~RevertOnExit() { RevertToSelf(); }
    RevertOnExit(const RevertOnExit&) = delete;
    RevertOnExit& operator=(const RevertOnExit&) = delete;
};

// Runs body once on a thread without a token and once on one impersonating
// itself (ImpersonateSelf), handing it which run it is and the thread's token
// id at the start; each run ends with the thread back to no token, also when
// the body's assertion stops it.
void WithAndWithoutACallerToken(const std::function<void(bool callerImpersonates, ULONGLONG before)>& body);

} // namespace qztest
