// Store keys of the cached PELM hybrid configuration: real files in a folder
// put in place of the user's local application data folder (and once in the
// prefix's own), every kind of top-level value, broken and odd files, files
// held open by a writer, folders where the file belongs.
#include "QWMHelper.h"

#include "HybridTestSupport.h"
#include "Scoped.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using hybridtest::PelmCachePath;
using hybridtest::ScopedLocalAppData;
using hybridtest::WritePelmCache;
using Keys = std::vector<std::string>;

class PelmStoreKeys : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch_.path().empty());
        ASSERT_TRUE(folder_.ok()) << "the shell should name the scratch folder as local application data";
    }

    Keys KeysOf(const std::string& bytes)
    {
        EXPECT_TRUE(WritePelmCache(scratch_.path(), bytes));
        QWMHelper helper;
        return helper.GetHybridPelmStoreKeys();
    }

    qztest::ScratchFolder scratch_;
    ScopedLocalAppData folder_{scratch_.path()};
};

TEST_F(PelmStoreKeys, KeysOfTheTopLevelValueOnly)
{
    struct Case
    {
        const char* name;
        std::string file;
        Keys expected;
    };
    const Case cases[] = {
        {"object members in sorted byte order", R"({"b":1,"a":{"x":2},"B":[3]})", {"B", "a", "b"}},
        {"members of nested values are not keys", R"({"outer":{"inner":{"deep":1}}})", {"outer"}},
        {"a member named twice counts once", R"({"a":1,"a":2})", {"a"}},
        {"non-ASCII and escaped names come back as UTF-8", "{\"\xC3\xA9t\xC3\xA9\":1,\"\\u4e2d\":2}",
         {"\xC3\xA9t\xC3\xA9", "\xE4\xB8\xAD"}},
        {"a name holding NUL keeps it", R"({"a\u0000b":1})", {std::string("a\0b", 3)}},
        {"an empty name", R"({"":1})", {""}},
        {"array indices", R"([true,{"a":1},"x"])", {"0", "1", "2"}},
        {"empty object", "{}", {}},
        {"empty array", "[]", {}},
        {"a string gives one empty key", R"("store")", {""}},
        {"a number gives one empty key", "42", {""}},
        {"a boolean gives one empty key", "false", {""}},
        {"null gives none", "null", {}},
        {"blanks and line ends around the value", " \r\n\t{\"a\":1}\r\n ", {"a"}},
        {"a byte-order mark before the value", "\xEF\xBB\xBF{\"a\":1}", {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeysOf(c.file), c.expected);
    }
}

TEST_F(PelmStoreKeys, UnusableFilesGiveNoKeys)
{
    struct Bad
    {
        const char* name;
        std::string file;
    };
    const Bad cases[] = {
        {"empty file", ""},
        {"blanks only", "  \r\n"},
        {"cut off", R"({"a":1,"b":)"},
        {"cut off inside a name", R"({"a":1,"b)"},
        {"a second value after the first", R"({"a":1} {"b":2})"},
        {"trailing comma", R"({"a":1,})"},
        {"comments are not accepted", "{\"a\":1 /* note */}"},
        {"line comment", "// note\n{\"a\":1}"},
        {"single quotes", "{'a':1}"},
        {"bare name", "{a:1}"},
        {"invalid UTF-8 in a name", "{\"\xC3\x28\":1}"},
        {"UTF-16 text", std::string("{\0\"\0a\0\"\0:\0001\0}\0", 14)},
        {"NUL before the value", std::string("\0{\"a\":1}", 8)},
        {"binary noise", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(KeysOf(c.file).empty());
    }
}

TEST_F(PelmStoreKeys, NoFileNoFolderOrAFolderInItsPlace)
{
    QWMHelper helper;
    EXPECT_TRUE(helper.GetHybridPelmStoreKeys().empty()) << "no Orvanta folder at all";

    ASSERT_EQ(SHCreateDirectoryExW(nullptr, PelmCachePath(scratch_.path()).c_str(), nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(helper.GetHybridPelmStoreKeys().empty()) << "a folder where the file belongs";
}

TEST_F(PelmStoreKeys, ManyMembersAllComeBackSorted)
{
    std::string file = "{";
    Keys expected;
    for (int i = 20000; i > 0; --i) {
        const std::string name = "store-" + std::to_string(i);
        file += "\"" + name + "\":{\"url\":\"https://" + name + ".example\"},";
        expected.push_back(name);
    }
    file.back() = '}';
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(KeysOf(file), expected);
}

TEST_F(PelmStoreKeys, DeepNestingIsReadWithoutTrouble)
{
    const std::size_t depth = 100000;
    EXPECT_EQ(KeysOf("{\"a\":" + std::string(depth, '[') + std::string(depth, ']') + "}"), Keys{"a"});
    EXPECT_TRUE(KeysOf("{\"a\":" + std::string(depth, '[')).empty());
}

// The client that keeps the file may hold it open while it writes.
TEST_F(PelmStoreKeys, ReadWhileAWriterHoldsTheFileOpen)
{
    ASSERT_TRUE(WritePelmCache(scratch_.path(), R"({"held":true})"));
    const Scoped::Handle writer(CreateFileW(PelmCachePath(scratch_.path()).c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer);
    QWMHelper helper;
    EXPECT_EQ(helper.GetHybridPelmStoreKeys(), Keys{"held"});
}

TEST_F(PelmStoreKeys, ALockedFileGivesNoKeys)
{
    ASSERT_TRUE(WritePelmCache(scratch_.path(), R"({"locked":true})"));
    const Scoped::Handle owner(CreateFileW(PelmCachePath(scratch_.path()).c_str(), GENERIC_READ, 0, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(owner);
    QWMHelper helper;
    EXPECT_TRUE(helper.GetHybridPelmStoreKeys().empty());
}

// A user folder whose name is not in the ANSI code page is opened all the same.
TEST(PelmStoreKeysFolders, FolderNameOutsideTheAnsiCodePage)
{
    qztest::ScratchFolder scratch;
    const std::wstring folder = scratch.makeFolder(L"J\u00f6rg \u738b \u03a9");
    ScopedLocalAppData redirect(folder);
    ASSERT_TRUE(redirect.ok());
    ASSERT_TRUE(WritePelmCache(folder, R"({"z":0,"y":1})"));
    QWMHelper helper;
    EXPECT_EQ(helper.GetHybridPelmStoreKeys(), (Keys{"y", "z"}));
}

// The shell cannot name a folder that does not exist.
TEST(PelmStoreKeysFolders, FolderTheShellCannotName)
{
    qztest::ScratchFolder scratch;
    const std::wstring missing = scratch.file(L"gone");
    utiltest::RegistryEdits edits;
    ASSERT_TRUE(edits.SetString(HKEY_CURRENT_USER, 0,
                                L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
                                L"Local AppData", missing, REG_EXPAND_SZ));
    wchar_t probe[MAX_PATH] = {};
    ASSERT_FALSE(SHGetSpecialFolderPathW(nullptr, probe, CSIDL_LOCAL_APPDATA, FALSE));
    QWMHelper helper;
    EXPECT_TRUE(helper.GetHybridPelmStoreKeys().empty());
}

// The prefix's own local application data folder, left as it was found.
TEST(PelmStoreKeysFolders, ThePrefixsOwnFolder)
{
    const std::wstring local = hybridtest::CurrentLocalAppData();
    ASSERT_FALSE(local.empty());
    // Each folder of the path that is not there yet is removed afterwards,
    // innermost first.
    const std::vector<std::wstring> folders = {local + L"\\Orvanta", local + L"\\Orvanta\\Tessel",
                                               local + L"\\Orvanta\\Tessel\\Storage"};
    std::vector<std::wstring> made;
    for (const std::wstring& folder : folders) {
        if (GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) {
            made.insert(made.begin(), folder);
        }
    }
    const std::wstring file = PelmCachePath(local);
    ASSERT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES) << "a cache file of an earlier run";

    ASSERT_TRUE(WritePelmCache(local, R"({"prefix":{"url":"https://example.invalid"}})"));
    QWMHelper helper;
    const Keys keys = helper.GetHybridPelmStoreKeys();

    EXPECT_TRUE(DeleteFileW(file.c_str()));
    for (const std::wstring& folder : made) {
        EXPECT_TRUE(RemoveDirectoryW(folder.c_str()));
    }
    EXPECT_EQ(keys, Keys{"prefix"});
}

} // namespace
