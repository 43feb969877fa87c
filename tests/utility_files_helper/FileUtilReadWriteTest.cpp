// Whole-file reads and writes over real files of the prefix, the calls they
// make through the wrapper, and running them as the logged-on user (Wine's
// explorer.exe) with the impersonation reverted on every path.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FileApiFakes.h"
#include "FileHelperTestSupport.h"
#include "FileUtil.h"
#include "Scoped.h"
#include "TestSupport.h"
#include "UtilityFakes.h"

using filetest::Exists;
using filetest::Recorded;
using OrvantaUtility::FileUtil;
using utiltest::RecordingFileApi;
using utiltest::ScopedUserTokenSource;
using utiltest::ScriptedTokenApi;
using utiltest::ThreadImpersonates;

namespace {

std::string OpenForReading(const std::wstring& path)
{
    return "CreateFileW " + qztest::Utf8(path) +
           " access=0x80000000 share=0x1 sa=null disposition=3 flags=0x8000000 template=null";
}

std::string CreateForWriting(const std::wstring& path)
{
    return "CreateFileW " + qztest::Utf8(path) + " access=0x40000000 share=0x1 sa=null disposition=2 flags=0x0 "
                                                 "template=null";
}

// The file held open with no sharing, as another program might.
Scoped::Handle Lock(const std::wstring& path)
{
    return Scoped::Handle(
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
}

std::string Contents(const std::wstring& path)
{
    std::string bytes;
    EXPECT_TRUE(qztest::ReadWholeFile(path, bytes)) << qztest::Utf8(path);
    return bytes;
}

const std::string kFiveBytes("ab\0\xffz", 5);

} // namespace

// ---------------------------------------------------------------- reading a whole file

TEST(ReadFileToString, GivesExactlyTheFileBytesThroughASharedReadOpen)
{
    qztest::ScratchFolder scratch;
    const std::wstring path = scratch.write(L"five.bin", kFiveBytes);
    Recorded r;
    std::string out = "stale";
    EXPECT_TRUE(r.util.ReadFileToString(path, out, false));
    EXPECT_EQ(out, kFiveBytes);
    EXPECT_EQ(r.files->calls, (std::vector<std::string>{OpenForReading(path), "GetFileSizeEx", "ReadFile 5"}));
    // The file is closed directly, not through the token wrapper.
    EXPECT_TRUE(r.tokens->calls.empty());

    // Read whole however large, and passing through the file's own size.
    std::string large(8 * 1024 * 1024 + 3, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>(i * 7 % 253);
    }
    const std::wstring largePath = scratch.write(L"large.bin", large);
    EXPECT_TRUE(r.util.ReadFileToString(largePath, out, false));
    EXPECT_TRUE(out == large);
}

TEST(ReadFileToString, FailuresAnswerFalseWithNothingInOut)
{
    struct Case
    {
        const char* name;
        std::string content; // "-" for no file at all
        bool lock;
        const char* failingCall;
        std::optional<LONGLONG> reportedSize;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"Empty", "", false, nullptr, {}, {"CreateFileW", "GetFileSizeEx"}},
        {"Missing", "-", false, nullptr, {}, {"CreateFileW"}},
        {"Locked", "data", true, nullptr, {}, {"CreateFileW"}},
        {"SizeFails", "data", false, "GetFileSizeEx", {}, {"CreateFileW", "GetFileSizeEx"}},
        {"ReadFails", "data", false, "ReadFile", {}, {"CreateFileW", "GetFileSizeEx", "ReadFile"}},
        // 4 GiB cannot be read with one 32-bit count: refused before any read.
        {"FourGiB", "data", false, nullptr, 0x100000000LL, {"CreateFileW", "GetFileSizeEx"}},
        {"NegativeSize", "data", false, nullptr, -1, {"CreateFileW", "GetFileSizeEx"}},
        // The size says 10 but the file has emptied meanwhile: nothing read.
        {"ShrankToNothing", "", false, nullptr, 10, {"CreateFileW", "GetFileSizeEx", "ReadFile"}},
    };
    qztest::ScratchFolder scratch;
    const DWORD handlesBefore = qztest::HandleCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = scratch.file(qztest::Wide(c.name));
        if (c.content != "-") {
            scratch.write(qztest::Wide(c.name), c.content);
        }
        Scoped::Handle lock;
        if (c.lock) {
            lock = Lock(path);
            ASSERT_TRUE(lock);
        }
        Recorded r;
        if (c.failingCall != nullptr) {
            r.files->failWith[c.failingCall] = ERROR_READ_FAULT;
        }
        r.files->reportedSize = c.reportedSize;
        std::string out = "stale";
        EXPECT_FALSE(r.util.ReadFileToString(path, out, false));
        EXPECT_EQ(out, "");
        EXPECT_EQ(r.files->Names(), c.calls);
    }
    EXPECT_EQ(qztest::HandleCount(), handlesBefore);
}

TEST(ReadFileToString, FileShorterThanItsReportedSizeGivesTheBytesRead)
{
    qztest::ScratchFolder scratch;
    const std::wstring path = scratch.write(L"five.bin", kFiveBytes);
    Recorded r;
    r.files->reportedSize = 100;
    std::string out;
    EXPECT_TRUE(r.util.ReadFileToString(path, out, false));
    EXPECT_EQ(out, kFiveBytes);
    EXPECT_EQ(r.files->calls.back(), "ReadFile 100");
}

TEST(ReadAndWrite, PathsLongerThan260CharactersWorkInTheirLongForm)
{
    qztest::ScratchFolder scratch;
    std::wstring folder = L"\\\\?\\" + scratch.path();
    while (folder.size() < 300) {
        folder += L"\\" + std::wstring(50, L'd');
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << GetLastError();
    }
    const std::wstring path = folder + L"\\long.txt";
    FileUtil util;
    EXPECT_TRUE(util.WriteStringToFile(path, "far down", false));
    std::string out;
    EXPECT_TRUE(util.ReadFileToString(path, out, false));
    EXPECT_EQ(out, "far down");
    EXPECT_TRUE(util.FileExists(path));
}

// ---------------------------------------------------------------- reading into a caller's buffer

TEST(ReadFileToBuffer, ReadsTheGivenBytesAndNeitherTerminatesNorChecksThem)
{
    qztest::ScratchFolder scratch;
    const std::wstring text = L"hello";
    const std::wstring path =
        scratch.write(L"wide.txt", std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
    Recorded r;

    wchar_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    buffer[3] = L'\0';
    EXPECT_TRUE(r.util.ReadFileToBuffer(path.c_str(), buffer, 6, false));
    // Three units arrive; what follows is the caller's, untouched.
    EXPECT_EQ(std::wstring(buffer, 5), std::wstring(L"hel\0#", 5));
    EXPECT_EQ(r.files->calls, (std::vector<std::string>{OpenForReading(path), "ReadFile 6"}));

    // More bytes asked than the file holds: what there is, and true.
    wchar_t whole[16] = {};
    EXPECT_TRUE(r.util.ReadFileToBuffer(path.c_str(), whole, 30, false));
    EXPECT_STREQ(whole, L"hello");

    // The read's result is not looked at: the file opened, so true.
    r.files->failWith["ReadFile"] = ERROR_READ_FAULT;
    wchar_t untouched[4] = {};
    EXPECT_TRUE(r.util.ReadFileToBuffer(path.c_str(), untouched, 6, false));
    EXPECT_STREQ(untouched, L"");

    EXPECT_FALSE(r.util.ReadFileToBuffer(scratch.file(L"absent").c_str(), whole, 6, false));
    EXPECT_EQ(r.files->Names().back(), "CreateFileW");
}

// ---------------------------------------------------------------- writing

TEST(WriteStringToFile, ReplacesTheContentWithExactlyTheBytes)
{
    qztest::ScratchFolder scratch;
    const std::wstring path = scratch.write(L"target.txt", "a much longer earlier content");
    Recorded r;
    EXPECT_TRUE(r.util.WriteStringToFile(path, kFiveBytes, false));
    EXPECT_EQ(Contents(path), kFiveBytes);
    EXPECT_EQ(r.files->calls, (std::vector<std::string>{CreateForWriting(path), "WriteFile 5"}));

    EXPECT_TRUE(r.util.WriteStringToFile(path, "", false));
    EXPECT_EQ(Contents(path), "");
    EXPECT_EQ(r.files->calls.back(), "WriteFile 0");

    // UTF-8 text goes out as it is: no byte-order mark.
    EXPECT_TRUE(r.util.WriteStringToFile(path, "\xc3\xa9t\xc3\xa9", false));
    EXPECT_EQ(Contents(path), "\xc3\xa9t\xc3\xa9");
}

TEST(WriteStringToFile, TrueMeansCreatedNotWritten)
{
    qztest::ScratchFolder scratch;
    const std::wstring path = scratch.write(L"target.txt", "old");
    Recorded r;
    r.files->failWith["WriteFile"] = ERROR_DISK_FULL;
    EXPECT_TRUE(r.util.WriteStringToFile(path, "new", false));
    EXPECT_EQ(Contents(path), "") << "the file was truncated, the write failed";
}

TEST(WriteToFile, NoFileCreatedMeansFalseAndNoWrite)
{
    qztest::ScratchFolder scratch;
    const std::wstring locked = scratch.write(L"locked.txt", "kept");
    const Scoped::Handle lock = Lock(locked);
    ASSERT_TRUE(lock);
    const std::wstring inMissingFolder = scratch.file(L"absent\\x.txt");
    const std::wstring folder = scratch.makeFolder(L"folder");
    for (const std::wstring& path : {locked, inMissingFolder, folder}) {
        SCOPED_TRACE(qztest::Utf8(path));
        Recorded r;
        EXPECT_FALSE(r.util.WriteStringToFile(path, "new", false));
        EXPECT_FALSE(r.util.WriteWideTextToFile(path.c_str(), L"new", false));
        EXPECT_EQ(r.files->Names(), (std::vector<std::string>{"CreateFileW", "CreateFileW"}));
    }
    EXPECT_FALSE(Exists(inMissingFolder));
}

TEST(WriteWideTextToFile, WritesTheUtf16UnitsWithoutTerminatorOrMark)
{
    qztest::ScratchFolder scratch;
    const std::wstring path = scratch.write(L"wide.txt", "previous content here");
    Recorded r;
    const wchar_t text[] = L"h\u00e9llo \U0001F600";
    EXPECT_TRUE(r.util.WriteWideTextToFile(path.c_str(), text, false));
    EXPECT_EQ(Contents(path), std::string(reinterpret_cast<const char*>(text), (std::size(text) - 1) * 2));
    EXPECT_EQ(r.files->calls,
              (std::vector<std::string>{CreateForWriting(path),
                                        "WriteFile " + std::to_string((std::size(text) - 1) * 2)}));

    EXPECT_TRUE(r.util.WriteWideTextToFile(path.c_str(), L"", false));
    EXPECT_EQ(Contents(path), "");

    // A null text is refused before any file is made.
    const std::wstring fresh = scratch.file(L"fresh.txt");
    Recorded nothing;
    EXPECT_FALSE(nothing.util.WriteWideTextToFile(fresh.c_str(), nullptr, false));
    EXPECT_TRUE(nothing.files->calls.empty());
    EXPECT_FALSE(Exists(fresh));
}

// ---------------------------------------------------------------- as the logged-on user

namespace {

// One operation that can run as the logged-on user. Each is run on a path
// where it succeeds and on one where it fails at its first file call.
struct UserOperation
{
    const char* name;
    bool needsFile; // the success path needs an existing file
    std::function<bool(FileUtil&, const std::wstring&, bool)> run;
};

const UserOperation kUserOperations[] = {
    {"ReadFileToString", true,
     [](FileUtil& util, const std::wstring& path, bool impersonate) {
         std::string out;
         return util.ReadFileToString(path, out, impersonate);
     }},
    {"ReadFileToBuffer", true,
     [](FileUtil& util, const std::wstring& path, bool impersonate) {
         wchar_t buffer[8] = {};
         return util.ReadFileToBuffer(path.c_str(), buffer, 4, impersonate);
     }},
    {"WriteStringToFile", false,
     [](FileUtil& util, const std::wstring& path, bool impersonate) {
         return util.WriteStringToFile(path, "text", impersonate);
     }},
    {"WriteWideTextToFile", false,
     [](FileUtil& util, const std::wstring& path, bool impersonate) {
         return util.WriteWideTextToFile(path.c_str(), L"text", impersonate);
     }},
    {"DeleteFileViaShell", true,
     [](FileUtil& util, const std::wstring& path, bool impersonate) {
         bool existed = false;
         return util.DeleteFileViaShell(path.c_str(), &existed, true, impersonate);
     }},
};

class AsLoggedOnUser : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(utiltest::ExplorerRuns());
        ASSERT_FALSE(ThreadImpersonates());
    }

    std::wstring PathFor(const UserOperation& op, bool succeeds)
    {
        const std::wstring name = qztest::Wide(op.name) + L".txt";
        if (!succeeds) {
            return scratch.file(L"absent\\" + name);
        }
        if (op.needsFile) {
            return scratch.write(name, "content");
        }
        DeleteFileW(scratch.file(name).c_str());
        return scratch.file(name);
    }

    qztest::ScratchFolder scratch;
};

// The calls that touch the file itself (not the existence test of a deletion).
bool IsFileWork(const std::string& call)
{
    return call.rfind("PathFileExistsW", 0) != 0;
}

} // namespace

TEST_F(AsLoggedOnUser, FileWorkRunsImpersonatedAndIsRevertedOnEveryPath)
{
    const ScopedUserTokenSource source(filetest::RememberedExplorerToken);
    for (const UserOperation& op : kUserOperations) {
        for (const bool succeeds : {true, false}) {
            SCOPED_TRACE(std::string(op.name) + (succeeds ? " succeeding" : " failing"));
            const std::wstring path = PathFor(op, succeeds);
            Recorded r;
            const int given = filetest::TokensGiven();
            EXPECT_EQ(op.run(r.util, path, true), succeeds);
            EXPECT_FALSE(ThreadImpersonates());
            ASSERT_FALSE(r.files->calls.empty());
            for (const std::string& call : r.files->calls) {
                // A deletion tests existence as the caller, then impersonates.
                const bool expectAsUser = IsFileWork(call);
                EXPECT_EQ(call.size() > 8 && call.compare(call.size() - 8, 8, " as-user") == 0, expectAsUser)
                    << call;
            }
            // The deletion of a missing path stops before it impersonates.
            const bool impersonated = !(std::string(op.name) == "DeleteFileViaShell" && !succeeds);
            EXPECT_EQ(filetest::TokensGiven() - given, impersonated ? 1 : 0);
            if (impersonated) {
                ASSERT_NE(filetest::LastGivenToken(), nullptr);
                EXPECT_FALSE(utiltest::HandleOpen(filetest::LastGivenToken())) << "token closed after the revert";
            }
        }
    }
}

TEST_F(AsLoggedOnUser, WithoutImpersonationNoTokenIsFetched)
{
    const ScopedUserTokenSource source(filetest::RememberedExplorerToken);
    for (const UserOperation& op : kUserOperations) {
        SCOPED_TRACE(op.name);
        Recorded r;
        const int given = filetest::TokensGiven();
        EXPECT_TRUE(op.run(r.util, PathFor(op, true), false));
        EXPECT_EQ(filetest::TokensGiven(), given);
        for (const std::string& call : r.files->calls) {
            EXPECT_EQ(call.find(" as-user"), std::string::npos) << call;
        }
    }
}

TEST_F(AsLoggedOnUser, NoUsableTokenAnswersFalseAndTouchesNoFile)
{
    const OrvantaUtility::UserTokenSource sources[] = {filetest::NoUserToken, filetest::QueryOnlyToken};
    for (const OrvantaUtility::UserTokenSource tokenSource : sources) {
        const ScopedUserTokenSource source(tokenSource);
        for (const UserOperation& op : kUserOperations) {
            SCOPED_TRACE(std::string(op.name) + (tokenSource == filetest::NoUserToken ? " no token" : " query-only"));
            const std::wstring path = PathFor(op, true);
            const std::string before = op.needsFile ? Contents(path) : std::string();
            Recorded r;
            EXPECT_FALSE(op.run(r.util, path, true));
            EXPECT_FALSE(ThreadImpersonates());
            for (const std::string& call : r.files->calls) {
                EXPECT_FALSE(IsFileWork(call)) << call;
            }
            if (op.needsFile) {
                EXPECT_EQ(Contents(path), before);
            } else {
                EXPECT_FALSE(Exists(path));
            }
            if (filetest::LastGivenToken() != nullptr) {
                EXPECT_FALSE(utiltest::HandleOpen(filetest::LastGivenToken()));
            }
        }
    }
}

TEST_F(AsLoggedOnUser, FailedImpersonationLeavesTheCallersOwnInPlace)
{
    const ScopedUserTokenSource source(filetest::QueryOnlyToken);
    for (const UserOperation& op : kUserOperations) {
        SCOPED_TRACE(op.name);
        const std::wstring path = PathFor(op, true);
        if (!ImpersonateSelf(SecurityImpersonation)) {
            GTEST_SKIP() << "no impersonation of its own here: " << GetLastError();
        }
        Recorded r;
        EXPECT_FALSE(op.run(r.util, path, true));
        EXPECT_TRUE(ThreadImpersonates()) << "only what the operation started is reverted";
        RevertToSelf();
    }
    EXPECT_FALSE(ThreadImpersonates());
}

TEST_F(AsLoggedOnUser, DeletionThatCannotImpersonateStillTellsThePathExisted)
{
    const ScopedUserTokenSource source(filetest::NoUserToken);
    const std::wstring path = scratch.write(L"kept.txt", "x");
    Recorded r;
    bool existed = false;
    EXPECT_FALSE(r.util.DeleteFileViaShell(path.c_str(), &existed, true, true));
    EXPECT_TRUE(existed);
    EXPECT_TRUE(Exists(path));
}

TEST_F(AsLoggedOnUser, ManyCallsLeaveNoHandleOrTokenBehind)
{
    FileUtil util;
    const DWORD before = qztest::HandleCount();
    for (int round = 0; round < 20; ++round) {
        for (const UserOperation& op : kUserOperations) {
            for (const bool succeeds : {true, false}) {
                for (const bool impersonate : {true, false}) {
                    op.run(util, PathFor(op, succeeds), impersonate);
                }
            }
        }
    }
    EXPECT_FALSE(ThreadImpersonates());
    EXPECT_EQ(qztest::HandleCount(), before);
}
