// Key creation with a value, value-name listing, key probes and tree
// deletion of the registry helper.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "RegUtil.h"
#include "RegistryTestSupport.h"
#include "Scoped.h"
#include "TestSupport.h"
#include "UtilityFakes.h"

using OrvantaUtility::RegUtil;
using regtest::DwordBytes;
using regtest::KeyPresent;
using regtest::kScratch;
using regtest::ReadRaw;
using utiltest::RecordingRegistryApi;

namespace {

const HKEY kBadRoot = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x1234));

class RegUtilWriteTest : public regtest::ScratchKeysTest
{
};

// The value names of a key as the registry enumerates them.
std::vector<std::wstring> EnumeratedNames(HKEY root, const std::wstring& subKey)
{
    std::vector<std::wstring> names;
    Scoped::RegKey key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
        key.release();
        return names;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[512];
        DWORD length = 512;
        if (RegEnumValueW(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        names.emplace_back(name, length);
    }
    return names;
}

// ---------------------------------------------------------------- create and set

TEST_F(RegUtilWriteTest, CreateKeyAndSetValueAnswersTheDisposition)
{
    RegUtil regUtil;
    const std::wstring sub = kScratch + L"\\made\\deeper";
    const DWORD seven = 7;
    const auto* data = reinterpret_cast<const BYTE*>(&seven);
    EXPECT_EQ(regUtil.CreateKeyAndSetValue(HKEY_CURRENT_USER, sub.c_str(), L"n", data, REG_DWORD, 4),
              static_cast<DWORD>(REG_CREATED_NEW_KEY));
    EXPECT_EQ(regUtil.CreateKeyAndSetValue(HKEY_CURRENT_USER, sub.c_str(), L"n", data, REG_DWORD, 4),
              static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    DWORD type = 0;
    std::vector<BYTE> bytes;
    ASSERT_TRUE(ReadRaw(HKEY_CURRENT_USER, 0, sub, L"n", &type, &bytes));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(bytes, DwordBytes(7));

    EXPECT_EQ(regUtil.CreateKeyAndSetValue(kBadRoot, L"x", L"n", data, REG_DWORD, 4), 0xFFFFFFFFu);
}

TEST_F(RegUtilWriteTest, CreateKeyAndSetValueClosesTheKeyWhenTheWriteFails)
{
    auto* recording = new RecordingRegistryApi;
    RegUtil regUtil(recording);
    const DWORD one = 1;
    const std::string path = qztest::Utf8(kScratch);
    recording->failWith["RegSetValueExW"] = ERROR_ACCESS_DENIED;
    EXPECT_EQ(regUtil.CreateKeyAndSetValue(HKEY_CURRENT_USER, kScratch.c_str(), L"n",
                                           reinterpret_cast<const BYTE*>(&one), REG_DWORD, 4),
              0xFFFFFFFFu);
    EXPECT_EQ(recording->calls, (std::vector<std::string>{"RegCreateKeyExW HKCU " + path + " 0xf003f",
                                                          "RegSetValueExW n type=4 size=4", "RegCloseKey"}));
    EXPECT_TRUE(recording->openKeys.empty());

    recording->calls.clear();
    recording->failWith["RegCreateKeyExW"] = ERROR_ACCESS_DENIED;
    EXPECT_EQ(regUtil.CreateKeyAndSetValue(HKEY_CURRENT_USER, kScratch.c_str(), L"n",
                                           reinterpret_cast<const BYTE*>(&one), REG_DWORD, 4),
              0xFFFFFFFFu);
    EXPECT_EQ(recording->calls.size(), 1u);
    EXPECT_EQ(recording->foreignCloses, 0);
}

TEST_F(RegUtilWriteTest, CreateKeyAndSetValueExAddsTheViewAndSetsTheDispositionOnlyAfterAWrite)
{
    const std::wstring text = L"in the 32-bit view";
    const auto* data = reinterpret_cast<const BYTE*>(text.c_str());
    const DWORD size = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    {
        RegUtil regUtil;
        DWORD disposition = 0;
        EXPECT_EQ(regUtil.CreateKeyAndSetValueEx(HKEY_LOCAL_MACHINE, kScratch.c_str(), L"s", data, REG_SZ, size,
                                                 &disposition, nullptr, KEY_WOW64_32KEY),
                  ERROR_SUCCESS);
        EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
        DWORD type = 0;
        std::vector<BYTE> bytes;
        EXPECT_TRUE(ReadRaw(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kScratch, L"s", &type, &bytes));
        EXPECT_FALSE(ReadRaw(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kScratch, L"s", &type, &bytes));

        disposition = 0;
        EXPECT_NE(regUtil.CreateKeyAndSetValueEx(kBadRoot, L"x", L"s", data, REG_SZ, size, &disposition, nullptr, 0),
                  ERROR_SUCCESS);
        EXPECT_EQ(disposition, 0xFFFFFFFFu);
    }

    auto* recording = new RecordingRegistryApi;
    RegUtil regUtil(recording);
    recording->failWith["RegSetValueExW"] = ERROR_ACCESS_DENIED;
    DWORD disposition = 0;
    EXPECT_EQ(regUtil.CreateKeyAndSetValueEx(HKEY_CURRENT_USER, kScratch.c_str(), L"s", data, REG_SZ, size,
                                             &disposition, nullptr, KEY_WOW64_64KEY),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(disposition, 0xFFFFFFFFu);
    EXPECT_EQ(recording->calls, (std::vector<std::string>{"RegCreateKeyExW HKCU " + qztest::Utf8(kScratch) +
                                                              " 0xf013f",
                                                          "RegSetValueExW s type=1 size=" + std::to_string(size),
                                                          "RegCloseKey"}));
    EXPECT_TRUE(recording->openKeys.empty());
}

// ---------------------------------------------------------------- value names

TEST_F(RegUtilWriteTest, ValueNamesComeInEnumerationOrder)
{
    const std::wstring sub = kScratch + L"\\names";
    for (const wchar_t* name : {L"alpha", L"b", L"a rather longer value name", L""}) {
        ASSERT_TRUE(qztest::WriteDword(HKEY_CURRENT_USER, 0, sub, name, 1));
    }
    RegUtil regUtil;
    const std::vector<std::wstring> names = regUtil.GetValueNames(HKEY_CURRENT_USER, sub, false, KEY_READ, nullptr);
    EXPECT_EQ(names, EnumeratedNames(HKEY_CURRENT_USER, sub));
    EXPECT_EQ(names.size(), 4u);

    ASSERT_TRUE(qztest::CreateKey(HKEY_CURRENT_USER, 0, kScratch + L"\\empty"));
    EXPECT_TRUE(regUtil.GetValueNames(HKEY_CURRENT_USER, kScratch + L"\\empty", false, KEY_READ, nullptr).empty());
    EXPECT_TRUE(regUtil.GetValueNames(HKEY_CURRENT_USER, kScratch + L"\\absent", false, KEY_READ, nullptr).empty());
}

TEST_F(RegUtilWriteTest, ValueNameListingSurvivesFailedCallsAndStandardExceptions)
{
    const std::wstring sub = kScratch + L"\\names";
    for (const wchar_t* name : {L"one", L"two", L"three", L"four"}) {
        ASSERT_TRUE(qztest::WriteDword(HKEY_CURRENT_USER, 0, sub, name, 1));
    }
    const std::vector<std::wstring> all = EnumeratedNames(HKEY_CURRENT_USER, sub);
    ASSERT_EQ(all.size(), 4u);

    struct Case
    {
        const char* name;
        const char* failCall;     // answers ERROR_ACCESS_DENIED
        const char* badAllocCall; // throws std::bad_alloc
        std::vector<std::size_t> kept;
    };
    const std::vector<Case> cases = {
        {"InfoFails", "RegQueryInfoKeyW", nullptr, {}},
        {"SecondNameFails", "RegEnumValueW 1", nullptr, {0, 2, 3}},
        {"ThirdNameRunsOutOfMemory", nullptr, "RegEnumValueW 2", {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* recording = new RecordingRegistryApi;
        RegUtil regUtil(recording);
        if (c.failCall != nullptr) {
            recording->failWith[c.failCall] = ERROR_ACCESS_DENIED;
        }
        if (c.badAllocCall != nullptr) {
            const std::string trigger = c.badAllocCall;
            recording->beforeCall = [trigger](const std::string& line) {
                if (line == trigger) {
                    throw std::bad_alloc();
                }
            };
        }
        std::vector<std::wstring> expected;
        for (const std::size_t index : c.kept) {
            expected.push_back(all[index]);
        }
        EXPECT_EQ(regUtil.GetValueNames(HKEY_CURRENT_USER, sub, false, KEY_READ, nullptr), expected);
        EXPECT_TRUE(recording->openKeys.empty());
        EXPECT_EQ(recording->calls.back(), "RegCloseKey");
    }
}

TEST_F(RegUtilWriteTest, ValueNameListingPassesOtherExceptionsOnAfterClosingTheKey)
{
    const std::wstring sub = kScratch + L"\\names";
    ASSERT_TRUE(qztest::WriteDword(HKEY_CURRENT_USER, 0, sub, L"one", 1));
    auto* recording = new RecordingRegistryApi;
    RegUtil regUtil(recording);
    recording->beforeCall = [](const std::string& line) {
        if (line == "RegEnumValueW 0") {
            throw 42;
        }
    };
    EXPECT_THROW(regUtil.GetValueNames(HKEY_CURRENT_USER, sub, false, KEY_READ, nullptr), int);
    EXPECT_TRUE(recording->openKeys.empty());
}

// ---------------------------------------------------------------- probes and tree deletion

TEST_F(RegUtilWriteTest, KeyExistsInTheViewItIsAskedAbout)
{
    ASSERT_TRUE(qztest::CreateKey(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kScratch + L"\\only32"));
    RegUtil regUtil;
    const DWORD before = qztest::HandleCount();
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(regUtil.KeyExists(HKEY_LOCAL_MACHINE, kScratch + L"\\only32", KEY_READ | KEY_WOW64_32KEY));
        EXPECT_FALSE(regUtil.KeyExists(HKEY_LOCAL_MACHINE, kScratch + L"\\only32", KEY_READ | KEY_WOW64_64KEY));
        EXPECT_FALSE(regUtil.KeyExists(HKEY_CURRENT_USER, kScratch + L"\\absent", KEY_READ));
    }
    EXPECT_EQ(qztest::HandleCount(), before);
}

TEST_F(RegUtilWriteTest, DeleteTreeEmptiesTheKeyAndKeepsIt)
{
    const std::wstring tree = kScratch + L"\\tree";
    ASSERT_TRUE(qztest::WriteDword(HKEY_CURRENT_USER, 0, tree, L"top", 1));
    ASSERT_TRUE(qztest::WriteDword(HKEY_CURRENT_USER, 0, tree + L"\\a\\b", L"deep", 2));
    RegUtil regUtil;
    EXPECT_TRUE(regUtil.DeleteTree(HKEY_CURRENT_USER, tree.c_str()));
    EXPECT_TRUE(KeyPresent(HKEY_CURRENT_USER, 0, tree));
    EXPECT_FALSE(KeyPresent(HKEY_CURRENT_USER, 0, tree + L"\\a"));
    EXPECT_TRUE(EnumeratedNames(HKEY_CURRENT_USER, tree).empty());

    EXPECT_FALSE(regUtil.DeleteTree(HKEY_CURRENT_USER, (kScratch + L"\\absent").c_str()));
}

TEST_F(RegUtilWriteTest, DeleteTreeWithoutASubKeyLeavesTheRootAlone)
{
    ASSERT_TRUE(qztest::WriteDword(HKEY_CURRENT_USER, 0, kScratch + L"\\kept", L"v", 1));
    Scoped::RegKey scratch;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kScratch.c_str(), 0, KEY_ALL_ACCESS, scratch.put()), ERROR_SUCCESS);
    RegUtil regUtil;
    for (const wchar_t* subKey : {L"", L"\\", L"\\\\\\", static_cast<const wchar_t*>(nullptr)}) {
        EXPECT_FALSE(regUtil.DeleteTree(scratch.get(), subKey)) << (subKey != nullptr ? qztest::Utf8(subKey) : "null");
    }
    scratch.reset();
    EXPECT_TRUE(KeyPresent(HKEY_CURRENT_USER, 0, kScratch + L"\\kept"));
}

// Under HKEY_CLASSES_ROOT a lone backslash opens the root itself, so that a
// deletion would take every class of the machine. The root stands for a
// scratch key here: were the refusal gone, only the scratch child would go.
TEST_F(RegUtilWriteTest, DeleteTreeOfBackslashesLeavesTheClassesRootAlone)
{
    const std::wstring classes = kScratch + L"\\classes";
    ASSERT_TRUE(qztest::WriteDword(HKEY_CURRENT_USER, 0, classes + L"\\child", L"v", 1));
    Scoped::RegKey scratch;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, classes.c_str(), 0, KEY_ALL_ACCESS, scratch.put()), ERROR_SUCCESS);
    const utiltest::ScopedPredefinedKey classesRoot(HKEY_CLASSES_ROOT, scratch.get());
    ASSERT_TRUE(classesRoot.ok()) << classesRoot.result();
    ASSERT_TRUE(KeyPresent(HKEY_CLASSES_ROOT, 0, L"child")) << "the classes root is not the scratch key";

    RegUtil regUtil;
    EXPECT_FALSE(regUtil.DeleteTree(HKEY_CLASSES_ROOT, L"\\"));
    EXPECT_TRUE(KeyPresent(HKEY_CURRENT_USER, 0, classes + L"\\child"));
}

} // namespace
