// Child program of the file helper's tests. It carries a version resource of
// its own and makes the calls of one case, printing one line per result:
//   version                        "version <text>", "directory <text>"
//   cleanup D H M S DIR...         "status <value>" per folder, in order
//   cleanup-traced D H M S DIR...  as cleanup, with "enter <dir>" for every call
//                                  the helper makes, its own included
//   cleanup-race D H M S DIR...    one thread per folder, all let go at once;
//                                  "status <index> <value>" per folder
//   enumerate DIR                  "name <name>" per subfolder
//   recycle PATH                   "result <0|1> existed <0|1>"
// Exit code 2 for a case it does not know.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "FileUtil.h"
#include "Scoped.h"
#include "StringConversions.h"

using OrvantaUtility::FileUtil;

namespace {

void Print(const std::string& text)
{
    std::printf("%s\n", text.c_str());
}

void Print(const std::string& key, const std::wstring& value)
{
    Print(key + " " + WideToUtf8(value));
}

struct Age
{
    int days;
    int hours;
    int minutes;
    int seconds;
};

Age ReadAge(const std::vector<std::wstring>& args)
{
    return {_wtoi(args[2].c_str()), _wtoi(args[3].c_str()), _wtoi(args[4].c_str()), _wtoi(args[5].c_str())};
}

// Writes down every clean-up call, those the helper makes on itself included.
class TracedCleanUp : public FileUtil
{
public:
    int64_t CleanUpDirectory(const std::wstring& dir, int days, int hours, int minutes, int seconds) override
    {
        Print("enter", dir);
        return FileUtil::CleanUpDirectory(dir, days, hours, minutes, seconds);
    }
};

int Cleanup(const std::vector<std::wstring>& args, bool traced)
{
    if (args.size() < 7) {
        return 2;
    }
    const Age age = ReadAge(args);
    FileUtil plain;
    TracedCleanUp tracing;
    FileUtil& util = traced ? tracing : plain;
    for (std::size_t i = 6; i < args.size(); ++i) {
        const int64_t status = util.CleanUpDirectory(args[i], age.days, age.hours, age.minutes, age.seconds);
        Print("status " + std::to_string(status));
    }
    return 0;
}

int CleanupRace(const std::vector<std::wstring>& args)
{
    if (args.size() < 7) {
        return 2;
    }
    const Age age = ReadAge(args);
    const Scoped::Handle go(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    FileUtil util;
    std::vector<long long> statuses(args.size() - 6, 1);
    std::vector<std::thread> workers;
    for (std::size_t i = 6; i < args.size(); ++i) {
        workers.emplace_back([&, i] {
            WaitForSingleObject(go.get(), INFINITE);
            statuses[i - 6] = util.CleanUpDirectory(args[i], age.days, age.hours, age.minutes, age.seconds);
        });
    }
    SetEvent(go.get());
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        Print("status " + std::to_string(i) + " " + std::to_string(statuses[i]));
    }
    return 0;
}

int Run(const std::vector<std::wstring>& args)
{
    if (args.size() < 2) {
        return 2;
    }
    const std::wstring& name = args[1];
    FileUtil util;
    if (name == L"version") {
        Print("version", util.GetHostExeVersion());
        Print("directory", util.GetHostExeDirectory());
        return 0;
    }
    if (name == L"cleanup" || name == L"cleanup-traced") {
        return Cleanup(args, name == L"cleanup-traced");
    }
    if (name == L"cleanup-race") {
        return CleanupRace(args);
    }
    if (name == L"enumerate" && args.size() == 3) {
        for (const std::wstring& found : util.EnumerateDirectories(args[2])) {
            Print("name", found);
        }
        return 0;
    }
    if (name == L"recycle" && args.size() == 3) {
        bool existed = false;
        const bool result = util.DeleteFileViaShell(args[2].c_str(), &existed, false, false);
        Print(std::string("result ") + (result ? "1" : "0") + " existed " + (existed ? "1" : "0"));
        return 0;
    }
    return 2;
}

} // namespace

int main()
{
    int count = 0;
    Scoped::LocalMemory<wchar_t**> argv(CommandLineToArgvW(GetCommandLineW(), &count));
    if (!argv) {
        return 2;
    }
    std::vector<std::wstring> args(argv.get(), argv.get() + count);
    const int code = Run(args);
    std::fflush(stdout);
    return code;
}
