// Formatters, path texts and version strings of the file helper: a program of
// our own with a version resource, this test program without one, and
// answers of the wrapper that the platform gives rarely (long paths).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "FileApiFakes.h"
#include "FileHelperTestSupport.h"
#include "FileUtil.h"
#include "TestSupport.h"
#include "UtilityFakes.h"

using filetest::Exists;
using filetest::Recorded;
using OrvantaUtility::FileUtil;
using utiltest::RecordingFileApi;
using utiltest::ScriptedTokenApi;

namespace {

FILETIME FileTimeOf(unsigned long long intervals)
{
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(intervals);
    time.dwHighDateTime = static_cast<DWORD>(intervals >> 32);
    return time;
}

constexpr unsigned long long kEpochIntervals = 116444736000000000ull; // 1970-01-01 in 100 ns since 1601

} // namespace

// ---------------------------------------------------------------- formatting

TEST(FormatString, FormatsWithTheRuntimesWideConversions)
{
    FileUtil util;
    EXPECT_EQ(util.FormatString(L"%d-%s", 42, L"wide"), L"42-wide");
    EXPECT_EQ(util.FormatString(L"%c%c", L'a', L'\u00e9'), L"a\u00e9");
    EXPECT_EQ(util.FormatString(L"%08X|%5.2f|%I64d", 0xBEEFu, 2.5, -5ll), L"0000BEEF| 2.50|-5");
    EXPECT_EQ(util.FormatString(L"no conversions"), L"no conversions");
    EXPECT_EQ(util.FormatString(L""), L"");
    // Far beyond any fixed buffer: measured first, then written whole.
    const std::wstring long5000(5000, L'q');
    EXPECT_EQ(util.FormatString(L"<%s>", long5000.c_str()), L"<" + long5000 + L">");
}

TEST(FormatTime, WritesLocalTimeDayFirst)
{
    FileUtil util;
    struct Case
    {
        const char* zone;
        time_t time;
        const wchar_t* text;
    };
    const Case cases[] = {
        {"UTC0", 0, L"01-01-1970 00:00:00"},
        {"UTC0", 1700000000, L"14-11-2023 22:13:20"},
        {"UTC0", 951782400, L"29-02-2000 00:00:00"},
        {"EST5", 1700000000, L"14-11-2023 17:13:20"},
        {"JST-9", 86399, L"02-01-1970 08:59:59"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.time));
        const qztest::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(util.FormatTime(c.time), c.text);
    }
    // A time the runtime cannot convert gives no text (and no crash).
    const qztest::ScopedTimeZone zone("UTC0");
    EXPECT_EQ(util.FormatTime(-1), L"");
}

TEST(ExtractBetweenMarkers, TextBetweenTheFirstBeginAndTheNextEnd)
{
    FileUtil util;
    struct Case
    {
        const wchar_t* text;
        const wchar_t* begin;
        const wchar_t* end;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"a[b]c", L"[", L"]", L"b"},
        {L"a[bc", L"[", L"]", L""},
        {L"abc]", L"[", L"]", L""},
        {L"[a][b]", L"[", L"]", L"a"},
        {L"]x[y]", L"[", L"]", L"y"},
        {L"a[]b", L"[", L"]", L""},
        {L"x<<in>>y", L"<<", L">>", L"in"},
        {L"<<>>in>>", L"<<", L">>", L""},
        {L"ab]c", L"", L"]", L"ab"},
        {L"a[b]c", L"[", L"", L""},
        {L"", L"", L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(util.ExtractBetweenMarkers(c.text, c.begin, c.end), c.expected)
            << qztest::Utf8(c.text) << " " << qztest::Utf8(c.begin) << " " << qztest::Utf8(c.end);
    }
}

TEST(FileTimeToUnixSeconds, WholeSecondsSince1970)
{
    FileUtil util;
    struct Case
    {
        unsigned long long intervals;
        long long seconds;
    };
    const Case cases[] = {
        {kEpochIntervals, 0},
        {kEpochIntervals + 10000000, 1},
        {kEpochIntervals + 9999999, 0},
        {kEpochIntervals + 1700000000ull * 10000000, 1700000000},
        {0, -11644473600ll},
        // The count is divided unsigned: the top bit is a large time, not a
        // negative one.
        {0xFFFFFFFFFFFFFFFFull, 1844674407370ll - 11644473600ll},
    };
    for (const Case& c : cases) {
        const FILETIME time = FileTimeOf(c.intervals);
        EXPECT_EQ(util.FileTimeToUnixSeconds(&time), c.seconds) << c.intervals;
    }
    EXPECT_EQ(util.FileTimeToUnixSeconds(nullptr), 0);
}

// ---------------------------------------------------------------- path texts

TEST(GetFileNameFromPath, NameAfterTheLastBackslashOfAnExistingPath)
{
    qztest::ScratchFolder scratch;
    const std::wstring file = scratch.write(L"name.txt", "x");
    const std::wstring folder = scratch.makeFolder(L"folder");
    std::wstring forward = scratch.path();
    for (wchar_t& c : forward) {
        c = c == L'\\' ? L'/' : c;
    }
    Recorded r;
    EXPECT_EQ(r.util.GetFileNameFromPath(file), L"name.txt");
    EXPECT_EQ(r.util.GetFileNameFromPath(folder), L"folder");
    EXPECT_EQ(r.util.GetFileNameFromPath(folder + L"\\"), L"");
    EXPECT_EQ(r.util.GetFileNameFromPath(forward), L"") << "exists, but has no backslash";
    EXPECT_EQ(r.util.GetFileNameFromPath(scratch.file(L"absent.txt")), L"");
    EXPECT_EQ(r.files->Names(), std::vector<std::string>(5, "PathFileExistsW"));
}

TEST(GetHostExeDirectory, FolderOfThisProgramWithItsBackslash)
{
    Recorded r;
    EXPECT_EQ(r.util.GetHostExeDirectory(), qztest::BinDir() + L"\\");
    EXPECT_EQ(r.files->calls, (std::vector<std::string>{"GetModuleFileNameW null 260"}));
}

TEST(GetHostExeDirectory, PathsTheWrapperAnswers)
{
    const std::wstring longFolder = L"C:\\" + std::wstring(300, L'f') + L"\\" + std::wstring(100, L'g');
    struct Case
    {
        const char* name;
        std::optional<std::wstring> path; // nullopt: the call fails
        std::wstring expected;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"fails", std::nullopt, L"", {"GetModuleFileNameW null 260"}},
        {"no backslash", std::wstring(L"host.exe"), L"", {"GetModuleFileNameW null 260"}},
        {"at the root", std::wstring(L"C:\\host.exe"), L"C:\\", {"GetModuleFileNameW null 260"}},
        // 259 characters fit the first buffer; longer ones are read again, not cut.
        {"259 characters", L"C:\\" + std::wstring(247, L'h') + L"\\host.exe",
         L"C:\\" + std::wstring(247, L'h') + L"\\", {"GetModuleFileNameW null 260"}},
        {"longer than 260", longFolder + L"\\host.exe", longFolder + L"\\",
         {"GetModuleFileNameW null 260", "GetModuleFileNameW null 520"}},
        {"too long for any buffer", std::wstring(40000, L'x'), L"",
         {"GetModuleFileNameW null 260", "GetModuleFileNameW null 520", "GetModuleFileNameW null 1040",
          "GetModuleFileNameW null 2080", "GetModuleFileNameW null 4160", "GetModuleFileNameW null 8320",
          "GetModuleFileNameW null 16640", "GetModuleFileNameW null 32768"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded r;
        if (c.path) {
            r.files->modulePath = *c.path;
        } else {
            r.files->failWith["GetModuleFileNameW"] = ERROR_INVALID_HANDLE;
        }
        EXPECT_EQ(r.util.GetHostExeDirectory(), c.expected);
        EXPECT_EQ(r.files->calls, c.calls);
    }
}

// ---------------------------------------------------------------- version strings

TEST(GetFileVersionString, FixedFileVersionOfAProgramWithAVersionResource)
{
    Recorded r;
    const std::wstring probe = filetest::ProbePath();
    // The fixed block says 1.2.3.4; the text block's "9.9.9.9" does not count.
    EXPECT_EQ(r.util.GetFileVersionString(probe.c_str()), L"1.2.3.4");
    ASSERT_EQ(r.files->Names(),
              (std::vector<std::string>{"GetFileVersionInfoSizeW", "GetFileVersionInfoW", "VerQueryValueW"}));
    EXPECT_EQ(r.files->calls[0], "GetFileVersionInfoSizeW " + qztest::Utf8(probe));
    const std::string size = r.files->calls[1].substr(r.files->calls[1].rfind(' ') + 1);
    EXPECT_EQ(r.files->calls[1], "GetFileVersionInfoW " + qztest::Utf8(probe) + " 0 " + size);
    EXPECT_GT(std::stoul(size), 0u);
    EXPECT_EQ(r.files->calls[2], "VerQueryValueW \\");
}

TEST(GetFileVersionString, NothingWithoutAVersionBlock)
{
    qztest::ScratchFolder scratch;
    const std::wstring probe = filetest::ProbePath();
    const std::wstring plain = scratch.write(L"plain.exe", "not a program");
    struct Case
    {
        const char* name;
        const wchar_t* path;
        const char* failingCall;
        std::optional<UINT> blockLength;
        std::size_t calls;
    };
    const Case cases[] = {
        {"null path", nullptr, nullptr, {}, 0},
        {"missing file", L"C:\\absent\\absent.exe", nullptr, {}, 1},
        {"file without resources", plain.c_str(), nullptr, {}, 1},
        {"size fails", probe.c_str(), "GetFileVersionInfoSizeW", {}, 1},
        {"block fails", probe.c_str(), "GetFileVersionInfoW", {}, 2},
        {"query fails", probe.c_str(), "VerQueryValueW", {}, 3},
        // A block shorter than a fixed-version record is not read.
        {"short block", probe.c_str(), nullptr, 8u, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded r;
        if (c.failingCall != nullptr) {
            r.files->failWith[c.failingCall] = ERROR_RESOURCE_TYPE_NOT_FOUND;
        }
        r.files->versionBlockLength = c.blockLength;
        EXPECT_EQ(r.util.GetFileVersionString(c.path), L"");
        EXPECT_EQ(r.files->calls.size(), c.calls);
    }
    // This test program carries no version resource.
    FileUtil util;
    EXPECT_EQ(util.GetHostExeVersion(), L"");
}

TEST(GetHostExeVersion, VersionOfTheProcessExecutable)
{
    const qztest::ProgramRun run = filetest::RunProbe(L"version");
    EXPECT_EQ(filetest::Values(run, "version"), (std::vector<std::string>{"1.2.3.4"}));
    EXPECT_EQ(filetest::Values(run, "directory"), (std::vector<std::string>{qztest::Utf8(qztest::BinDir() + L"\\")}));

    // The same through the wrapper: the module path, then its version.
    Recorded r;
    r.files->modulePath = filetest::ProbePath();
    EXPECT_EQ(r.util.GetHostExeVersion(), L"1.2.3.4");
    EXPECT_EQ(r.files->Names(), (std::vector<std::string>{"GetModuleFileNameW", "GetFileVersionInfoSizeW",
                                                           "GetFileVersionInfoW", "VerQueryValueW"}));
    Recorded failing;
    failing.files->failWith["GetModuleFileNameW"] = ERROR_INVALID_HANDLE;
    EXPECT_EQ(failing.util.GetHostExeVersion(), L"");
    EXPECT_EQ(failing.files->Names(), (std::vector<std::string>{"GetModuleFileNameW"}));
}

// ---------------------------------------------------------------- existence and folders

TEST(GetHostExeVersion, AsksForTheVersionThroughTheInterface)
{
    // A helper that answers versions of its own sees the module's path.
    struct OwnVersions : FileUtil
    {
        std::wstring GetFileVersionString(const wchar_t* path) override
        {
            asked = path != nullptr ? path : L"(null)";
            return L"7.7.7.7";
        }
        std::wstring asked;
    } util;
    EXPECT_EQ(util.GetHostExeVersion(), L"7.7.7.7");
    wchar_t self[MAX_PATH + 1] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    EXPECT_EQ(util.asked, self);
}

// The size comes without opening the file, so a handle that shares nothing
// does not hide it; a folder has no size of a file.
TEST(QueryFileSize, OfFilesOnlyWhoeverHoldsThem)
{
    qztest::ScratchFolder scratch;
    Recorded r;
    std::uint64_t size = 99;
    EXPECT_TRUE(r.util.QueryFileSize(scratch.write(L"empty.txt", ""), &size));
    EXPECT_EQ(size, 0u);
    const std::wstring five = scratch.write(L"five.txt", "12345");
    {
        const Scoped::Handle holder(CreateFileW(five.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(holder);
        EXPECT_TRUE(r.util.QueryFileSize(five, &size));
        EXPECT_EQ(size, 5u);
    }
    for (const std::wstring& path : {scratch.path(), scratch.file(L"absent.txt"), std::wstring()}) {
        size = 99;
        EXPECT_FALSE(r.util.QueryFileSize(path, &size)) << qztest::Utf8(path);
        EXPECT_EQ(size, 99u);
    }
    EXPECT_FALSE(r.util.QueryFileSize(five, nullptr));
    EXPECT_TRUE(r.files->calls.empty()) << "not through the wrapper";
}

TEST(FileExistsAndMakeDirectory, AnswerWhatThePlatformSays)
{
    qztest::ScratchFolder scratch;
    Recorded r;
    const std::wstring folder = scratch.file(L"made");
    EXPECT_FALSE(r.util.FileExists(folder));
    EXPECT_TRUE(r.util.MakeDirectory(folder));
    EXPECT_TRUE(r.util.FileExists(folder));
    EXPECT_FALSE(r.util.MakeDirectory(folder)) << "exists already";
    EXPECT_FALSE(r.util.MakeDirectory(scratch.file(L"absent\\inner"))) << "parent missing";
    EXPECT_FALSE(r.util.FileExists(L""));
    EXPECT_TRUE(r.util.FileExists(scratch.write(L"file.txt", "")));
    // Neither goes through the wrapper, nor do the formatters or the grant.
    r.util.FormatString(L"%d", 1);
    r.util.FormatTime(0);
    r.util.ExtractBetweenMarkers(L"a[b]", L"[", L"]");
    const FILETIME time{};
    r.util.FileTimeToUnixSeconds(&time);
    r.util.GrantEveryoneAccess(folder, 1);
    EXPECT_TRUE(r.files->calls.empty());
}
