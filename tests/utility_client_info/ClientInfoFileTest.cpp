// The client-information file over real files: the special folders moved into
// a scratch folder (and once the prefix's own), what is left alone, what is
// rewritten and with which bytes, the older file, folders and locks where a
// file belongs, long paths, and the folder query or the identifier failing.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ClientInfoHandler.h"
#include "ClientInfoTestSupport.h"
#include "DeviceIdGenerator.h"
#include "HashUtility.h"
#include "MemoryFileUtil.h"
#include "Scoped.h"
#include "TestSupport.h"

using OrvantaUtility::ClientInfoHandler;
using namespace clientinfotest;

namespace {

// A GUID that is not this machine's identifier: a stored one stays as stored.
const std::string kStoredId = "0f1e2d3c-4b5a-4968-8778-695a4b3c2d1e";

FILETIME LastWrite(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
    return data.ftLastWriteTime;
}

bool SameTime(const FILETIME& a, const FILETIME& b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// Dates the file's last write back to a fixed day long past, so that any
// write after it shows, however soon it comes.
bool BackDate(const std::wstring& path, FILETIME& when)
{
    SYSTEMTIME day{};
    day.wYear = 2001;
    day.wMonth = 2;
    day.wDay = 3;
    if (!SystemTimeToFileTime(&day, &when)) {
        return false;
    }
    const Scoped::Handle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    return file && SetFileTime(file.get(), nullptr, nullptr, &when) && SameTime(LastWrite(path), when);
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string Bytes(const std::wstring& path)
{
    std::string bytes;
    qztest::ReadWholeFile(path, bytes);
    return bytes;
}

class ClientInfoFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CreateDirectoryW(programFiles_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryW(commonData_.c_str(), nullptr));
    }

    std::wstring InProgramFiles(const wchar_t* name) const { return programFiles_ + L"\\Orvanta\\" + name; }
    std::wstring InCommonData(const wchar_t* name) const { return commonData_ + L"\\Orvanta\\" + name; }
    void MakeOrvantaFolders() const
    {
        CreateDirectoryW((programFiles_ + L"\\Orvanta").c_str(), nullptr);
        CreateDirectoryW((commonData_ + L"\\Orvanta").c_str(), nullptr);
    }

    qztest::ScratchFolder scratch_;
    const std::wstring programFiles_ = scratch_.file(L"Program Files");
    const std::wstring commonData_ = scratch_.file(L"ProgramData");
    ScopedSpecialFolders folders_{programFiles_, commonData_};
    std::shared_ptr<RecordingFileUtil> files_ = std::make_shared<RecordingFileUtil>();
    ClientInfoHandler handler_{files_};
};

TEST_F(ClientInfoFile, MissingFileIsWrittenOnceAsCompactJson)
{
    const std::wstring path = InProgramFiles(L"ClientInfo.json");
    ASSERT_TRUE(handler_.createNewClientIdIfNeeded(true));

    const std::string id = CurrentClientId();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(Bytes(path), CompactFile(id));
    EXPECT_EQ(Bytes(path).size(), 66u) << "no spaces, no line end, no byte-order mark";
    const std::string folder = qztest::Utf8(programFiles_ + L"\\Orvanta");
    EXPECT_EQ(files_->calls, (std::vector<std::string>{
                                 "MakeDirectory " + folder,
                                 "FileExists " + folder + "\\ClientID.txt",
                                 "FileExists " + folder + "\\ClientInfo.json",
                                 "WriteStringToFile " + folder + "\\ClientInfo.json impersonate=0",
                             }));
    EXPECT_EQ(ScopedSpecialFolders::Asked(), std::vector<int>{CSIDL_PROGRAM_FILES});
    EXPECT_FALSE(Exists(commonData_ + L"\\Orvanta"));

    // Valid now: read, not written again.
    FILETIME written{};
    ASSERT_TRUE(BackDate(path, written)) << "the file's last write could not be dated back";
    files_->calls.clear();
    ASSERT_TRUE(handler_.createNewClientIdIfNeeded(true));
    EXPECT_TRUE(files_->Starting("WriteStringToFile").empty());
    EXPECT_TRUE(files_->Starting("DeleteFileViaShell").empty());
    EXPECT_EQ(files_->Starting("ReadFileToString"),
              std::vector<std::string>{"ReadFileToString " + folder + "\\ClientInfo.json impersonate=0"});
    EXPECT_TRUE(SameTime(LastWrite(path), written));
    EXPECT_EQ(handler_.readClientIdFromFile(), id);
}

TEST_F(ClientInfoFile, CommonApplicationDataWhenProgramFilesIsNotAsked)
{
    ASSERT_TRUE(handler_.createNewClientIdIfNeeded(false));
    EXPECT_EQ(Bytes(InCommonData(L"ClientInfo.json")), CompactFile(CurrentClientId()));
    EXPECT_FALSE(Exists(programFiles_ + L"\\Orvanta"));
    EXPECT_EQ(ScopedSpecialFolders::Asked(), std::vector<int>{CSIDL_COMMON_APPDATA});
}

struct FileCase
{
    const char* name;
    std::string bytes;
};

TEST_F(ClientInfoFile, ValidFilesAreLeftAloneWhateverTheirLayout)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        std::string stored; // what the reader answers
    };
    const std::string upper = "0F1E2D3C-4B5A-4968-8778-695A4B3C2D1E";
    const std::string braced = "{" + kStoredId + "}";
    const Case cases[] = {
        {"as this library writes it", CompactFile(kStoredId), kStoredId},
        {"members the other way round", "{\"version\":\"v3\",\"clientId\":\"" + kStoredId + "\"}", kStoredId},
        {"spaces and line ends", "{\r\n  \"clientId\" : \"" + kStoredId + "\" ,\n\t\"version\": \"v3\"\r\n}\r\n",
         kStoredId},
        {"further keys", "{\"a\":[1,{\"b\":null}],\"clientId\":\"" + kStoredId + "\",\"version\":\"v3\",\"z\":true}",
         kStoredId},
        {"identifier in braces", CompactFile(braced), braced},
        {"upper-case identifier", CompactFile(upper), upper},
        {"byte-order mark", "\xEF\xBB\xBF" + CompactFile(kStoredId), kStoredId},
    };
    MakeOrvantaFolders();
    const std::wstring path = InProgramFiles(L"ClientInfo.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(qztest::WriteWholeFile(path, c.bytes));
        files_->calls.clear();
        EXPECT_TRUE(handler_.createNewClientIdIfNeeded(true));
        EXPECT_EQ(Bytes(path), c.bytes);
        EXPECT_TRUE(files_->Starting("WriteStringToFile").empty());
        EXPECT_TRUE(files_->Starting("DeleteFileViaShell").empty());
        EXPECT_EQ(handler_.readClientIdFromFile(), c.stored) << "as stored, not as computed now";
    }
}

TEST_F(ClientInfoFile, FilesThatAreNotValidAreReplacedWithTheCurrentIdentifier)
{
    const std::string id = "\"clientId\":\"" + kStoredId + "\"";
    const FileCase cases[] = {
        {"version v2", "{" + id + ",\"version\":\"v2\"}"},
        {"version V3", "{" + id + ",\"version\":\"V3\"}"},
        {"version with a space", "{" + id + ",\"version\":\"v3 \"}"},
        {"no version", "{" + id + "}"},
        {"version as the number 3", "{" + id + ",\"version\":3}"},
        {"version null", "{" + id + ",\"version\":null}"},
        {"no identifier", "{\"version\":\"v3\"}"},
        {"identifier not a GUID", CompactFile("not-a-guid")},
        {"identifier one digit short", CompactFile(kStoredId.substr(1))},
        {"identifier as a number", "{\"clientId\":42,\"version\":\"v3\"}"},
        {"keys in another case", "{\"ClientId\":\"" + kStoredId + "\",\"Version\":\"v3\"}"},
        {"empty file", ""},
        {"white space only", " \r\n\t"},
        {"not JSON", "clientId=" + kStoredId + "\r\nversion=v3\r\n"},
        {"cut short", CompactFile(kStoredId).substr(0, 40)},
        {"a comment after the object", CompactFile(kStoredId) + " // kept?"},
        {"two objects", CompactFile(kStoredId) + CompactFile(kStoredId)},
        {"an array", "[" + CompactFile(kStoredId) + "]"},
        {"a string", "\"" + kStoredId + "\""},
        {"not UTF-8", "{" + id + ",\"version\":\"v3\",\"x\":\"\xC3\x28\"}"},
        {"UTF-16", std::string("{\0\"\0v\0", 7)},
        {"nested a hundred thousand deep", std::string(100000, '[') + std::string(100000, ']')},
        {"four megabytes of identifier", CompactFile(std::string(4 << 20, 'a'))},
    };
    MakeOrvantaFolders();
    const std::wstring path = InProgramFiles(L"ClientInfo.json");
    const std::string folder = qztest::Utf8(programFiles_ + L"\\Orvanta");
    const std::string expected = CompactFile(CurrentClientId());
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(qztest::WriteWholeFile(path, c.bytes));
        files_->calls.clear();
        EXPECT_TRUE(handler_.createNewClientIdIfNeeded(true));
        EXPECT_EQ(Bytes(path), expected);
        EXPECT_EQ(files_->Starting("DeleteFileViaShell"),
                  std::vector<std::string>{"DeleteFileViaShell " + folder +
                                           "\\ClientInfo.json permanent=1 impersonate=0"});
        EXPECT_EQ(files_->Starting("WriteStringToFile").size(), 1u);
    }
}

TEST_F(ClientInfoFile, ReaderAnswersOnlyGuidsAndIgnoresTheVersion)
{
    MakeOrvantaFolders();
    const std::wstring path = InProgramFiles(L"ClientInfo.json");
    const FileCase cases[] = {
        {"version v1", "{\"clientId\":\"" + kStoredId + "\",\"version\":\"v1\"}"},
        {"no version", "{\"clientId\":\"" + kStoredId + "\"}"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(qztest::WriteWholeFile(path, c.bytes));
        EXPECT_EQ(handler_.readClientIdFromFile(), kStoredId);
        EXPECT_EQ(Bytes(path), c.bytes) << "the reader writes nothing";
    }
    for (const std::string& bytes : {CompactFile("12345"), std::string("{]"), std::string()}) {
        SCOPED_TRACE(bytes);
        ASSERT_TRUE(qztest::WriteWholeFile(path, bytes));
        EXPECT_EQ(handler_.readClientIdFromFile(), "");
    }
}

TEST_F(ClientInfoFile, ReaderPrefersProgramFilesAndFallsBackOnlyWhenThereIsNoFile)
{
    const std::string other = "11111111-2222-4333-8444-555555555555";
    struct Case
    {
        const char* name;
        const char* programFiles; // null: no file
        const char* commonData;
        std::string answer;
    };
    const std::string pf = CompactFile(kStoredId);
    const std::string cd = CompactFile(other);
    const std::string bad = CompactFile("not-a-guid");
    const Case cases[] = {
        {"both valid", pf.c_str(), cd.c_str(), kStoredId},
        {"only common application data", nullptr, cd.c_str(), other},
        {"only Program Files", pf.c_str(), nullptr, kStoredId},
        {"Program Files holds no GUID", bad.c_str(), cd.c_str(), ""},
        {"neither", nullptr, nullptr, ""},
    };
    MakeOrvantaFolders();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [path, bytes] : {std::make_pair(InProgramFiles(L"ClientInfo.json"), c.programFiles),
                                          std::make_pair(InCommonData(L"ClientInfo.json"), c.commonData)}) {
            DeleteFileW(path.c_str());
            if (bytes != nullptr) {
                ASSERT_TRUE(qztest::WriteWholeFile(path, bytes));
            }
        }
        EXPECT_EQ(handler_.readClientIdFromFile(), c.answer);
    }
}

TEST_F(ClientInfoFile, OlderClientIdFileIsDeletedPermanently)
{
    MakeOrvantaFolders();
    const std::wstring old = InProgramFiles(L"ClientID.txt");
    const std::wstring path = InProgramFiles(L"ClientInfo.json");
    const std::string folder = qztest::Utf8(programFiles_ + L"\\Orvanta");
    const std::string deletion = "DeleteFileViaShell " + folder + "\\ClientID.txt permanent=1 impersonate=0";

    // Beside a valid file, which stays as it is.
    ASSERT_TRUE(qztest::WriteWholeFile(old, kStoredId));
    ASSERT_TRUE(qztest::WriteWholeFile(path, CompactFile(kStoredId)));
    EXPECT_TRUE(handler_.createNewClientIdIfNeeded(true));
    EXPECT_FALSE(Exists(old));
    EXPECT_EQ(Bytes(path), CompactFile(kStoredId));
    EXPECT_EQ(files_->Starting("DeleteFileViaShell"), std::vector<std::string>{deletion});

    // With no file beside it: the old identifier is not taken over.
    DeleteFileW(path.c_str());
    ASSERT_TRUE(qztest::WriteWholeFile(old, kStoredId));
    files_->calls.clear();
    EXPECT_TRUE(handler_.createNewClientIdIfNeeded(true));
    EXPECT_FALSE(Exists(old));
    EXPECT_EQ(Bytes(path), CompactFile(CurrentClientId()));
    EXPECT_EQ(files_->Starting("DeleteFileViaShell"), std::vector<std::string>{deletion});

    // The reader never deletes it.
    ASSERT_TRUE(qztest::WriteWholeFile(old, kStoredId));
    handler_.readClientIdFromFile();
    EXPECT_TRUE(Exists(old));
}

// A folder under one of the two names is not ours: the shell would delete it
// with everything inside, so it stays, and the answer is false where the file
// cannot be written.
TEST_F(ClientInfoFile, FolderWhereAFileBelongsIsLeftWithItsContents)
{
    MakeOrvantaFolders();
    const std::wstring path = InProgramFiles(L"ClientInfo.json");
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
    ASSERT_TRUE(qztest::WriteWholeFile(path + L"\\keep.txt", "kept"));
    EXPECT_FALSE(handler_.createNewClientIdIfNeeded(true));
    EXPECT_EQ(Bytes(path + L"\\keep.txt"), "kept");
    EXPECT_TRUE(files_->Starting("DeleteFileViaShell").empty());
    EXPECT_EQ(handler_.readClientIdFromFile(), "");
    RemoveDirectoryW(path.c_str()); // fails while keep.txt is there
    EXPECT_TRUE(Exists(path));
    DeleteFileW((path + L"\\keep.txt").c_str());
    ASSERT_TRUE(RemoveDirectoryW(path.c_str()));

    const std::wstring old = InProgramFiles(L"ClientID.txt");
    ASSERT_TRUE(CreateDirectoryW(old.c_str(), nullptr));
    ASSERT_TRUE(qztest::WriteWholeFile(old + L"\\keep.txt", "kept"));
    files_->calls.clear();
    EXPECT_TRUE(handler_.createNewClientIdIfNeeded(true));
    EXPECT_EQ(Bytes(old + L"\\keep.txt"), "kept");
    EXPECT_TRUE(files_->Starting("DeleteFileViaShell").empty());
    EXPECT_EQ(Bytes(path), CompactFile(CurrentClientId()));
}

// The file is read with read sharing only, so a handle that writes, or that
// shares nothing, keeps it from being read. What it holds is then unknown: the
// file stays as it is, valid or not, and the answer is false.
TEST_F(ClientInfoFile, FileHeldByAnotherHandleIsReplacedOnlyWhenItCouldBeRead)
{
    struct Case
    {
        const char* name;
        DWORD access;
        DWORD sharing;
        std::string bytes;
        bool readable;
    };
    const DWORD readWrite = GENERIC_READ | GENERIC_WRITE;
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const Case cases[] = {
        {"reading, sharing nothing", GENERIC_READ, 0, CompactFile(kStoredId), false},
        {"reading and writing, sharing everything", readWrite, all, CompactFile(kStoredId), false},
        {"reading and writing, sharing all but writing", readWrite, FILE_SHARE_READ | FILE_SHARE_DELETE,
         CompactFile(kStoredId), false},
        {"not valid, held by a writer sharing everything", readWrite, all, "{]", false},
        {"reading, sharing everything", GENERIC_READ, all, CompactFile(kStoredId), true},
    };
    MakeOrvantaFolders();
    const std::wstring path = InProgramFiles(L"ClientInfo.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(qztest::WriteWholeFile(path, c.bytes));
        files_->calls.clear();
        {
            const Scoped::Handle holder(
                CreateFileW(path.c_str(), c.access, c.sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(holder);
            EXPECT_EQ(handler_.createNewClientIdIfNeeded(true), c.readable);
            EXPECT_EQ(handler_.readClientIdFromFile(), c.readable ? kStoredId : "");
        }
        EXPECT_TRUE(files_->Starting("DeleteFileViaShell").empty());
        EXPECT_TRUE(files_->Starting("WriteStringToFile").empty());
        EXPECT_EQ(Bytes(path), c.bytes) << "kept as it was";
    }

    // Once let go, a valid file is read and kept, and one that is not valid
    // is replaced.
    ASSERT_TRUE(qztest::WriteWholeFile(path, CompactFile(kStoredId)));
    EXPECT_TRUE(handler_.createNewClientIdIfNeeded(true));
    EXPECT_EQ(Bytes(path), CompactFile(kStoredId));
    ASSERT_TRUE(qztest::WriteWholeFile(path, "{]"));
    EXPECT_TRUE(handler_.createNewClientIdIfNeeded(true));
    EXPECT_EQ(Bytes(path), CompactFile(CurrentClientId()));
}

// A file can open and still not read (a byte-range lock, an I/O error), or
// be let go between a failed read and a second look. Only its size says
// whether it is empty: one with bytes keeps them, valid or not, and the answer
// is false; an empty one holds nothing to keep and is replaced. A size that
// cannot be learnt says nothing either way: the file is kept.
TEST(ClientInfoFileThatDoesNotRead, IsKeptUnlessItIsEmpty)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        bool readFails;
        bool sizeQueryFails;
        bool replaced;
    };
    const Case cases[] = {
        {"valid", CompactFile(kStoredId), true, false, false},
        {"not valid", "{]", true, false, false},
        {"one byte", "{", true, false, false},
        {"empty, its read failing", "", true, false, true},
        {"empty", "", false, false, true},
        {"empty, its read and its size query failing", "", true, true, false},
        {"valid, its read and its size query failing", CompactFile(kStoredId), true, true, false},
    };
    const ScopedSpecialFolders folders(L"V:\\pf", L"V:\\cd");
    const std::wstring path = L"V:\\pf\\Orvanta\\ClientInfo.json";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto files = std::make_shared<utiltest::MemoryFileUtil>();
        files->folders = {L"V:\\pf", L"V:\\pf\\Orvanta"};
        files->files[path] = c.bytes;
        if (c.readFails) {
            files->unreadable.insert(path);
        }
        if (c.sizeQueryFails) {
            files->sizeUnknown.insert(path);
        }
        ClientInfoHandler handler(files);
        EXPECT_EQ(handler.createNewClientIdIfNeeded(true), c.replaced);
        if (c.replaced) {
            EXPECT_EQ(files->files[path], CompactFile(CurrentClientId()));
            EXPECT_EQ(files->writes, 1);
        } else {
            EXPECT_EQ(files->files[path], c.bytes) << "kept as it was";
            EXPECT_EQ(files->deletions, 0);
            EXPECT_EQ(files->writes, 0);
        }
    }
}

TEST_F(ClientInfoFile, FailingFolderQueryTouchesNoFileAtTheDriveRoot)
{
    const bool rootFolderBefore = Exists(L"\\Orvanta");
    ScopedSpecialFolders failing(programFiles_, commonData_, true);
    EXPECT_FALSE(handler_.createNewClientIdIfNeeded(true));
    EXPECT_FALSE(handler_.createNewClientIdIfNeeded(false));
    EXPECT_EQ(handler_.readClientIdFromFile(), "");
    EXPECT_TRUE(files_->calls.empty()) << files_->calls.front();
    EXPECT_EQ(Exists(L"\\Orvanta"), rootFolderBefore);
}

// When no identifier can be computed (the hash fails), no file is written:
// one with an empty identifier would not be valid either.
TEST_F(ClientInfoFile, NoFileWithoutAnIdentifier)
{
    OrvantaUtility::HashCalls failing = OrvantaUtility::PlatformHashCalls();
    failing.openAlgorithmProvider = [](BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG) -> NTSTATUS {
        return static_cast<NTSTATUS>(0xC0000001);
    };
    {
        const Seam::ScopedOverride<OrvantaUtility::HashCalls> override(OrvantaUtility::HashCallsHook(), failing);
        ASSERT_EQ(OrvantaUtility::DeviceIdGenerator::createClientID(), "");
        EXPECT_FALSE(handler_.createNewClientIdIfNeeded(true));
        EXPECT_TRUE(files_->Starting("WriteStringToFile").empty());
        EXPECT_FALSE(Exists(InProgramFiles(L"ClientInfo.json")));
    }

    EXPECT_TRUE(handler_.createNewClientIdIfNeeded(true));
    EXPECT_EQ(Bytes(InProgramFiles(L"ClientInfo.json")), CompactFile(CurrentClientId()));
}

TEST_F(ClientInfoFile, HandlerMakesItsOwnFileHelperWhenGivenNone)
{
    ClientInfoHandler own(nullptr);
    EXPECT_TRUE(own.createNewClientIdIfNeeded(true));
    EXPECT_EQ(own.readClientIdFromFile(), CurrentClientId());
}

// The special folders as the prefix has them; whatever was there before goes
// back afterwards.
class PrefixFolderGuard
{
public:
    explicit PrefixFolderGuard(const std::wstring& folder) : folder_(folder), existed_(Exists(folder))
    {
        for (const wchar_t* name : {L"\\ClientInfo.json", L"\\ClientID.txt"}) {
            std::string bytes;
            saved_.push_back({folder + name, qztest::ReadWholeFile(folder + name, bytes), bytes});
        }
    }
    ~PrefixFolderGuard()
    {
        for (const Saved& s : saved_) {
            DeleteFileW(s.path.c_str());
            if (s.existed) {
                qztest::WriteWholeFile(s.path, s.bytes);
            }
        }
        if (!existed_) {
            RemoveDirectoryW(folder_.c_str());
        }
    }
    PrefixFolderGuard(const PrefixFolderGuard&) = delete;
    PrefixFolderGuard& operator=(const PrefixFolderGuard&) = delete;

private:
    struct Saved
    {
        std::wstring path;
        bool existed;
        std::string bytes;
    };
    std::wstring folder_;
    bool existed_;
    std::vector<Saved> saved_;
};

std::wstring PrefixFolder(int csidl)
{
    wchar_t folder[MAX_PATH] = {};
    EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, csidl, FALSE));
    return std::wstring(folder) + L"\\Orvanta";
}

TEST(ClientInfoInThePrefix, BothSpecialFoldersOfTheSystem)
{
    const std::wstring programFiles = PrefixFolder(CSIDL_PROGRAM_FILES);
    const std::wstring commonData = PrefixFolder(CSIDL_COMMON_APPDATA);
    ASSERT_NE(programFiles, commonData);
    PrefixFolderGuard pf(programFiles);
    PrefixFolderGuard cd(commonData);
    for (const std::wstring& folder : {programFiles, commonData}) {
        DeleteFileW((folder + L"\\ClientInfo.json").c_str());
        RemoveDirectoryW(folder.c_str());
    }

    ClientInfoHandler handler(nullptr);
    const std::string other = "11111111-2222-4333-8444-555555555555";
    ASSERT_TRUE(handler.createNewClientIdIfNeeded(false));
    EXPECT_EQ(Bytes(commonData + L"\\ClientInfo.json"), CompactFile(CurrentClientId()));
    ASSERT_TRUE(qztest::WriteWholeFile(commonData + L"\\ClientInfo.json", CompactFile(other)));
    EXPECT_EQ(handler.readClientIdFromFile(), other);

    ASSERT_TRUE(qztest::WriteWholeFile(commonData + L"\\ClientID.txt", "old"));
    ASSERT_TRUE(handler.createNewClientIdIfNeeded(true));
    EXPECT_EQ(Bytes(programFiles + L"\\ClientInfo.json"), CompactFile(CurrentClientId()));
    EXPECT_EQ(handler.readClientIdFromFile(), CurrentClientId());
    EXPECT_TRUE(Exists(commonData + L"\\ClientID.txt")) << "only the folder asked for is cleaned";
}

} // namespace

namespace {

// The longest folder the query can give (259 characters) makes paths of more
// than 280. Wine has no length limit for them, so here the file is written; on
// a system with the limit the same calls fail and the answers are false and
// "", never an exception. Either way the answer and the disk agree.
TEST(ClientInfoLongPaths, AnswersAgreeWithWhatIsOnDisk)
{
    qztest::ScratchFolder scratch;
    std::wstring folder = scratch.path();
    while (folder.size() < MAX_PATH - 1) {
        folder += L"\\" + std::wstring(std::min<std::size_t>(40, MAX_PATH - 2 - folder.size()), L'd');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + folder).c_str(), nullptr));
    }
    ASSERT_EQ(folder.size(), static_cast<std::size_t>(MAX_PATH - 1));
    const std::wstring file = L"\\\\?\\" + folder + L"\\Orvanta\\ClientInfo.json";
    const std::wstring old = L"\\\\?\\" + folder + L"\\Orvanta\\ClientID.txt";
    ScopedSpecialFolders folders(folder, folder);
    ClientInfoHandler handler(nullptr);

    const bool created = handler.createNewClientIdIfNeeded(true);
    EXPECT_EQ(created, Exists(file));
    EXPECT_EQ(handler.readClientIdFromFile(), created ? CurrentClientId() : "");
    if (!created) {
        return;
    }
    EXPECT_EQ(Bytes(file), CompactFile(CurrentClientId()));
    ASSERT_TRUE(qztest::WriteWholeFile(old, "old"));
    ASSERT_TRUE(qztest::WriteWholeFile(file, "{]"));
    EXPECT_TRUE(handler.createNewClientIdIfNeeded(true));
    EXPECT_FALSE(Exists(old));
    EXPECT_EQ(Bytes(file), CompactFile(CurrentClientId()));
}

} // namespace
