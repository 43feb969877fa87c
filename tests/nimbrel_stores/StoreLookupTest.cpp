// The current account's store and the store the PELM configuration service
// configured, found among the sites by their service record identifier.
#include <windows.h>

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "StoreTestSupport.h"

namespace {

using storetest::HelperRig;
using storetest::HiveSpy;
using storetest::Members;
using storetest::StoreKeysTest;
using utiltest::ThreadImpersonates;

// Four sites in enumeration order: "a" with ABC1, "b" and "c" both with abc1,
// "d" without an identifier. Each site's "storeUrl" is its name.
class StoreLookup : public StoreKeysTest
{
protected:
    void SetUp() override
    {
        StoreKeysTest::SetUp();
        AddSite(L"a", {{L"storeUrl", L"a"}, {L"serviceRecordId", L"ABC1"}});
        AddSite(L"b", {{L"storeUrl", L"b"}, {L"serviceRecordId", L"abc1"}, {L"OnlineStatus", L"Online"}});
        AddSite(L"c", {{L"storeUrl", L"c"}, {L"serviceRecordId", L"abc1"}});
        AddSite(L"d", {{L"storeUrl", L"d"}});
        ASSERT_EQ(storetest::SubkeyNames(storetest::kSites), (std::vector<std::wstring>{L"a", L"b", L"c", L"d"}));
    }

    void SetSparvel(const wchar_t* name, const wchar_t* text)
    {
        if (text == nullptr) {
            qztest::DeleteValue(HKEY_CURRENT_USER, 0, storetest::kSparvel, name);
        } else {
            ASSERT_TRUE(qztest::WriteString(HKEY_CURRENT_USER, 0, storetest::kSparvel, name, text));
        }
    }
};

// "": the default record.
void ExpectStore(const StoreRecord& found, const wchar_t* site)
{
    if (*site == L'\0') {
        EXPECT_EQ(Members(found), Members(StoreRecord{}));
        return;
    }
    EXPECT_EQ(found.storeUrl, site);
    // A whole record, read with its defaults, not just the matching member.
    EXPECT_EQ(found.customerId, L"NA");
}

TEST_F(StoreLookup, CurrentStoreFollowsTheAccountsIdentifierExactly)
{
    struct Case
    {
        const char* name;
        const wchar_t* account; // null: "CurrentAccount" missing
        bool withoutIdentifierSite;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {"account b: abc1, not ABC1", L"b", true, L"b"},
        {"account c: abc1, the first site with it", L"c", true, L"b"},
        {"account a: ABC1", L"a", true, L"a"},
        {"no account: the first site without an identifier", nullptr, true, L"d"},
        {"account of no site: the same", L"zz", true, L"d"},
        {"no account, every site has an identifier", nullptr, false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetSparvel(L"CurrentAccount", c.account);
        if (!c.withoutIdentifierSite) {
            ASSERT_TRUE(qztest::WriteString(HKEY_CURRENT_USER, 0, SitePath(L"d"), L"serviceRecordId", L"d1"));
        }
        HelperRig rig;
        ExpectStore(rig.helper->GetCurrentStore(), c.expected);
        qztest::DeleteValue(HKEY_CURRENT_USER, 0, SitePath(L"d"), L"serviceRecordId");
    }
}

TEST_F(StoreLookup, CurrentStoreReadsTheAccountAndItsIdentifierInThePackageView)
{
    SetSparvel(L"CurrentAccount", L"b");
    HelperRig rig;
    ExpectStore(rig.helper->GetCurrentStore(), L"b");
    const std::vector<std::string>& calls = rig.registryCalls->calls;
    ASSERT_GE(calls.size(), 4u);
    // This 64-bit process with no package type keeps the 32-bit view bit.
    EXPECT_EQ(calls[0], "RegOpenKeyExW HKCU Software\\Orvanta\\Sparvel 0x20219");
    EXPECT_EQ(calls[1], "RegQueryValueExW CurrentAccount");
    EXPECT_EQ(calls[3], "RegOpenKeyExW HKCU Software\\Orvanta\\Sparvel\\Sites\\b 0x20219");
}

TEST_F(StoreLookup, ConfiguredStoreFollowsItsIdentifier)
{
    struct Case
    {
        const wchar_t* identifier; // null: missing
        const wchar_t* expected;
    };
    const Case cases[] = {
        {L"abc1", L"b"}, {L"ABC1", L"a"}, {L"abc", L""}, {L"abc1 ", L""}, {nullptr, L"d"}, {L"", L"d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier == nullptr ? "missing" : qztest::Utf8(c.identifier));
        SetSparvel(L"PELMConfiguredStoreSRID", c.identifier);
        HelperRig rig;
        ExpectStore(rig.helper->GetPelmConfiguredStore(), c.expected);
    }
}

TEST_F(StoreLookup, LookupsAnswerTheDefaultRecordWhenReadingTheStoresThrows)
{
    SetSparvel(L"CurrentAccount", L"b");
    SetSparvel(L"PELMConfiguredStoreSRID", L"abc1");
    HelperRig rig;
    rig.registryCalls->beforeCall = [](const std::string& line) {
        if (line == "RegQueryValueExW userGuid") {
            throw std::bad_alloc();
        }
    };
    storetest::Tokens tokens;
    ASSERT_TRUE(tokens.ready());
    EXPECT_NO_THROW(ExpectStore(rig.helper->GetCurrentStore(), L""));
    EXPECT_NO_THROW(ExpectStore(rig.helper->GetPelmConfiguredStore(), L""));
    EXPECT_NO_THROW(ExpectStore(rig.helper->GetPelmConfiguredStoreAsUser(nullptr), L""));
    EXPECT_NO_THROW(ExpectStore(rig.helper->GetPelmConfiguredStoreAsUser(tokens.explorer.get()), L""));
    EXPECT_FALSE(ThreadImpersonates());
    EXPECT_TRUE(rig.tokens->AllClosed());
    EXPECT_TRUE(storetest::HandleOpen(tokens.explorer.get()));
    EXPECT_TRUE(rig.registryCalls->openKeys.empty());
}

class ConfiguredStoreAsUser : public StoreLookup
{
protected:
    void SetUp() override
    {
        StoreLookup::SetUp();
        ASSERT_TRUE(tokens.ready());
    }

    storetest::Tokens tokens;
};

TEST_F(ConfiguredStoreAsUser, IdentifierOfTheUsersHiveSelectsAmongTheUsersStores)
{
    const std::wstring longest(259, L'i');
    ASSERT_TRUE(qztest::WriteString(HKEY_CURRENT_USER, 0, SitePath(L"d"), L"serviceRecordId", longest));
    struct Case
    {
        const char* name;
        DWORD type;
        std::vector<BYTE> bytes; // empty: value missing
        const wchar_t* expected;
        bool storesRead;
    };
    const Case cases[] = {
        {"abc1", REG_SZ, storetest::TextBytes(L"abc1"), L"b", true},
        {"ABC1", REG_SZ, storetest::TextBytes(L"ABC1"), L"a", true},
        {"no such store", REG_SZ, storetest::TextBytes(L"nothing"), L"", true},
        {"259 characters", REG_SZ, storetest::TextBytes(longest), L"d", true},
        {"missing: not looked for", REG_SZ, {}, L"", false},
        {"empty: not looked for", REG_SZ, storetest::TextBytes(L""), L"", false},
        {"260 characters: too long", REG_SZ, storetest::TextBytes(std::wstring(260, L'i')), L"", false},
        {"260 characters without terminator: too long", REG_SZ,
         storetest::TextBytes(std::wstring(260, L'i'), false), L"", false},
        {"absurdly long", REG_SZ, storetest::TextBytes(std::wstring(100000, L'i')), L"", false},
        {"a REG_DWORD", REG_DWORD, {0x61, 0x00, 0x00, 0x00}, L"", false},
        {"a REG_MULTI_SZ", REG_MULTI_SZ, storetest::TextBytes(std::wstring(L"abc1\0", 5)), L"", false},
    };
    for (const bool fetched : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (fetched ? ", fetched token" : ", caller's token"));
            qztest::DeleteValue(HKEY_CURRENT_USER, 0, storetest::kSparvel, L"PELMConfiguredStoreSRID");
            if (!c.bytes.empty()) {
                ASSERT_TRUE(storetest::WriteBytes(storetest::kSparvel, L"PELMConfiguredStoreSRID", c.type, c.bytes));
            }
            HelperRig rig;
            HiveSpy spy;
            ExpectStore(rig.helper->GetPelmConfiguredStoreAsUser(fetched ? nullptr : tokens.explorer.get()),
                        c.expected);
            EXPECT_FALSE(ThreadImpersonates());
            EXPECT_TRUE(rig.tokens->AllClosed());
            EXPECT_EQ(rig.tokens->handedOut.size(), fetched ? 1u : 0u) << "one token, used for both reads";
            EXPECT_TRUE(storetest::HandleOpen(tokens.explorer.get()));
            // The identifier with the query mask, then the stores with the read mask.
            ASSERT_EQ(spy.calls().size(), c.storesRead ? 2u : 1u);
            EXPECT_EQ(spy.calls()[0].access, static_cast<REGSAM>(KEY_QUERY_VALUE));
            if (c.storesRead) {
                EXPECT_EQ(spy.calls()[1].access, static_cast<REGSAM>(KEY_READ));
            }
            for (const HiveSpy::Call& call : spy.calls()) {
                EXPECT_TRUE(call.impersonating);
            }
        }
    }
}

TEST_F(ConfiguredStoreAsUser, FailuresAnswerTheDefaultRecordAndLeaveNothingBehind)
{
    SetSparvel(L"PELMConfiguredStoreSRID", L"abc1");
    struct Case
    {
        const char* name;
        bool refused;       // the token cannot be impersonated
        bool fetched;       // no token given
        LSTATUS hiveFails;  // what the hive's opening answers
        REGSAM failAccess;  // only for this access (0: every opening)
        std::size_t hiveOpens;
    };
    const Case cases[] = {
        {"caller's token refused", true, false, 0, 0, 0},
        {"fetched token refused", true, true, 0, 0, 0},
        {"missing user hive (injected: Wine always opens it)", false, true, ERROR_FILE_NOT_FOUND, 0, 1},
        {"hive lost before the stores are read (injected)", false, false, ERROR_FILE_NOT_FOUND, KEY_READ, 2},
        {"hive lost before the stores are read, fetched token (injected)", false, true, ERROR_ACCESS_DENIED,
         KEY_READ, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HelperRig rig;
        if (c.refused && c.fetched) {
            rig.tokens->grantOnly = TOKEN_QUERY;
        }
        HiveSpy spy;
        if (c.hiveFails != 0) {
            spy.FailWith(c.hiveFails, c.failAccess);
        }
        HANDLE given = c.fetched ? nullptr : c.refused ? tokens.refused.get() : tokens.explorer.get();
        const DWORD handles = qztest::HandleCount();
        ExpectStore(rig.helper->GetPelmConfiguredStoreAsUser(given), L"");
        EXPECT_EQ(qztest::HandleCount(), handles);
        EXPECT_EQ(spy.calls().size(), c.hiveOpens);
        EXPECT_FALSE(ThreadImpersonates());
        EXPECT_TRUE(rig.tokens->AllClosed());
        EXPECT_EQ(rig.tokens->handedOut.empty(), !c.fetched);
        EXPECT_TRUE(storetest::HandleOpen(tokens.explorer.get()));
        EXPECT_TRUE(storetest::HandleOpen(tokens.refused.get()));
    }
}

TEST_F(ConfiguredStoreAsUser, NoInteractiveUserAndNoTokenGiveTheDefaultRecord)
{
    SetSparvel(L"PELMConfiguredStoreSRID", L"abc1");
    auto* scripted = new utiltest::ScriptedTokenApi;
    HelperRig rig(scripted);
    HiveSpy spy;
    ExpectStore(rig.helper->GetPelmConfiguredStoreAsUser(nullptr), L"");
    EXPECT_TRUE(spy.calls().empty());
    EXPECT_TRUE(rig.registryCalls->calls.empty());
    EXPECT_TRUE(scripted->openHandles.empty());
}

TEST_F(ConfiguredStoreAsUser, HiveOpeningThatThrowsIsCaughtAndReverted)
{
    SetSparvel(L"PELMConfiguredStoreSRID", L"abc1");
    HelperRig rig;
    HiveSpy spy;
    spy.Throw();
    EXPECT_NO_THROW(ExpectStore(rig.helper->GetPelmConfiguredStoreAsUser(nullptr), L""));
    EXPECT_EQ(spy.calls().size(), 1u);
    EXPECT_FALSE(ThreadImpersonates());
    EXPECT_TRUE(rig.tokens->AllClosed());
    EXPECT_EQ(rig.tokens->handedOut.size(), 1u);
}

} // namespace
