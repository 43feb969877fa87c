// Keeps Wine's desktop up for as long as it runs. Wine starts its desktop
// process (explorer.exe /desktop) when a program first needs the desktop, waits
// up to ten seconds for it to settle, and lets it go about a second after the
// last other program on the desktop has ended. Single-threaded COM and the
// logged-on user's token both need that process, so a run of short programs
// would keep meeting a desktop process that is gone, leaving or still coming
// up. This program keeps one of its own on the desktop, so the desktop process
// stays too.
//   qzdesktop.exe <ready file> <seconds>
// Each try is a fresh qzdesktopuser.exe (beside this program), which writes
// the desktop process's id to the ready file once explorer.exe runs and stays
// until it leaves. A try that finds no explorer.exe is made again, for at most
// <seconds>; when explorer.exe leaves, a new one is brought up the same way
// and the ready file is gone until it runs. Exit code 1 when none came up in
// time or a try failed otherwise, 2 on a wrong command line.
//
// Why a process per try, and why this one never touches the desktop (it does
// not load user32): when the desktop process is not up within Wine's wait, or
// leaves, the desktop keeps a window that no process owns, and no later
// desktop process takes it over. Only a desktop that every program has left
// starts anew, and a program that has loaded user32 holds it.
#include "DesktopTry.h"
#include "Scoped.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

namespace {

constexpr DWORD kNotUp = DesktopTry::kNotUp;
constexpr DWORD kLeft = DesktopTry::kLeft;
// What RunTry answers for a try it could not run (a try never ends with 0).
constexpr DWORD kNotRun = 0;
// Between two tries that found no desktop process.
constexpr DWORD kPauseMs = 500;

std::wstring UserProgram()
{
    wchar_t self[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    std::wstring path(self, length);
    path.resize(path.rfind(L'\\') + 1);
    return path + L"qzdesktopuser.exe";
}

// Ends every try when this program ends, however it ends (stop kills it).
Scoped::Handle TryJob()
{
    Scoped::Handle job(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job || !SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return {};
    }
    return job;
}

// One try to its end: its exit code, or kNotRun when it could not run. It
// shares only this program's standard handles, so that what it says goes to
// the log.
DWORD RunTry(HANDLE job, const std::wstring& program, const wchar_t* readyFile)
{
    std::wstring commandLine = L"\"" + program + L"\" \"" + readyFile + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &started)) {
        std::fprintf(stderr, "qzdesktop: cannot start %ls: %lu\n", program.c_str(), GetLastError());
        return kNotRun;
    }
    const Scoped::Handle process(started.hProcess);
    const Scoped::Handle thread(started.hThread);
    if (!AssignProcessToJobObject(job, process.get())) {
        std::fprintf(stderr, "qzdesktop: cannot hold a try in the job: %lu\n", GetLastError());
        TerminateProcess(process.get(), 1);
        return kNotRun;
    }
    DWORD code = 0;
    if (ResumeThread(thread.get()) == static_cast<DWORD>(-1) ||
        WaitForSingleObject(process.get(), INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.get(), &code)) {
        std::fprintf(stderr, "qzdesktop: cannot run a try: %lu\n", GetLastError());
        TerminateProcess(process.get(), 1);
        return kNotRun;
    }
    return code;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    const unsigned long seconds = argc == 3 ? std::wcstoul(argv[2], nullptr, 10) : 0;
    if (seconds == 0) {
        std::fprintf(stderr, "usage: qzdesktop <ready file> <seconds>\n");
        return 2;
    }
    const wchar_t* readyFile = argv[1];
    const std::wstring program = UserProgram();
    const Scoped::Handle job = TryJob();
    if (program.empty() || !job) {
        std::fprintf(stderr, "qzdesktop: cannot set up its tries: %lu\n", GetLastError());
        return 1;
    }
    for (;;) {
        const ULONGLONG deadline = GetTickCount64() + seconds * 1000ULL;
        DWORD result = RunTry(job.get(), program, readyFile);
        while (result == kNotUp && GetTickCount64() < deadline) {
            Sleep(kPauseMs);
            result = RunTry(job.get(), program, readyFile);
        }
        if (result == kNotUp) {
            std::fprintf(stderr, "qzdesktop: no explorer.exe came up within %lu s\n", seconds);
            return 1;
        }
        if (result == kNotRun) {
            std::fprintf(stderr, "qzdesktop: gives up, since a try could not be run\n");
            return 1;
        }
        if (result != kLeft) {
            std::fprintf(stderr, "qzdesktop: gives up after a try that ended with exit code %lu\n", result);
            return 1;
        }
        // A start that comes now waits until the new one runs.
        DeleteFileW(readyFile);
    }
}
