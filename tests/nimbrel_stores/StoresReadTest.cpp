// Site keys of the store client read into records: from the hive the thread
// sees, and from the hive of a token's user while impersonating it, over real
// keys of the prefix's user hive.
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
using storetest::Values;
using utiltest::ThreadImpersonates;

// The values of one site, in the order the store client's values are read.
const std::vector<std::wstring> kReadOrder = {
    L"cloudAccount", L"storeUrl", L"enabledByAdmin", L"serviceRecordId", L"configUrl", L"userName",
    L"analyticsStoreUrl", L"type", L"inactivityTimeoutInMinutes", L"publishedAppsCount", L"MireholtPolicyUrl",
    L"vekPolicyUrl", L"vekPolicyUrlSecure", L"connectionLeaseEnabled", L"leaseSyncTriggerCount", L"storeGuid",
    L"userGuid", L"IsPrimary", L"StoreType", L"gatewayUrl", L"userOid", L"leasableAppsCount",
    L"leasableDesktopsCount", L"leaseSyncLastSuccessTime", L"leaseSyncFailuresCount", L"OnlineStatus",
    L"isStoreLoggedOut", L"customerId", L"leaseSyncExceptionCode", L"leaseSyncExceptionMessage",
    L"lastLoginTime",
};

std::vector<std::wstring> StoreUrls(const std::vector<StoreRecord>& records)
{
    std::vector<std::wstring> urls;
    for (const StoreRecord& record : records) {
        urls.push_back(record.storeUrl);
    }
    return urls;
}

class GetStores : public StoreKeysTest
{
};

TEST_F(GetStores, NoSitesKeyAndAnEmptySitesKeyGiveNoRecord)
{
    HelperRig rig;
    EXPECT_TRUE(rig.helper->GetStores().empty());
    ASSERT_TRUE(qztest::CreateKey(HKEY_CURRENT_USER, 0, storetest::kSites));
    EXPECT_TRUE(rig.helper->GetStores().empty());
    EXPECT_TRUE(rig.registryCalls->calls.empty()) << "no site, no value read";
}

TEST_F(GetStores, SiteWithoutValuesCarriesThePerValueDefaults)
{
    AddSite(L"bare");
    HelperRig rig;
    const std::vector<StoreRecord> records = rig.helper->GetStores();
    ASSERT_EQ(records.size(), 1u);
    StoreRecord expected;
    expected.connectionLeaseEnabled = L"NA";
    expected.customerId = L"NA";
    expected.leaseSyncExceptionMessage = L"NA";
    expected.leaseSyncTriggerCount = L"0";
    expected.leaseSyncFailuresCount = L"0";
    expected.leaseSyncLastSuccessTime = L"0";
    expected.leaseSyncExceptionCode = L"0";
    expected.lastLoginTime = L"0";
    expected.onlineStatus = L"Pending";
    EXPECT_EQ(Members(records[0]), Members(expected));
}

TEST_F(GetStores, EveryValueLandsInItsMember)
{
    Values values;
    for (const storetest::TextMember& text : storetest::TextMembers()) {
        values.emplace_back(text.valueName, std::wstring(L"v-") + text.valueName);
    }
    values.emplace_back(L"cloudAccount", L"True");
    values.emplace_back(L"enabledByAdmin", L"true");
    values.emplace_back(L"IsPrimary", L"TRUE");
    AddSite(L"full", values);

    HelperRig rig;
    const std::vector<StoreRecord> records = rig.helper->GetStores();
    ASSERT_EQ(records.size(), 1u);
    for (const storetest::TextMember& text : storetest::TextMembers()) {
        EXPECT_EQ(records[0].*text.member, std::wstring(L"v-") + text.valueName) << qztest::Utf8(text.valueName);
    }
    EXPECT_TRUE(records[0].isCloudAccount);
    EXPECT_TRUE(records[0].isEnabledByAdmin);
    EXPECT_TRUE(records[0].isPrimary);
    EXPECT_FALSE(records[0].isCustomPortal) << "\"v-type\" is no custom portal";
}

TEST_F(GetStores, FlagsCompareTheWholeTextInAnyLetterCase)
{
    struct Case
    {
        const wchar_t* trueText; // for "cloudAccount", "enabledByAdmin", "IsPrimary"
        const wchar_t* portalText; // for "type"
        bool expected;
    };
    const Case cases[] = {
        {L"True", L"CustomPortal", true},  {L"true", L"customportal", true}, {L"TRUE", L"CUSTOMPORTAL", true},
        {L"True ", L"CustomPortal ", false}, {L" True", L"Custom Portal", false}, {L"1", L"Custom", false},
        {L"yes", L"CustomPortals", false}, {L"", L"", false},
    };
    HelperRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(qztest::Utf8(c.trueText) + " / " + qztest::Utf8(c.portalText));
        AddSite(L"s", {{L"cloudAccount", c.trueText},
                       {L"enabledByAdmin", c.trueText},
                       {L"IsPrimary", c.trueText},
                       {L"type", c.portalText},
                       {L"isStoreLoggedOut", c.trueText}});
        const std::vector<StoreRecord> records = rig.helper->GetStores();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].isCloudAccount, c.expected);
        EXPECT_EQ(records[0].isEnabledByAdmin, c.expected);
        EXPECT_EQ(records[0].isPrimary, c.expected);
        EXPECT_EQ(records[0].isCustomPortal, c.expected);
        // The texts behind "type" and "isStoreLoggedOut" are kept as written.
        EXPECT_EQ(records[0].type, c.portalText);
        EXPECT_EQ(records[0].isStoreLoggedOut, c.trueText);
    }
}

TEST_F(GetStores, ValuesOfOtherTypesAndLengthsAreTakenAsTheirTextOrLeaveTheDefault)
{
    struct Case
    {
        const char* name;
        DWORD type;
        std::vector<BYTE> bytes;
        const wchar_t* expected; // "OnlineStatus", whose default is "Pending"
    };
    const std::wstring fits(519, L'f');
    const Case cases[] = {
        {"empty text", REG_SZ, storetest::TextBytes(L""), L""},
        {"DWORD as two units", REG_DWORD, {0x41, 0x00, 0x00, 0x00}, L"A"},
        {"multi-string up to its first end", REG_MULTI_SZ, storetest::TextBytes(std::wstring(L"On\0Off\0", 7)),
         L"On"},
        {"expandable text unexpanded", REG_EXPAND_SZ, storetest::TextBytes(L"%TEMP%"), L"%TEMP%"},
        {"odd binary, last byte a unit", REG_BINARY, {0x4F, 0x00, 0x4B}, L"OK"},
        {"no terminator", REG_SZ, storetest::TextBytes(L"Online", false), L"Online"},
        {"519 characters", REG_SZ, storetest::TextBytes(fits), fits.c_str()},
        {"520 characters", REG_SZ, storetest::TextBytes(std::wstring(520, L'x')), L"Pending"},
        {"absurdly long", REG_SZ, storetest::TextBytes(std::wstring(200000, L'x')), L"Pending"},
    };
    HelperRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddSite(L"s");
        ASSERT_TRUE(storetest::WriteBytes(SitePath(L"s"), L"OnlineStatus", c.type, c.bytes));
        ASSERT_TRUE(storetest::WriteBytes(SitePath(L"s"), L"cloudAccount", c.type, c.bytes));
        const std::vector<StoreRecord> records = rig.helper->GetStores();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].onlineStatus, c.expected);
        EXPECT_FALSE(records[0].isCloudAccount);
    }
    // A REG_DWORD 1 is the unit 1, not "True".
    ASSERT_TRUE(qztest::WriteDword(HKEY_CURRENT_USER, 0, SitePath(L"s"), L"cloudAccount", 1));
    EXPECT_FALSE(rig.helper->GetStores().at(0).isCloudAccount);
    EXPECT_TRUE(rig.registryCalls->openKeys.empty());
}

TEST_F(GetStores, HundredsOfSitesInEnumerationOrderWithoutLeaks)
{
    // Written out of order; the registry's enumeration order is the answer.
    for (int i = 299; i >= 0; --i) {
        const std::wstring name = L"site" + std::to_wstring((i * 7) % 300);
        AddSite(name, {{L"storeUrl", name}});
    }
    // A name of the full 255 characters makes a path longer than 260.
    const std::wstring longName(255, L'n');
    AddSite(longName, {{L"storeUrl", longName}, {L"OnlineStatus", L"Online"}});

    HelperRig rig;
    const DWORD handles = qztest::HandleCount();
    const std::vector<StoreRecord> records = rig.helper->GetStores();
    EXPECT_EQ(qztest::HandleCount(), handles);
    EXPECT_EQ(StoreUrls(records), storetest::SubkeyNames(storetest::kSites));
    ASSERT_EQ(records.size(), 301u);
    for (const StoreRecord& record : records) {
        if (record.storeUrl == longName) {
            EXPECT_EQ(record.onlineStatus, L"Online");
        }
    }
    EXPECT_TRUE(rig.registryCalls->openKeys.empty());
    EXPECT_EQ(rig.registryCalls->foreignCloses, 0);
}

TEST_F(GetStores, EachValueIsReadFromTheSiteKeyWithTheReadMask)
{
    AddSite(L"one", {{L"storeUrl", L"u"}});
    HelperRig rig;
    ASSERT_EQ(rig.helper->GetStores().size(), 1u);

    std::vector<std::wstring> queried;
    for (const std::string& line : rig.registryCalls->calls) {
        if (line.rfind("RegOpenKeyExW ", 0) == 0) {
            EXPECT_EQ(line, "RegOpenKeyExW HKCU Software\\Orvanta\\Sparvel\\Sites\\one 0x20019");
        } else if (line.rfind("RegQueryValueExW ", 0) == 0) {
            queried.push_back(qztest::Wide(line.substr(17)));
        }
    }
    EXPECT_EQ(queried, kReadOrder);
}

// The user's hive: what is read, and what every path leaves behind.
class GetStoresAsUser : public StoreKeysTest
{
protected:
    void SetUp() override
    {
        StoreKeysTest::SetUp();
        ASSERT_TRUE(tokens.ready());
        AddSite(L"alpha", {{L"storeUrl", L"https://alpha"}, {L"serviceRecordId", L"a1"}});
        AddSite(L"beta", {{L"storeUrl", L"https://beta"}, {L"cloudAccount", L"true"}});
    }

    storetest::Tokens tokens;
};

TEST_F(GetStoresAsUser, ReadsTheSitesOfTheTokensUserWhileImpersonating)
{
    HelperRig rig;
    const std::vector<StoreRecord> plain = rig.helper->GetStores();
    ASSERT_EQ(plain.size(), 2u);
    rig.registryCalls->calls.clear();

    HiveSpy spy;
    const std::vector<StoreRecord> asUser = rig.helper->GetStoresAsUser(tokens.explorer.get());
    ASSERT_EQ(asUser.size(), plain.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_EQ(Members(asUser[i]), Members(plain[i]));
    }
    ASSERT_EQ(spy.calls().size(), 1u);
    EXPECT_EQ(spy.calls()[0].access, static_cast<REGSAM>(KEY_READ));
    EXPECT_TRUE(spy.calls()[0].impersonating);
    // Rooted at the hive's own key, not at HKEY_CURRENT_USER.
    for (const std::string& line : rig.registryCalls->calls) {
        if (line.rfind("RegOpenKeyExW ", 0) == 0) {
            EXPECT_EQ(line.rfind("RegOpenKeyExW key Software\\Orvanta\\Sparvel\\Sites\\", 0), 0u) << line;
        }
    }
}

TEST_F(GetStoresAsUser, EveryPathRevertsClosesWhatItFetchedAndLeavesTheCallersTokenOpen)
{
    enum class Give
    {
        Explorer,
        Nothing,
        Refused,
    };
    struct Case
    {
        const char* name;
        Give token;
        DWORD grantOnly;       // access the fetched token is opened with (0: as asked)
        LSTATUS hiveFails;     // what the hive's opening answers (0: it opens)
        bool readThrows;       // a read of a value throws std::bad_alloc
        std::size_t expected;  // records
        bool hiveOpened;       // the hive was asked for, while impersonating
    };
    const Case cases[] = {
        {"caller's token", Give::Explorer, 0, 0, false, 2, true},
        {"fetched token", Give::Nothing, 0, 0, false, 2, true},
        {"caller's token refused", Give::Refused, 0, 0, false, 0, false},
        {"fetched token refused", Give::Nothing, TOKEN_QUERY, 0, false, 0, false},
        {"missing user hive (injected: Wine always opens it), caller's token", Give::Explorer, 0,
         ERROR_FILE_NOT_FOUND, false, 0, true},
        {"missing user hive (injected: Wine always opens it), fetched token", Give::Nothing, 0, ERROR_FILE_NOT_FOUND,
         false, 0, true},
        {"a read throws, caller's token", Give::Explorer, 0, 0, true, 0, true},
        {"a read throws, fetched token", Give::Nothing, 0, 0, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HelperRig rig;
        rig.tokens->grantOnly = c.grantOnly;
        if (c.readThrows) {
            rig.registryCalls->beforeCall = [](const std::string& line) {
                if (line == "RegQueryValueExW storeGuid") {
                    throw std::bad_alloc();
                }
            };
        }
        HiveSpy spy;
        if (c.hiveFails != 0) {
            spy.FailWith(c.hiveFails);
        }
        HANDLE given = c.token == Give::Explorer ? tokens.explorer.get()
                       : c.token == Give::Refused ? tokens.refused.get()
                                                   : nullptr;
        // A first round for whatever the system opens once and keeps; the
        // handles are counted (a slow probe under Wine) in the second only.
        for (int round = 0; round < 2; ++round) {
            const DWORD handles = round == 1 ? qztest::HandleCount() : 0;
            std::size_t found = 0;
            bool threw = false;
            try {
                found = rig.helper->GetStoresAsUser(given).size();
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            EXPECT_EQ(threw, c.readThrows) << "the failed allocation leaves the operation";
            EXPECT_EQ(found, c.expected);
            EXPECT_FALSE(ThreadImpersonates());
            EXPECT_TRUE(rig.tokens->AllClosed());
            EXPECT_TRUE(storetest::HandleOpen(tokens.explorer.get()));
            EXPECT_TRUE(storetest::HandleOpen(tokens.refused.get()));
            EXPECT_TRUE(rig.registryCalls->openKeys.empty());
            if (round == 1) {
                EXPECT_EQ(qztest::HandleCount(), handles);
            }
        }
        EXPECT_EQ(rig.tokens->handedOut.empty(), c.token != Give::Nothing);
        ASSERT_EQ(spy.calls().size(), c.hiveOpened ? 2u : 0u);
        for (const HiveSpy::Call& call : spy.calls()) {
            EXPECT_TRUE(call.impersonating);
        }
    }
}

TEST_F(GetStoresAsUser, NoInteractiveUserAndNoTokenTouchesNoRegistry)
{
    auto* scripted = new utiltest::ScriptedTokenApi; // a process list without explorer.exe
    HelperRig rig(scripted);
    HiveSpy spy;
    EXPECT_TRUE(rig.helper->GetStoresAsUser(nullptr).empty());
    EXPECT_TRUE(spy.calls().empty());
    EXPECT_TRUE(rig.registryCalls->calls.empty());
    EXPECT_TRUE(scripted->openHandles.empty());
    EXPECT_FALSE(ThreadImpersonates());
}

TEST_F(GetStoresAsUser, NoSitesInTheUserHiveGiveNoRecord)
{
    storetest::DeleteSites();
    HelperRig rig;
    HiveSpy spy;
    EXPECT_TRUE(rig.helper->GetStoresAsUser(tokens.explorer.get()).empty());
    ASSERT_TRUE(qztest::CreateKey(HKEY_CURRENT_USER, 0, storetest::kSites));
    EXPECT_TRUE(rig.helper->GetStoresAsUser(nullptr).empty());
    EXPECT_EQ(spy.calls().size(), 2u);
    EXPECT_TRUE(rig.tokens->AllClosed());
    EXPECT_FALSE(ThreadImpersonates());
}

} // namespace
