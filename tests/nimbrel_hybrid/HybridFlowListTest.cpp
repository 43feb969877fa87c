// Hybrid-flow store configuration addresses of the logged-on user: values in
// the user hive of Wine's explorer.exe read through its real token, the
// appended address written where it belongs and nowhere else, impersonation
// ended after every call, and a user hive that does not open.
#include "QWMHelper.h"

#include "NimbrelTestKeys.h"
#include "RegUtil.h"
#include "Registry.h"
#include "RegistryEdits.h"
#include "TestSupport.h"
#include "UtilityFakes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using OrvantaUtility::EnvChecker;
using OrvantaUtility::FileUtil;
using OrvantaUtility::RegUtil;
using utiltest::ThreadImpersonates;
using Urls = std::vector<std::string>;

using nimbreltest::kSparvel;
const std::wstring kValue = L"HybridFlowStoreConfigUrls";

using Stored = utiltest::StoredValue;
using utiltest::ReadStored;

// The text with its terminator, as the helper writes it.
std::vector<BYTE> Terminated(const std::wstring& text)
{
    const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
}

// The real registry helper, noting the token each user-hive call is given; with
// hiveMissing its user-hive calls answer as when the hive does not open.
class NotingRegUtil : public RegUtil
{
public:
    bool hiveMissing = false;
    std::vector<HANDLE> tokens;
    std::vector<std::vector<BYTE>> writes;
    std::vector<DWORD> writeTypes;
    std::vector<std::wstring> keys;

    LSTATUS QueryValueAsUser(const wchar_t* subKey, DWORD* type, const wchar_t* valueName, BYTE* data,
                             DWORD* dataSize, HANDLE token) override
    {
        tokens.push_back(token);
        keys.push_back(std::wstring(subKey) + L"|" + valueName);
        if (hiveMissing) {
            return E_FAIL;
        }
        return RegUtil::QueryValueAsUser(subKey, type, valueName, data, dataSize, token);
    }
    LSTATUS SetValueAsUser(const wchar_t* subKey, const wchar_t* valueName, DWORD type, const BYTE* data,
                           DWORD dataSize, HANDLE token) override
    {
        tokens.push_back(token);
        keys.push_back(std::wstring(subKey) + L"|" + valueName);
        writes.emplace_back(data, data + dataSize);
        writeTypes.push_back(type);
        if (hiveMissing) {
            return E_FAIL;
        }
        return RegUtil::SetValueAsUser(subKey, valueName, type, data, dataSize, token);
    }
};

class HybridFlowList : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(utiltest::ExplorerRuns());
        ASSERT_FALSE(sparvel_.existedBefore()) << "HKCU\\SOFTWARE\\Orvanta\\Sparvel left by another program";
        ASSERT_FALSE(ThreadImpersonates());
    }

    void TearDown() override { EXPECT_FALSE(ThreadImpersonates()) << "an impersonation outlived the test"; }

    // A helper over a noting copy of the real registry helper.
    QWMHelper Helper()
    {
        return QWMHelper(noting_, &envChecker_, &fileUtil_, std::make_shared<Registry>());
    }

    void Store(DWORD type, const void* bytes, DWORD size)
    {
        ASSERT_TRUE(qztest::WriteValue(HKEY_CURRENT_USER, 0, kSparvel, kValue, type, bytes, size));
    }
    void StoreText(const std::wstring& text) { Store(REG_SZ, text.c_str(), DWORD((text.size() + 1) * 2)); }

    // Reads through the helper and checks that the call ended its impersonation.
    Urls Read()
    {
        QWMHelper helper = Helper();
        Urls urls = helper.GetHybridFlowStoreConfigUrls();
        EXPECT_FALSE(ThreadImpersonates());
        return urls;
    }
    void Add(const std::string& url)
    {
        QWMHelper helper = Helper();
        helper.AddHybridFlowStoreConfigUrl(url);
        EXPECT_FALSE(ThreadImpersonates());
    }

    utiltest::KeyTreeGuard sparvel_{HKEY_CURRENT_USER, 0, kSparvel, false};
    std::shared_ptr<NotingRegUtil> noting_ = std::make_shared<NotingRegUtil>();
    EnvChecker envChecker_;
    FileUtil fileUtil_;
};

TEST_F(HybridFlowList, StoredTextSplitAtCommas)
{
    struct Case
    {
        const char* name;
        std::wstring stored;
        Urls expected;
    };
    const Case cases[] = {
        {"one address", L"https://a.example/cfg", {"https://a.example/cfg"}},
        {"in stored order", L"https://b,https://a,https://c", {"https://b", "https://a", "https://c"}},
        {"an empty piece between two commas", L"a,,b", {"a", "", "b"}},
        {"a trailing comma adds nothing", L"a,b,", {"a", "b"}},
        {"a leading comma adds an empty item", L",a", {"", "a"}},
        {"a lone comma", L",", {""}},
        {"blanks are kept", L" a , b", {" a ", " b"}},
        {"UTF-8 out", L"https://\u00e9.example,\u738b", {"https://\xC3\xA9.example", "\xE7\x8E\x8B"}},
        {"empty text", L"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreText(c.stored);
        EXPECT_EQ(Read(), c.expected);
    }
    for (HANDLE token : noting_->tokens) {
        EXPECT_EQ(token, nullptr) << "the registry helper's own user token is to be used";
    }
    for (const std::wstring& key : noting_->keys) {
        // Key paths are compared without regard to letter case.
        EXPECT_EQ(_wcsicmp(key.c_str(), (kSparvel + L"|" + kValue).c_str()), 0) << qztest::Utf8(key);
    }
}

TEST_F(HybridFlowList, StoredBytesOfOtherShapes)
{
    const std::wstring limit(2047, L'x');
    const std::wstring over(2048, L'x');
    StoreText(limit);
    EXPECT_EQ(Read(), Urls{std::string(2047, 'x')}) << "2047 characters and the terminator fit";
    StoreText(over);
    EXPECT_TRUE(Read().empty()) << "a value over 4096 bytes is not read at all";
    const std::wstring huge = std::wstring(1000000, L'y') + L",z";
    StoreText(huge);
    EXPECT_TRUE(Read().empty());

    const wchar_t unterminated[] = {L'a', L',', L'b'};
    Store(REG_SZ, unterminated, sizeof unterminated);
    EXPECT_EQ(Read(), (Urls{"a", "b"})) << "no terminator: up to the end of the bytes";

    const char odd[] = {'a', 0, ',', 0, 'b', 0, 'c'};
    Store(REG_SZ, odd, sizeof odd);
    EXPECT_EQ(Read(), (Urls{"a", "b"})) << "a half unit at the end is dropped";

    const wchar_t multi[] = L"a,b\0c,d\0";
    Store(REG_MULTI_SZ, multi, sizeof multi);
    EXPECT_EQ(Read(), (Urls{"a", "b"})) << "up to the first NUL, whatever the type";

    const DWORD number = 0x0063002C; // the units "," and "c"
    Store(REG_DWORD, &number, sizeof number);
    EXPECT_EQ(Read(), (Urls{"", "c"})) << "the type is not examined";
}

TEST_F(HybridFlowList, NothingToReadWithoutTheValueOrTheKey)
{
    EXPECT_TRUE(Read().empty()) << "no key";
    ASSERT_TRUE(qztest::CreateKey(HKEY_CURRENT_USER, 0, kSparvel));
    EXPECT_TRUE(Read().empty()) << "key without the value";
}

TEST_F(HybridFlowList, AppendedWhereTheListIsKept)
{
    struct Case
    {
        const char* name;
        const wchar_t* stored; // null: the key without the value
        std::string url;
        std::wstring expected;
    };
    const Case cases[] = {
        {"the first address has no comma", nullptr, "https://c.example", L"https://c.example"},
        {"appended after the last", L"a,b", "c", L"a,b,c"},
        {"an empty list", L"", "c", L"c"},
        {"the same address in other letters is another", L"https://A", "https://a", L"https://A,https://a"},
        {"a trailing comma is not kept", L"a,b,", "c", L"a,b,c"},
        {"an empty item survives the rewrite", L"a,,b", "c", L"a,,b,c"},
        {"UTF-8 in, UTF-16 stored", L"a", "\xE7\x8E\x8B", L"a,\u738b"},
        {"an address holding a comma is stored as it is", L"a", "b,c", L"a,b,c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(qztest::CreateKey(HKEY_CURRENT_USER, 0, kSparvel));
        qztest::DeleteValue(HKEY_CURRENT_USER, 0, kSparvel, kValue);
        if (c.stored != nullptr) {
            StoreText(c.stored);
        }
        Add(c.url);
        const std::optional<Stored> stored = ReadStored(HKEY_CURRENT_USER, 0, kSparvel, kValue);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->type, DWORD(REG_SZ));
        EXPECT_EQ(stored->bytes, Terminated(c.expected)) << "the text with its terminator, nothing more";
        EXPECT_EQ(utiltest::ValueNames(HKEY_CURRENT_USER, 0, kSparvel), std::vector<std::wstring>{kValue});
    }
    // The machine key is never written.
    EXPECT_FALSE(ReadStored(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, kSparvel, kValue).has_value());
    EXPECT_FALSE(ReadStored(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kSparvel, kValue).has_value());
    for (HANDLE token : noting_->tokens) {
        EXPECT_EQ(token, nullptr);
    }
}

TEST_F(HybridFlowList, AnAddressAlreadyListedIsNotWrittenAgain)
{
    struct Case
    {
        const char* name;
        std::wstring stored;
        std::string url;
    };
    const Case cases[] = {
        {"the last address", L"a,b", "b"},
        {"the first address", L"a,b", "a"},
        {"an empty address matches an empty item", L"a,,b", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored as REG_EXPAND_SZ: any write would make it REG_SZ.
        Store(REG_EXPAND_SZ, c.stored.c_str(), DWORD((c.stored.size() + 1) * 2));
        const std::size_t writesBefore = noting_->writes.size();
        Add(c.url);
        EXPECT_EQ(noting_->writes.size(), writesBefore);
        const std::optional<Stored> stored = ReadStored(HKEY_CURRENT_USER, 0, kSparvel, kValue);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->type, DWORD(REG_EXPAND_SZ));
        EXPECT_EQ(stored->bytes, Terminated(c.stored));
    }
}

TEST_F(HybridFlowList, AddingWithoutTheKeyCreatesNothing)
{
    Add("https://c.example");
    EXPECT_FALSE(utiltest::KeyExists(HKEY_CURRENT_USER, 0, kSparvel));
    ASSERT_EQ(noting_->writes.size(), 1u) << "the write is tried and its failure not reported";
}

// The stored list cannot be read past 2047 characters, so the address added
// then stands alone, and the list can be read again.
TEST_F(HybridFlowList, AListTooLongToReadIsReplacedByTheAddressAdded)
{
    StoreText(std::wstring(3000, L'x') + L",y");
    EXPECT_TRUE(Read().empty());
    Add("c");
    const std::optional<Stored> stored = ReadStored(HKEY_CURRENT_USER, 0, kSparvel, kValue);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->bytes, Terminated(L"c"));
    EXPECT_EQ(Read(), Urls{"c"});
}

TEST_F(HybridFlowList, ListGrowsAddressByAddressAndStaysReadable)
{
    ASSERT_TRUE(qztest::CreateKey(HKEY_CURRENT_USER, 0, kSparvel));
    Urls expected;
    // Each address and its comma take 8 characters: 256 of them make exactly
    // 2047 without the last comma.
    for (int i = 0; i < 258; ++i) {
        char url[16];
        std::snprintf(url, sizeof url, "s%06d", i);
        Add(url);
        Add(url); // already there: no second copy
        expected.push_back(url);
        if (expected.size() > 256) {
            expected.erase(expected.begin()); // the oldest makes room
        }
        ASSERT_EQ(Read(), expected) << "after adding " << url;
    }
}

// The list written is bounded by what the reader takes (2047 UTF-16 units):
// the oldest addresses give way, and an address that alone passes the bound is
// not added at all.
TEST_F(HybridFlowList, WrittenListNeverPassesTheReadLimit)
{
    const std::string smile = "\xF0\x9F\x98\x80"; // one character, two UTF-16 units
    std::string accents;
    for (int i = 0; i < 2045; ++i) {
        accents += "\xC3\xA9"; // two UTF-8 bytes, one unit
    }
    struct Case
    {
        const char* name;
        std::wstring stored;
        std::string url;
        std::optional<std::wstring> written; // none: nothing is written
    };
    const std::wstring x2043(2043, L'x');
    // One stored address of 1000 units, twice as many bytes in the UTF-8 the
    // list is read as.
    const std::wstring storedAccents(1000, L'\u00e9');
    const Case cases[] = {
        {"2047 characters: all kept", L"a,b", std::string(2043, 'x'), L"a,b," + x2043},
        {"2048 characters: the oldest goes", L"a,b", std::string(2044, 'x'), L"b," + std::wstring(2044, L'x')},
        {"as many of the oldest as it takes", L"aaaa,bbbb,cc", std::string(2040, 'x'),
         L"cc," + std::wstring(2040, L'x')},
        {"an empty oldest item goes too", L",b", std::string(2045, 'x'), L"b," + std::wstring(2045, L'x')},
        {"an address of 2047 stands alone", L"a,b", std::string(2047, 'x'), std::wstring(2047, L'x')},
        {"an address of 2048 is not added", L"a,b", std::string(2048, 'x'), std::nullopt},
        {"an address of 3000 is not added", L"a,b", std::string(3000, 'x'), std::nullopt},
        {"nor over a list too long to read", std::wstring(3000, L'y'), std::string(2048, 'x'), std::nullopt},
        {"counted in UTF-16 units, not bytes", L"a", accents, L"a," + std::wstring(2045, L'\u00e9')},
        {"stored addresses counted in units too: 2047 kept", storedAccents, std::string(1046, 'x'),
         storedAccents + L"," + std::wstring(1046, L'x')},
        {"stored addresses counted in units too: 2048, the oldest goes", storedAccents, std::string(1047, 'x'),
         std::wstring(1047, L'x')},
        {"a character outside the BMP counts twice", L"a", smile + std::string(2044, 'x'),
         L"\U0001F600" + std::wstring(2044, L'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreText(c.stored);
        const std::size_t writesBefore = noting_->writes.size();
        Add(c.url);
        const std::optional<Stored> stored = ReadStored(HKEY_CURRENT_USER, 0, kSparvel, kValue);
        ASSERT_TRUE(stored.has_value());
        if (!c.written.has_value()) {
            EXPECT_EQ(noting_->writes.size(), writesBefore);
            EXPECT_EQ(stored->bytes, Terminated(c.stored)) << "the stored list stays as it was";
            continue;
        }
        EXPECT_EQ(stored->bytes, Terminated(*c.written));
        ASSERT_FALSE(Read().empty()) << "what was written reads back";
        EXPECT_EQ(Read().back(), c.url);
    }
}

// A helper whose own registry helper is the default one: the cached token of
// Wine's explorer.exe, fetched by the helper itself.
TEST_F(HybridFlowList, DefaultHelperUsesTheLoggedOnUsersHive)
{
    ASSERT_TRUE(qztest::CreateKey(HKEY_CURRENT_USER, 0, kSparvel));
    {
        QWMHelper helper;
        helper.AddHybridFlowStoreConfigUrl("https://one");
        EXPECT_FALSE(ThreadImpersonates());
        helper.AddHybridFlowStoreConfigUrl("https://two");
        EXPECT_FALSE(ThreadImpersonates());
        EXPECT_EQ(helper.GetHybridFlowStoreConfigUrls(), (Urls{"https://one", "https://two"}));
        EXPECT_FALSE(ThreadImpersonates());
    }
    const std::optional<Stored> stored = ReadStored(HKEY_CURRENT_USER, 0, kSparvel, kValue);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->bytes, Terminated(L"https://one,https://two"));
}

TEST_F(HybridFlowList, AUserHiveThatDoesNotOpen)
{
    StoreText(L"a,b");
    noting_->hiveMissing = true;
    EXPECT_TRUE(Read().empty());
    EXPECT_NO_THROW(Add("c"));
    ASSERT_EQ(noting_->writes.size(), 1u);
    EXPECT_EQ(noting_->writes[0], Terminated(L"c")) << "with nothing read the address stands alone";
    EXPECT_EQ(noting_->writeTypes[0], DWORD(REG_SZ));
    const std::optional<Stored> stored = ReadStored(HKEY_CURRENT_USER, 0, kSparvel, kValue);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->bytes, Terminated(L"a,b")) << "the failed write changed nothing";
}

} // namespace
