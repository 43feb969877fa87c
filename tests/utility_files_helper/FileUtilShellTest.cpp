// Deletion through the shell, shell links through Wine's COM, and the grant
// of access rights to Everyone, over real files of the prefix.
#include <windows.h>

#include <objbase.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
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
using utiltest::ScriptedTokenApi;

namespace {

// Runs body on a thread of its own, so that the test thread's COM state is
// never the one being looked at.
template <typename Body>
void OnFreshThread(Body body)
{
    std::thread worker(body);
    worker.join();
}

} // namespace

// ---------------------------------------------------------------- deletion through the shell

TEST(DeleteFileViaShell, HandsTheShellOnePathAndNeverADialog)
{
    qztest::ScratchFolder scratch;
    const std::wstring path = scratch.write(L"doomed.txt", "x");
    struct Case
    {
        bool permanent;
        FILEOP_FLAGS flags;
    };
    // FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI, and FOF_ALLOWUNDO for
    // the recycle bin.
    for (const Case c : {Case{false, 0x0454}, Case{true, 0x0414}}) {
        SCOPED_TRACE(c.permanent ? "permanent" : "to the recycle bin");
        Recorded r;
        r.files->shellPassedOn = false;
        bool existed = false;
        EXPECT_TRUE(r.util.DeleteFileViaShell(path.c_str(), &existed, c.permanent, false));
        EXPECT_TRUE(existed);
        EXPECT_EQ(r.files->Names(), (std::vector<std::string>{"PathFileExistsW", "SHFileOperationW"}));
        const SHFILEOPSTRUCTW& op = r.files->lastShell;
        EXPECT_EQ(op.hwnd, nullptr);
        EXPECT_EQ(op.wFunc, static_cast<UINT>(FO_DELETE));
        EXPECT_EQ(op.fFlags, c.flags);
        EXPECT_EQ(op.pTo, nullptr);
        EXPECT_EQ(op.hNameMappings, nullptr);
        EXPECT_EQ(op.lpszProgressTitle, nullptr);
        EXPECT_EQ(r.files->lastShellList, path + std::wstring(2, L'\0'));
    }
}

TEST(DeleteFileViaShell, MissingPathTellsSoAndCallsNoShell)
{
    qztest::ScratchFolder scratch;
    for (const bool permanent : {true, false}) {
        Recorded r;
        bool existed = true;
        EXPECT_FALSE(r.util.DeleteFileViaShell(scratch.file(L"absent").c_str(), &existed, permanent, false));
        EXPECT_FALSE(existed);
        EXPECT_EQ(r.files->Names(), (std::vector<std::string>{"PathFileExistsW"}));
    }
    // A pattern is no path: it never reaches the shell.
    scratch.write(L"a.txt", "a");
    Recorded r;
    bool existed = true;
    EXPECT_FALSE(r.util.DeleteFileViaShell((scratch.path() + L"\\*").c_str(), &existed, true, false));
    EXPECT_FALSE(existed);
    EXPECT_TRUE(Exists(scratch.file(L"a.txt")));
    // Nor does a null path, and a null flag pointer is allowed.
    EXPECT_FALSE(r.util.DeleteFileViaShell(nullptr, nullptr, true, false));
}

TEST(DeleteFileViaShell, PermanentDeletionRemovesFilesAndWholeFolders)
{
    qztest::ScratchFolder scratch;
    const std::wstring file = scratch.write(L"file.txt", "x");
    const std::wstring folder = scratch.makeFolder(L"tree");
    scratch.makeFolder(L"tree\\inner");
    scratch.write(L"tree\\inner\\deep.txt", "y");
    FileUtil util;
    for (const std::wstring& path : {file, folder}) {
        SCOPED_TRACE(qztest::Utf8(path));
        bool existed = false;
        EXPECT_TRUE(util.DeleteFileViaShell(path.c_str(), &existed, true, false));
        EXPECT_TRUE(existed);
        EXPECT_FALSE(Exists(path));
    }
}

TEST(DeleteFileViaShell, FailureOrAbortOfTheShellAnswersFalse)
{
    qztest::ScratchFolder scratch;
    const std::wstring locked = scratch.write(L"locked.txt", "kept");
    {
        const Scoped::Handle lock(CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(lock);
        FileUtil util;
        bool existed = false;
        EXPECT_FALSE(util.DeleteFileViaShell(locked.c_str(), &existed, true, false));
        EXPECT_TRUE(existed);
        EXPECT_TRUE(Exists(locked));
    }
    struct Case
    {
        const char* name;
        int result;
        BOOL aborted;
    };
    for (const Case c : {Case{"error", ERROR_ACCESS_DENIED, FALSE}, Case{"aborted", 0, TRUE}}) {
        SCOPED_TRACE(c.name);
        Recorded r;
        r.files->shellPassedOn = false;
        r.files->shellResult = c.result;
        r.files->shellAborts = c.aborted;
        bool existed = false;
        EXPECT_FALSE(r.util.DeleteFileViaShell(locked.c_str(), &existed, true, false));
        EXPECT_TRUE(existed);
    }
}

// Wine moves a deleted item to the Unix user's trash; pointed at a folder of
// the test, the item can be found there and nothing lands outside the prefix.
TEST(DeleteFileViaShell, RecycleBinDeletionMovesTheItemToTheTrash)
{
    qztest::ScratchFolder scratch;
    const std::wstring dataHome = scratch.makeFolder(L"data-home");
    const std::string unixDataHome = filetest::UnixPath(dataHome);
    if (unixDataHome.empty()) {
        GTEST_SKIP() << "needs Wine's Unix side";
    }
    const std::wstring path = scratch.write(L"recycled.txt", "keep me around");
    const qztest::ProgramRun run =
        filetest::RunProbe(L"recycle \"" + path + L"\"", {{L"XDG_DATA_HOME", qztest::Wide(unixDataHome)}});
    EXPECT_EQ(filetest::Values(run, "result"), (std::vector<std::string>{"1 existed 1"}));
    EXPECT_FALSE(Exists(path));
    std::string bytes;
    EXPECT_TRUE(qztest::ReadWholeFile(dataHome + L"\\Trash\\files\\recycled.txt", bytes));
    EXPECT_EQ(bytes, "keep me around");
}

// ---------------------------------------------------------------- shell links

TEST(CreateShortcut, SavesALinkThatReadsBackThroughCom)
{
    qztest::ScratchFolder scratch;
    const std::wstring target = scratch.write(L"target.exe", "MZ");
    const std::wstring icon = scratch.write(L"icon.ico", "ico");
    const std::wstring link = scratch.file(L"made.lnk");
    OnFreshThread([&] {
        Recorded r;
        EXPECT_TRUE(r.util.CreateShortcut(target, link, L"A link of the tests", icon));
        EXPECT_EQ(r.files->calls, (std::vector<std::string>{"PathFileExistsW " + qztest::Utf8(link)}));
        // COM was this call's own: nothing stays initialised on the thread.
        EXPECT_FALSE(filetest::ComInitialisedOnThisThread());
    });
    const filetest::LinkContents contents = filetest::ReadLink(link);
    ASSERT_TRUE(contents.loaded);
    EXPECT_EQ(contents.target, target);
    EXPECT_EQ(contents.description, L"A link of the tests");
    EXPECT_EQ(contents.iconPath, icon);
    EXPECT_EQ(contents.iconIndex, 0);
}

TEST(CreateShortcut, ExistingLinkPathIsLeftAsItIs)
{
    qztest::ScratchFolder scratch;
    const std::wstring link = scratch.write(L"existing.lnk", "not a link at all");
    OnFreshThread([&] {
        Recorded r;
        EXPECT_TRUE(r.util.CreateShortcut(scratch.file(L"target.exe"), link, L"d", L""));
        EXPECT_EQ(r.files->Names(), (std::vector<std::string>{"PathFileExistsW"}));
    });
    std::string bytes;
    ASSERT_TRUE(qztest::ReadWholeFile(link, bytes));
    EXPECT_EQ(bytes, "not a link at all");
}

TEST(CreateShortcut, LeavesTheCallersApartmentAsItFoundIt)
{
    qztest::ScratchFolder scratch;
    const std::wstring target = scratch.write(L"target.exe", "MZ");
    struct Case
    {
        const char* name;
        DWORD model;
    };
    // Single-threaded: the call's own initialisation answers S_FALSE and is
    // undone. Multithreaded: it answers RPC_E_CHANGED_MODE and must not be.
    for (const Case c :
         {Case{"single-threaded", COINIT_APARTMENTTHREADED}, Case{"multithreaded", COINIT_MULTITHREADED}}) {
        SCOPED_TRACE(c.name);
        const std::wstring link = scratch.file(qztest::Wide(c.name) + L".lnk");
        OnFreshThread([&] {
            ASSERT_EQ(CoInitializeEx(nullptr, c.model), S_OK);
            FileUtil util;
            EXPECT_TRUE(util.CreateShortcut(target, link, L"d", L""));
            EXPECT_TRUE(filetest::ComInitialisedOnThisThread());
            APTTYPE type{};
            APTTYPEQUALIFIER qualifier{};
            ASSERT_HRESULT_SUCCEEDED(CoGetApartmentType(&type, &qualifier));
            if (c.model == COINIT_MULTITHREADED) {
                EXPECT_EQ(type, APTTYPE_MTA);
            } else {
                EXPECT_TRUE(type == APTTYPE_STA || type == APTTYPE_MAINSTA) << type;
            }
            CoUninitialize();
            EXPECT_FALSE(filetest::ComInitialisedOnThisThread());
        });
        EXPECT_TRUE(filetest::ReadLink(link).loaded);
    }
}

TEST(CreateShortcut, LinkThatCannotBeSavedAnswersFalse)
{
    qztest::ScratchFolder scratch;
    const std::wstring link = scratch.file(L"absent\\made.lnk");
    OnFreshThread([&] {
        FileUtil util;
        EXPECT_FALSE(util.CreateShortcut(scratch.file(L"target.exe"), link, L"d", L""));
        EXPECT_FALSE(filetest::ComInitialisedOnThisThread());
    });
    EXPECT_FALSE(Exists(link));
}

// ---------------------------------------------------------------- access grants

TEST(GrantEveryoneAccess, SetsEveryonesRightsToTheKindAsked)
{
    qztest::ScratchFolder scratch;
    const std::wstring file = scratch.write(L"shared.txt", "x");
    const std::wstring folder = scratch.makeFolder(L"shared");
    FileUtil util;
    struct Case
    {
        int kind;
        DWORD present; // rights Everyone must then have
        DWORD absent;  // rights it must no longer have
    };
    // Each grant replaces what Everyone had before (SET_ACCESS). Wine keeps a
    // file's rights as Unix mode bits and shows write or execute for others
    // with read beside them, so only the loss of write can be seen here.
    const Case cases[] = {
        {0, FILE_READ_DATA | FILE_WRITE_DATA | FILE_EXECUTE, 0},
        {1, FILE_READ_DATA, FILE_WRITE_DATA},
        {2, FILE_WRITE_DATA, 0},
        {3, FILE_EXECUTE, FILE_WRITE_DATA},
        {0, FILE_READ_DATA | FILE_WRITE_DATA | FILE_EXECUTE, 0},
    };
    for (const std::wstring& path : {file, folder}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(qztest::Utf8(path) + " kind " + std::to_string(c.kind));
            util.GrantEveryoneAccess(path, c.kind);
            const std::optional<DWORD> mask = filetest::EveryoneMask(path);
            ASSERT_TRUE(mask.has_value());
            EXPECT_EQ(*mask & c.present, c.present) << std::hex << *mask;
            EXPECT_EQ(*mask & c.absent, 0u) << std::hex << *mask;
        }
    }
}

TEST(GrantEveryoneAccess, UnknownKindOrMissingPathChangesNothing)
{
    qztest::ScratchFolder scratch;
    const std::wstring file = scratch.write(L"shared.txt", "x");
    FileUtil util;
    util.GrantEveryoneAccess(file, 1);
    const std::wstring before = filetest::DaclText(file);
    ASSERT_FALSE(before.empty());
    for (const int kind : {4, -1, 100}) {
        util.GrantEveryoneAccess(file, kind);
        EXPECT_EQ(filetest::DaclText(file), before) << kind;
    }
    const DWORD handles = qztest::HandleCount();
    util.GrantEveryoneAccess(scratch.file(L"absent"), 0);
    util.GrantEveryoneAccess(L"", 0);
    EXPECT_FALSE(Exists(scratch.file(L"absent")));
    EXPECT_EQ(qztest::HandleCount(), handles);
}
