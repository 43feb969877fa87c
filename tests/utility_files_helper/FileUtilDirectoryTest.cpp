// Clean-up and listing of folders over real trees in the prefix. The
// clean-up keeps the first folder it is ever given for the whole process, so
// every case that gets past its existence test runs in a child program of
// its own; this program never lets one through.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FileApiFakes.h"
#include "FileHelperTestSupport.h"
#include "FileUtil.h"
#include "TestSupport.h"
#include "UtilityFakes.h"

using filetest::Exists;
using filetest::SetLastAccess;
using filetest::Values;
using OrvantaUtility::FileUtil;

namespace {

const std::string kFailed = std::to_string(static_cast<long long>(static_cast<HRESULT>(E_FAIL)));
const std::string kUnableToClean = std::to_string(ERROR_UNABLE_TO_CLEAN);
constexpr long long kTenDays = 10LL * 24 * 3600;

std::wstring Quoted(const std::wstring& path)
{
    return L"\"" + path + L"\"";
}

// Runs the clean-up in a fresh process on the folders in order, one day as
// the age unless another is given.
std::vector<std::string> CleanUp(const std::vector<std::wstring>& folders, const std::wstring& age = L"1 0 0 0")
{
    std::wstring arguments = L"cleanup " + age;
    for (const std::wstring& folder : folders) {
        arguments += L" " + Quoted(folder);
    }
    return Values(filetest::RunProbe(arguments), "status");
}

// A folder with two files, a young subfolder with a file and an old
// subfolder holding a file and an old folder of its own.
struct Tree
{
    explicit Tree(const qztest::ScratchFolder& scratch, const std::wstring& name)
    {
        root = scratch.makeFolder(name);
        scratch.write(name + L"\\a.txt", "a");
        scratch.write(name + L"\\b.log", "b");
        young = scratch.makeFolder(name + L"\\young");
        scratch.write(name + L"\\young\\kept.txt", "k");
        old = scratch.makeFolder(name + L"\\old");
        scratch.write(name + L"\\old\\gone.txt", "g");
        oldInner = scratch.makeFolder(name + L"\\old\\inner");
        scratch.write(name + L"\\old\\inner\\deep.txt", "d");
        // Last, so that making the content does not touch the times.
        EXPECT_TRUE(SetLastAccess(oldInner, kTenDays));
        EXPECT_TRUE(SetLastAccess(old, kTenDays));
    }
    std::wstring root, young, old, oldInner;
};

} // namespace

TEST(CleanUpDirectory, EmptyOrMissingFolderFails)
{
    qztest::ScratchFolder scratch;
    auto* files = new utiltest::RecordingFileApi;
    FileUtil util(files, new utiltest::ScriptedTokenApi);
    EXPECT_EQ(std::to_string(util.CleanUpDirectory(L"", 1, 0, 0, 0)), kFailed);
    EXPECT_EQ(std::to_string(util.CleanUpDirectory(scratch.file(L"absent"), 1, 0, 0, 0)), kFailed);
    EXPECT_EQ(util.CleanUpDirectory(L"", 0, 0, 0, 0), static_cast<int64_t>(static_cast<HRESULT>(E_FAIL)));
    EXPECT_LT(util.CleanUpDirectory(L"", 0, 0, 0, 0), 0) << "widened with its sign";
    // Its calls are all made directly.
    EXPECT_TRUE(files->calls.empty());
}

TEST(CleanUpDirectory, FirstFolderIsKeptAndLaterOnesAreRemovedWhenEmpty)
{
    qztest::ScratchFolder scratch;
    const Tree first(scratch, L"first");
    const Tree second(scratch, L"second");
    const std::wstring third = scratch.makeFolder(L"third");
    scratch.write(L"third\\t.txt", "t");

    // The missing folder does not count as the first one.
    const std::vector<std::string> statuses =
        CleanUp({scratch.file(L"absent"), first.root, second.root, third, first.root});
    ASSERT_EQ(statuses.size(), 5u);
    EXPECT_EQ(statuses[0], kFailed);

    // First: files gone, the young folder and its content kept, the old one
    // cleaned away, the folder itself kept; never status 0.
    EXPECT_EQ(statuses[1], kFailed);
    EXPECT_TRUE(Exists(first.root));
    EXPECT_FALSE(Exists(first.root + L"\\a.txt"));
    EXPECT_FALSE(Exists(first.root + L"\\b.log"));
    EXPECT_TRUE(Exists(first.young + L"\\kept.txt"));
    EXPECT_FALSE(Exists(first.old));

    // Second: the same, but the young folder keeps it from being removed.
    EXPECT_EQ(statuses[2], kFailed);
    EXPECT_TRUE(Exists(second.young + L"\\kept.txt"));
    EXPECT_FALSE(Exists(second.old));
    EXPECT_FALSE(Exists(second.root + L"\\a.txt"));

    // Third ends up empty: removed, status 0.
    EXPECT_EQ(statuses[3], "0");
    EXPECT_FALSE(Exists(third));

    // The first folder stays the first one for the life of the process.
    EXPECT_EQ(statuses[4], kFailed);
    EXPECT_TRUE(Exists(first.root));
}

TEST(CleanUpDirectory, OldFoldersAreCleanedThroughTheInterfaceAndYoungOnesNotEntered)
{
    qztest::ScratchFolder scratch;
    const Tree tree(scratch, L"tree");
    const std::vector<std::string> entered =
        Values(filetest::RunProbe(L"cleanup-traced 1 0 0 0 " + Quoted(tree.root)), "enter");
    EXPECT_EQ(entered, (std::vector<std::string>{qztest::Utf8(tree.root), qztest::Utf8(tree.old),
                                                 qztest::Utf8(tree.oldInner)}));
}

TEST(CleanUpDirectory, FileThatCannotBeDeletedSetsTheStatusForGood)
{
    qztest::ScratchFolder scratch;
    const std::wstring first = scratch.makeFolder(L"first");
    const std::wstring second = scratch.makeFolder(L"second");
    const std::wstring readOnly = scratch.write(L"second\\0-read-only.txt", "r");
    scratch.write(L"second\\1.txt", "1");
    scratch.write(L"second\\2.txt", "2");
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    const std::wstring firstReadOnly = scratch.write(L"first\\read-only.txt", "r");
    ASSERT_TRUE(SetFileAttributesW(firstReadOnly.c_str(), FILE_ATTRIBUTE_READONLY));

    const std::vector<std::string> statuses = CleanUp({first, second});
    EXPECT_EQ(statuses, (std::vector<std::string>{kUnableToClean, kUnableToClean}));
    // The other files went all the same, and the folder stays.
    EXPECT_TRUE(Exists(readOnly));
    EXPECT_FALSE(Exists(second + L"\\1.txt"));
    EXPECT_FALSE(Exists(second + L"\\2.txt"));
    EXPECT_TRUE(Exists(second));
}

TEST(CleanUpDirectory, AgeArgumentsAddUpAndALargeAgeKeepsEverything)
{
    qztest::ScratchFolder scratch;
    struct Case
    {
        const char* name;
        const wchar_t* age;
        bool cleaned; // the ten-day-old folder
    };
    const Case cases[] = {
        {"nine days", L"9 0 0 0", true},
        {"eleven days", L"11 0 0 0", false},
        {"239 hours", L"0 239 0 0", true},
        {"241 hours", L"0 241 0 0", false},
        {"14399 minutes", L"0 0 14399 0", true},
        {"863000 seconds", L"0 0 0 863000", true},
        {"mixed just over", L"9 23 59 59", true},
        // Half an hour beyond: room for a slow start of the child program.
        {"mixed beyond", L"9 24 30 0", false},
        // 30000 days wraps around in 32-bit seconds; it must not make every
        // folder old.
        {"thirty thousand days", L"30000 0 0 0", false},
        {"largest", L"2147483647 2147483647 2147483647 2147483647", false},
    };
    const std::wstring first = scratch.makeFolder(L"first");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring folder = scratch.makeFolder(qztest::Wide(c.name));
        const std::wstring old = scratch.makeFolder(qztest::Wide(c.name) + L"\\old");
        scratch.write(qztest::Wide(c.name) + L"\\old\\f.txt", "f");
        ASSERT_TRUE(SetLastAccess(old, kTenDays));
        const std::vector<std::string> statuses = CleanUp({first, folder}, c.age);
        ASSERT_EQ(statuses.size(), 2u);
        EXPECT_EQ(Exists(old), !c.cleaned);
        EXPECT_EQ(Exists(folder), !c.cleaned);
        EXPECT_EQ(statuses[1], c.cleaned ? "0" : kFailed);
    }
}

TEST(CleanUpDirectory, ThreadsRacingForTheFirstFolderLeaveExactlyOne)
{
    qztest::ScratchFolder scratch;
    std::vector<std::wstring> folders;
    std::wstring arguments = L"cleanup-race 1 0 0 0";
    for (int i = 0; i < 8; ++i) {
        folders.push_back(scratch.makeFolder(L"racer" + std::to_wstring(i)));
        scratch.write(L"racer" + std::to_wstring(i) + L"\\f.txt", "f");
        arguments += L" " + Quoted(folders.back());
    }
    const std::vector<std::string> statuses = Values(filetest::RunProbe(arguments), "status");
    ASSERT_EQ(statuses.size(), folders.size());
    int kept = 0;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        SCOPED_TRACE(i);
        const bool exists = Exists(folders[i]);
        kept += exists ? 1 : 0;
        EXPECT_EQ(statuses[i], std::to_string(i) + (exists ? " " + kFailed : " 0"));
        EXPECT_FALSE(Exists(folders[i] + L"\\f.txt"));
    }
    EXPECT_EQ(kept, 1);
}

// Wine shows a Unix symbolic link to a folder as a folder reparse point.
// Entered, the link would lose the test the folder it points at.
TEST(CleanUpDirectory, LinkedFolderIsNeverEntered)
{
    qztest::ScratchFolder scratch;
    const std::wstring outside = scratch.makeFolder(L"outside");
    const std::wstring precious = scratch.write(L"outside\\precious.txt", "must stay");
    const std::wstring first = scratch.makeFolder(L"first");
    const std::wstring cleaned = scratch.makeFolder(L"cleaned");
    scratch.write(L"cleaned\\file.txt", "f");
    const std::wstring link = cleaned + L"\\link";
    if (!filetest::MakeUnixSymlink(outside, link)) {
        GTEST_SKIP() << "needs Wine's Unix side to make a link";
    }
    // Gone before the scratch folder, whose removal would follow it.
    struct LinkRemover
    {
        ~LinkRemover() { EXPECT_TRUE(filetest::RemoveUnixSymlink(path)); }
        std::wstring path;
    } remover{link};
    WIN32_FIND_DATAW data{};
    const HANDLE find = FindFirstFileW(link.c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    ASSERT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u) << "not seen as a link";

    // Every folder counts as old with a negative age.
    const std::vector<std::string> statuses = CleanUp({first, cleaned}, L"0 0 0 -100");
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_TRUE(Exists(precious));
    EXPECT_TRUE(Exists(link));
    EXPECT_FALSE(Exists(cleaned + L"\\file.txt"));
    // The link stays, so its folder is not empty.
    EXPECT_EQ(statuses[1], kFailed);
}

TEST(EnumerateDirectories, BareNamesOfSubfoldersInListingOrder)
{
    qztest::ScratchFolder scratch;
    for (const wchar_t* name : {L"zeta", L"alpha", L"M\u00fcnchen", L"with space", L".hidden"}) {
        scratch.makeFolder(name);
    }
    scratch.write(L"file.txt", "x");
    scratch.write(L"folder-looking.dir", "x");

    // The order the system lists them in.
    std::vector<std::wstring> expected;
    WIN32_FIND_DATAW data{};
    const HANDLE find = FindFirstFileW((scratch.path() + L"\\*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    do {
        const std::wstring name = data.cFileName;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && name != L"." && name != L"..") {
            expected.push_back(name);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    ASSERT_EQ(expected.size(), 5u);

    auto* files = new utiltest::RecordingFileApi;
    FileUtil util(files, new utiltest::ScriptedTokenApi);
    const std::list<std::wstring> names = util.EnumerateDirectories(scratch.path());
    EXPECT_EQ(std::vector<std::wstring>(names.begin(), names.end()), expected);

    EXPECT_TRUE(util.EnumerateDirectories(scratch.file(L"absent")).empty());
    EXPECT_TRUE(util.EnumerateDirectories(scratch.file(L"file.txt")).empty());
    EXPECT_TRUE(util.EnumerateDirectories(scratch.makeFolder(L"alpha\\empty-parent")).empty());
    EXPECT_TRUE(files->calls.empty());
}

TEST(EnumerateDirectories, WritesEachFolderAndEachFailureToTheDebugger)
{
    qztest::ScratchFolder scratch;
    const std::wstring one = scratch.makeFolder(L"one");
    scratch.write(L"file.txt", "x");
    const qztest::ProgramRun listed = filetest::RunProbe(L"enumerate " + Quoted(scratch.path()), {}, true);
    EXPECT_EQ(Values(listed, "name"), (std::vector<std::string>{"one"}));
    EXPECT_EQ(listed.debug, (std::vector<std::string>{"Found directory: " + qztest::Utf8(one) + "\n"}));

    const qztest::ProgramRun missing =
        filetest::RunProbe(L"enumerate " + Quoted(scratch.file(L"absent")), {}, true);
    EXPECT_TRUE(Values(missing, "name").empty());
    EXPECT_EQ(missing.debug, (std::vector<std::string>{"FindFirstFile failed Error: 3\n"}));
}
