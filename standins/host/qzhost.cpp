// Stand-in host: loads QZLauncher.dll from its own folder and calls one export.
//   qzhost.exe QzLauncher_Check <launch command line...>
//   qzhost.exe QzLauncher_Check --from-file <UTF-8 file holding the command line>
//   qzhost.exe QzLauncher_IsLegacyPanorelEnabled
//   qzhost.exe --at <second> <export> ...
//   qzhost.exe [--at <second>] --threads <n> --calls <m> <export> ...
// The file form keeps quotes and line ends exactly as a real host would pass them.
// With --at (a calendar second, as time() counts) the host loads the library,
// waits until that second begins and only then calls the export, and prints
// "called in seconds <first> <last>": the clock just before and just after the
// call. A caller can so start hosts ahead of a second and see whether each
// call stayed inside it. QZ_HOST_OVERRUNS may name a file holding a count:
// while it is above zero, each host with --at takes one off and begins its
// call only in the next second, as a slow host does (a test's way to see what
// its caller does then).
// With --threads, n threads, all let go at once, each call the export m times;
// "called in seconds" then spans all of them, "answers <true> <false>" counts
// the answers, and the answer line says MIXED when they differ (exit code 3).
// With --at as well, "calls inside second <second> <count>" counts the calls
// that began and ended inside that second. A host that cannot start all its
// threads ends with exit code 2 without calling.
// With --await-started <ms> the call runs inside a job that the processes it
// starts join as well; after the call the host waits, at most ms, for every
// one of them to end and prints "processes the call started <count> <still
// running>". A caller so knows whether a call started anything, and that
// whatever it started has had its time to finish. A host that cannot make
// the job ends with exit code 2 without calling.
// Prints "<export> -> TRUE|FALSE"; exit code 0 for true, 1 for false, 2 on error.
#include "Scoped.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using CommandLineExport = bool (*)(const wchar_t*);
using QueryExport = bool (*)();

// The raw command line after the first `skip` arguments, as the host would receive it.
std::wstring RestOfCommandLine(int skip)
{
    const wchar_t* p = GetCommandLineW();
    for (int i = 0; i < skip && *p; ++i) {
        while (*p == L' ' || *p == L'\t') {
            ++p;
        }
        bool quoted = false;
        while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
            if (*p == L'"') {
                quoted = !quoted;
            }
            ++p;
        }
    }
    if (*p == L' ' || *p == L'\t') {
        ++p;
    }
    return p;
}

bool ReadUtf8File(const wchar_t* path, std::wstring& text)
{
    std::string bytes;
    {
        const Scoped::Handle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file) {
            return false;
        }
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
            bytes.append(chunk, got);
        }
    }
    if (bytes.empty()) {
        text.clear();
        return true;
    }
    const int count = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    text.assign(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], count);
    return true;
}

// One sleep for the time left, then short ones in case the clock is late.
void WaitForSecond(std::time_t second)
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    // 100 ns ticks since 1601 to milliseconds since 1970.
    const long long nowMs = static_cast<long long>(ticks.QuadPart / 10000) - 11644473600000LL;
    const long long left = static_cast<long long>(second) * 1000 - nowMs;
    if (left > 0) {
        Sleep(static_cast<DWORD>(left));
    }
    while (std::time(nullptr) < second) {
        Sleep(1);
    }
}

// Threads that each call the export a number of times, waiting at a gate
// until they are let go together. When a start fails part-way, the threads
// already started leave at the gate without calling anything.
class Crowd
{
public:
    template <typename Call>
    Crowd(int threads, int calls, std::time_t second, Call call)
        : gate_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), second_(second)
    {
        if (!gate_) {
            return;
        }
        try {
            for (int t = 0; t < threads; ++t) {
                workers_.emplace_back([this, calls, call] {
                    WaitForSingleObject(gate_.get(), INFINITE);
                    if (!go_.load()) {
                        return;
                    }
                    for (int i = 0; i < calls; ++i) {
                        const std::time_t begun = std::time(nullptr);
                        const bool answer = call();
                        const std::time_t ended = std::time(nullptr);
                        ++(answer ? trueCount_ : falseCount_);
                        if (second_ != 0 && begun == second_ && ended == second_) {
                            ++inside_;
                        }
                    }
                });
            }
        } catch (...) {
            go_ = false;
        }
    }
    ~Crowd() { run(); }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    bool ready() const { return gate_ && go_.load(); }
    // Lets every thread go and waits for all of them.
    void run()
    {
        if (gate_) {
            SetEvent(gate_.get());
        }
        for (std::thread& worker : workers_) {
            if (worker.joinable()) {
                worker.join();
            }
        }
    }
    long trueCount() const { return trueCount_.load(); }
    long falseCount() const { return falseCount_.load(); }
    long inside() const { return inside_.load(); }

private:
    Scoped::Handle gate_;
    std::time_t second_;
    std::vector<std::thread> workers_;
    std::atomic<bool> go_{true};
    std::atomic<long> trueCount_{0};
    std::atomic<long> falseCount_{0};
    std::atomic<long> inside_{0};
};

// Takes one off the count in the file QZ_HOST_OVERRUNS names; false when
// there is none left (or no such file).
bool TakeOverrun()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"QZ_HOST_OVERRUNS", path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return false;
    }
    const Scoped::Handle file(
        CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    char text[32] = {};
    DWORD got = 0;
    if (!file || !ReadFile(file.get(), text, sizeof text - 1, &got, nullptr)) {
        return false;
    }
    const long left = std::strtol(text, nullptr, 10);
    if (left <= 0) {
        return false;
    }
    const std::string rest = std::to_string(left - 1);
    DWORD written = 0;
    return SetFilePointer(file.get(), 0, nullptr, FILE_BEGIN) == 0 && SetEndOfFile(file.get()) &&
           WriteFile(file.get(), rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr);
}

// A job that the host joins before its call: what the call starts joins it
// too, so the host can count those processes and wait for their end.
class CallJob
{
public:
    bool join()
    {
        job_.reset(CreateJobObjectW(nullptr, nullptr));
        port_.reset(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
        if (!job_ || !port_) {
            return false;
        }
        JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
        association.CompletionPort = port_.get();
        return SetInformationJobObject(job_.get(), JobObjectAssociateCompletionPortInformation, &association,
                                       sizeof association) &&
               AssignProcessToJobObject(job_.get(), GetCurrentProcess());
    }
    // Waits until the host is the job's only process, at most `ms`; answers
    // how many processes joined after the host and how many still run.
    bool await(DWORD ms, long& started, long& running)
    {
        const ULONGLONG deadline = GetTickCount64() + ms;
        for (;;) {
            JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
            if (!QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &info, sizeof info,
                                           nullptr)) {
                return false;
            }
            started = static_cast<long>(info.TotalProcesses) - 1;
            running = static_cast<long>(info.ActiveProcesses) - 1;
            const ULONGLONG now = GetTickCount64();
            if (running <= 0 || now >= deadline) {
                return true;
            }
            // Each process that ends posts a message; the count is read again
            // after each one, and at least every 100 ms.
            DWORD message = 0;
            ULONG_PTR key = 0;
            LPOVERLAPPED overlapped = nullptr;
            GetQueuedCompletionStatus(port_.get(), &message, &key, &overlapped,
                                      static_cast<DWORD>(deadline - now < 100 ? deadline - now : 100));
        }
    }

private:
    Scoped::Handle job_;
    Scoped::Handle port_;
};

} // namespace

int wmain(int argc, wchar_t** argv)
{
    std::time_t at = 0;
    int threads = 0;
    int calls = 0;
    long awaitMs = -1;
    // The options, each with its value, come before the export.
    int next = 1;
    for (; next + 1 < argc; next += 2) {
        const std::wstring option = argv[next];
        const wchar_t* value = argv[next + 1];
        if (option == L"--at") {
            at = static_cast<std::time_t>(std::wcstoll(value, nullptr, 10));
        } else if (option == L"--threads") {
            threads = static_cast<int>(std::wcstol(value, nullptr, 10));
        } else if (option == L"--calls") {
            calls = static_cast<int>(std::wcstol(value, nullptr, 10));
        } else if (option == L"--await-started") {
            awaitMs = std::wcstol(value, nullptr, 10);
        } else {
            break;
        }
    }
    if ((threads != 0 || calls != 0) && (threads <= 0 || calls <= 0)) {
        std::fprintf(stderr, "qzhost: --threads and --calls need counts above 0\n");
        return 2;
    }
    if (next >= argc) {
        std::fprintf(stderr, "usage: qzhost <export> [command line]\n");
        return 2;
    }
    wchar_t self[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return 2;
    }
    std::wstring dllPath(self);
    dllPath.resize(dllPath.rfind(L'\\') + 1);
    dllPath += L"QZLauncher.dll";

    const Scoped::Module module(LoadLibraryExW(dllPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module) {
        std::fprintf(stderr, "qzhost: cannot load %ls (error %lu)\n", dllPath.c_str(), GetLastError());
        return 2;
    }
    const std::wstring name = argv[next];
    const std::string exportName(name.begin(), name.end());
    FARPROC proc = GetProcAddress(module.get(), exportName.c_str());
    if (!proc) {
        std::fprintf(stderr, "qzhost: no export %s\n", exportName.c_str());
        return 2;
    }
    const bool query = name == L"QzLauncher_IsLegacyPanorelEnabled";
    std::wstring commandLine;
    if (!query) {
        if (argc >= next + 3 && std::wstring(argv[next + 1]) == L"--from-file") {
            if (!ReadUtf8File(argv[next + 2], commandLine)) {
                std::fprintf(stderr, "qzhost: cannot read %ls\n", argv[next + 2]);
                return 2;
            }
        } else {
            commandLine = RestOfCommandLine(next + 1);
        }
    }
    auto call = [query, proc, &commandLine] {
        return query ? reinterpret_cast<QueryExport>(reinterpret_cast<void*>(proc))()
                     : reinterpret_cast<CommandLineExport>(reinterpret_cast<void*>(proc))(commandLine.c_str());
    };
    CallJob job;
    if (awaitMs >= 0 && !job.join()) {
        std::fprintf(stderr, "qzhost: cannot run the call inside a job (error %lu)\n", GetLastError());
        return 2;
    }
    std::unique_ptr<Crowd> crowd;
    if (threads != 0) {
        crowd = std::make_unique<Crowd>(threads, calls, at, call);
        if (!crowd->ready()) {
            std::fprintf(stderr, "qzhost: cannot start %d threads\n", threads);
            return 2;
        }
    }
    if (at != 0) {
        WaitForSecond(TakeOverrun() ? at + 1 : at);
    }
    const std::time_t first = std::time(nullptr);
    bool answer = false;
    bool mixed = false;
    if (crowd) {
        crowd->run();
        answer = crowd->trueCount() != 0;
        mixed = crowd->trueCount() != 0 && crowd->falseCount() != 0;
    } else {
        answer = call();
    }
    const std::time_t last = std::time(nullptr);
    if (at != 0) {
        std::printf("called in seconds %lld %lld\n", static_cast<long long>(first), static_cast<long long>(last));
    }
    if (crowd) {
        if (at != 0) {
            std::printf("calls inside second %lld %ld\n", static_cast<long long>(at), crowd->inside());
        }
        std::printf("answers %ld %ld\n", crowd->trueCount(), crowd->falseCount());
    }
    if (awaitMs >= 0) {
        long started = 0;
        long running = 0;
        if (!job.await(static_cast<DWORD>(awaitMs), started, running)) {
            std::fprintf(stderr, "qzhost: cannot read the job's processes (error %lu)\n", GetLastError());
            return 2;
        }
        std::printf("processes the call started %ld %ld\n", started, running);
    }
    std::printf("%s -> %s\n", exportName.c_str(), mixed ? "MIXED" : answer ? "TRUE" : "FALSE");
    std::fflush(stdout);
    return mixed ? 3 : answer ? 0 : 1;
}
