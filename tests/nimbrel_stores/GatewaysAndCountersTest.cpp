// A store's gateways and properties in the Tessel store tree, and the reset of
// every site's lease-synchronisation counters.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "StoreTestSupport.h"

namespace {

using storetest::HelperRig;
using storetest::HiveSpy;
using storetest::StoreKeysTest;
using utiltest::ThreadImpersonates;
using Texts = std::vector<std::wstring>;

class StoreGateways : public StoreKeysTest
{
protected:
    void SetUp() override
    {
        StoreKeysTest::SetUp();
        ASSERT_TRUE(tokens.ready());
        AddGateway(L"S1", L"g1", 1, L"https://one");
        AddGateway(L"S1", L"g2", 0, L"https://two");
        AddGateway(L"S1", L"g3", -1, L"https://three");
    }

    storetest::Tokens tokens;
};

TEST_F(StoreGateways, DefaultOnlyLeavesOutGatewaysWhoseIsDefaultIsZero)
{
    HelperRig rig;
    EXPECT_EQ(rig.helper->GetStoreGateways(L"S1", false, false),
              (Texts{L"https://one", L"https://two", L"https://three"}));
    EXPECT_EQ(rig.helper->GetStoreGateways(L"S1", false, true), (Texts{L"https://one", L"https://three"}));
}

TEST_F(StoreGateways, IsDefaultCountsOnlyAsAZeroDword)
{
    struct Case
    {
        const char* name;
        DWORD type;
        std::vector<BYTE> bytes;
        bool included;
    };
    const Case cases[] = {
        {"DWORD 0", REG_DWORD, {0, 0, 0, 0}, false},
        {"DWORD 2", REG_DWORD, {2, 0, 0, 0}, true},
        {"DWORD 0xFFFFFFFF", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, true},
        {"text 0", REG_SZ, storetest::TextBytes(L"0"), true},
        {"QWORD 0", REG_QWORD, std::vector<BYTE>(8, 0), true},
        {"binary of four zero bytes", REG_BINARY, {0, 0, 0, 0}, true},
    };
    HelperRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(storetest::WriteBytes(GatewaysPath(L"S1") + L"\\g2", L"IsDefault", c.type, c.bytes));
        const Texts found = rig.helper->GetStoreGateways(L"S1", false, true);
        EXPECT_EQ(std::count(found.begin(), found.end(), L"https://two"), c.included ? 1 : 0);
        EXPECT_EQ(found.size(), c.included ? 3u : 2u);
    }
}

TEST_F(StoreGateways, LogonPointsUpTo259CharactersAreTakenWhole)
{
    struct Case
    {
        const char* name;
        DWORD type;
        std::vector<BYTE> bytes; // empty: missing
        bool added;
    };
    const std::wstring longest(259, L'p');
    const Case cases[] = {
        {"missing", REG_SZ, {}, false},
        {"empty text", REG_SZ, storetest::TextBytes(L""), true},
        {"259 characters", REG_SZ, storetest::TextBytes(longest), true},
        {"259 characters without terminator", REG_SZ, storetest::TextBytes(longest, false), true},
        {"260 characters", REG_SZ, storetest::TextBytes(std::wstring(260, L'p')), false},
        {"260 characters without terminator", REG_SZ, storetest::TextBytes(std::wstring(260, L'p'), false),
         false},
        {"absurdly long", REG_SZ, storetest::TextBytes(std::wstring(100000, L'p')), false},
        {"a DWORD", REG_DWORD, {0x70, 0, 0, 0}, false},
    };
    HelperRig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring gateway = GatewaysPath(L"S1") + L"\\g2";
        qztest::DeleteValue(HKEY_CURRENT_USER, 0, gateway, L"LogonPoint");
        if (!c.bytes.empty()) {
            ASSERT_TRUE(storetest::WriteBytes(gateway, L"LogonPoint", c.type, c.bytes));
        }
        const Texts found = rig.helper->GetStoreGateways(L"S1", false, false);
        ASSERT_EQ(found.size(), c.added ? 3u : 2u);
        EXPECT_EQ(found.front(), L"https://one");
        EXPECT_EQ(found.back(), L"https://three");
        if (c.added) {
            const std::wstring stored(reinterpret_cast<const wchar_t*>(c.bytes.data()), c.bytes.size() / 2);
            EXPECT_EQ(found[1], stored.c_str());
        }
    }
}

TEST_F(StoreGateways, HundredsOfGatewaysInEnumerationOrder)
{
    for (int i = 0; i < 250; ++i) {
        AddGateway(L"Many", L"gw" + std::to_wstring(i), i % 2, (L"lp" + std::to_wstring(i)).c_str());
    }
    HelperRig rig;
    Texts expected;
    Texts expectedDefaults;
    for (const std::wstring& name : storetest::SubkeyNames(GatewaysPath(L"Many"))) {
        expected.push_back(L"lp" + name.substr(2));
        if (std::stoi(name.substr(2)) % 2 == 1) {
            expectedDefaults.push_back(L"lp" + name.substr(2));
        }
    }
    ASSERT_EQ(expected.size(), 250u);
    const DWORD handles = qztest::HandleCount();
    EXPECT_EQ(rig.helper->GetStoreGateways(L"Many", false, false), expected);
    EXPECT_EQ(rig.helper->GetStoreGateways(L"Many", true, true), expectedDefaults);
    EXPECT_EQ(qztest::HandleCount(), handles);
}

TEST_F(StoreGateways, EmptyOrUnknownStoresGiveNoGateway)
{
    ASSERT_TRUE(qztest::CreateKey(HKEY_CURRENT_USER, 0, GatewaysPath(L"Bare")));
    HelperRig rig;
    HiveSpy spy;
    EXPECT_TRUE(rig.helper->GetStoreGateways(L"", true, false).empty());
    EXPECT_TRUE(spy.calls().empty()) << "an empty identifier opens no key";
    EXPECT_TRUE(rig.tokens->handedOut.empty());
    EXPECT_TRUE(rig.helper->GetStoreGateways(L"Unknown", false, false).empty());
    EXPECT_TRUE(rig.helper->GetStoreGateways(L"Bare", false, false).empty());
    EXPECT_TRUE(rig.helper->GetStoreGateways(L"s1", false, false).size() == 3u) << "key names ignore letter case";
}

TEST_F(StoreGateways, ImpersonationAndItsFailures)
{
    struct Case
    {
        const char* name;
        bool impersonate;
        DWORD grantOnly;       // access the fetched token is opened with (0: as asked)
        LSTATUS hiveFails;     // what the hive's opening answers (0: it opens)
        bool hiveThrows;
        std::size_t expected;  // gateways
        bool impersonating;    // while the hive was opened
    };
    const Case cases[] = {
        {"without impersonation", false, 0, 0, false, 3, false},
        {"as the interactive user", true, 0, 0, false, 3, true},
        {"refused: the thread's own hive", true, TOKEN_QUERY, 0, false, 3, false},
        {"missing user hive (injected: Wine always opens it)", true, 0, ERROR_FILE_NOT_FOUND, false, 0, true},
        {"missing own hive (injected)", false, 0, ERROR_FILE_NOT_FOUND, false, 0, false},
        {"hive opening throws (injected)", true, 0, 0, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HelperRig rig;
        rig.tokens->grantOnly = c.grantOnly;
        HiveSpy spy;
        if (c.hiveFails != 0) {
            spy.FailWith(c.hiveFails);
        }
        if (c.hiveThrows) {
            spy.Throw();
        }
        Texts found;
        bool threw = false;
        try {
            found = rig.helper->GetStoreGateways(L"S1", c.impersonate, false);
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        EXPECT_EQ(threw, c.hiveThrows);
        EXPECT_EQ(found.size(), c.expected);
        ASSERT_EQ(spy.calls().size(), 1u);
        EXPECT_EQ(spy.calls()[0].access, static_cast<REGSAM>(KEY_QUERY_VALUE));
        EXPECT_EQ(spy.calls()[0].impersonating, c.impersonating);
        EXPECT_FALSE(ThreadImpersonates());
        EXPECT_EQ(rig.tokens->handedOut.size(), c.impersonate ? 1u : 0u);
        EXPECT_TRUE(rig.tokens->AllClosed());
    }
}

TEST_F(StoreGateways, NoInteractiveUserGivesNoGatewayWhenImpersonationIsAskedFor)
{
    auto* scripted = new utiltest::ScriptedTokenApi;
    HelperRig rig(scripted);
    HiveSpy spy;
    EXPECT_TRUE(rig.helper->GetStoreGateways(L"S1", true, false).empty());
    EXPECT_TRUE(spy.calls().empty());
    EXPECT_EQ(rig.helper->GetStoreGateways(L"S1", false, false).size(), 3u);
}

class StoreProperty : public StoreKeysTest
{
};

TEST_F(StoreProperty, ReadsTheNamedValueOfTheStoresProperties)
{
    const std::wstring properties = storetest::kTesselStore + L"S1\\Properties";
    ASSERT_TRUE(qztest::WriteString(HKEY_CURRENT_USER, 0, properties, L"Name", L"Main store"));
    ASSERT_TRUE(qztest::WriteString(HKEY_CURRENT_USER, 0, properties, L"Long", std::wstring(600, L'x')));
    ASSERT_TRUE(qztest::WriteString(HKEY_CURRENT_USER, 0, properties, L"Fits", std::wstring(519, L'y')));
    HelperRig rig;
    EXPECT_EQ(rig.helper->GetStoreProperty(L"S1", L"Name"), L"Main store");
    EXPECT_EQ(rig.helper->GetStoreProperty(L"S1", L"Fits"), std::wstring(519, L'y'));
    EXPECT_EQ(rig.helper->GetStoreProperty(L"S1", L"Long"), L"") << "too long reads as missing";
    EXPECT_EQ(rig.helper->GetStoreProperty(L"S1", L"Missing"), L"");
    EXPECT_EQ(rig.helper->GetStoreProperty(L"S2", L"Name"), L"");
    EXPECT_EQ(rig.helper->GetStoreProperty(L"", L"Name"), L"");
    // Key paths are compared without regard to letter case.
    EXPECT_STRCASEEQ(rig.registryCalls->calls.front().c_str(),
                     "RegOpenKeyExW HKCU SOFTWARE\\Orvanta\\Tessel\\SR\\Store\\S1\\Properties 0x20219");
}

class LeaseCounters : public StoreKeysTest
{
protected:
    struct Raw
    {
        DWORD type = 0;
        std::vector<BYTE> bytes;
        bool operator==(const Raw& other) const { return type == other.type && bytes == other.bytes; }
    };

    // Every value of a site key, by name.
    std::map<std::wstring, Raw> Snapshot(const std::wstring& site)
    {
        std::map<std::wstring, Raw> values;
        for (const std::wstring& name : storetest::ValueNames(SitePath(site))) {
            Raw raw;
            EXPECT_TRUE(storetest::ReadRaw(SitePath(site), name, &raw.type, &raw.bytes));
            values[name] = raw;
        }
        return values;
    }

    const std::vector<std::wstring> counters = {L"leaseSyncTriggerCount", L"leaseSyncFailuresCount",
                                                L"leaseSyncExceptionCode"};
};

TEST_F(LeaseCounters, ResetSetsTheThreeCountersToTextZeroAndNothingElse)
{
    AddSite(L"one", {{L"leaseSyncTriggerCount", L"5"},
                     {L"leaseSyncExceptionCode", L"E42"},
                     {L"leaseSyncLastSuccessTime", L"1700000000"},
                     {L"leaseSyncExceptionMessage", L"timed out"},
                     {L"storeUrl", L"https://one"}});
    ASSERT_TRUE(qztest::WriteDword(HKEY_CURRENT_USER, 0, SitePath(L"one"), L"leaseSyncFailuresCount", 7));
    AddSite(L"two", {{L"OnlineStatus", L"Online"}});
    const std::wstring longName(255, L'n');
    AddSite(longName, {{L"leaseSyncTriggerCount", L"9"}});

    std::map<std::wstring, std::map<std::wstring, Raw>> before;
    for (const std::wstring& site : {std::wstring(L"one"), std::wstring(L"two"), longName}) {
        before[site] = Snapshot(site);
    }
    const Texts sites = storetest::SubkeyNames(storetest::kSites);

    HelperRig rig;
    rig.helper->ResetLeaseSyncCounters();

    EXPECT_EQ(storetest::SubkeyNames(storetest::kSites), sites) << "no site key added or lost";
    const Raw zero{REG_SZ, storetest::TextBytes(L"0")};
    ASSERT_EQ(zero.bytes.size(), 4u);
    for (auto& [site, values] : before) {
        SCOPED_TRACE(qztest::Utf8(site.substr(0, 8)));
        for (const std::wstring& counter : counters) {
            values[counter] = zero;
        }
        EXPECT_TRUE(Snapshot(site) == values);
    }
    EXPECT_TRUE(rig.registryCalls->openKeys.empty());

    // Per site: the three counters in order, each through its own opening.
    std::vector<std::string> writes;
    for (const std::string& line : rig.registryCalls->calls) {
        if (line.rfind("RegSetValueExW ", 0) == 0) {
            writes.push_back(line);
        }
    }
    ASSERT_EQ(writes.size(), 9u);
    for (std::size_t i = 0; i < writes.size(); ++i) {
        EXPECT_EQ(writes[i], "RegSetValueExW " + qztest::Utf8(counters[i % 3]) + " type=1 size=4");
    }
}

TEST_F(LeaseCounters, FailedWritesStopNeitherTheOtherValuesNorTheOtherSites)
{
    AddSite(L"a", {{L"leaseSyncTriggerCount", L"3"}, {L"leaseSyncFailuresCount", L"3"}});
    AddSite(L"b", {{L"leaseSyncTriggerCount", L"4"}, {L"leaseSyncFailuresCount", L"4"}});
    HelperRig rig;
    rig.registryCalls->failWith["RegSetValueExW leaseSyncTriggerCount type=1 size=4"] = ERROR_ACCESS_DENIED;
    rig.registryCalls->failWith["RegCreateKeyExW HKCU Software\\Orvanta\\Sparvel\\Sites\\a 0xf003f"] =
        ERROR_ACCESS_DENIED;
    rig.helper->ResetLeaseSyncCounters();

    EXPECT_EQ(Snapshot(L"a").at(L"leaseSyncFailuresCount").bytes, storetest::TextBytes(L"3"));
    EXPECT_EQ(Snapshot(L"a").count(L"leaseSyncExceptionCode"), 0u);
    const auto b = Snapshot(L"b");
    EXPECT_EQ(b.at(L"leaseSyncTriggerCount").bytes, storetest::TextBytes(L"4"));
    EXPECT_EQ(b.at(L"leaseSyncFailuresCount").bytes, storetest::TextBytes(L"0"));
    EXPECT_EQ(b.at(L"leaseSyncExceptionCode").bytes, storetest::TextBytes(L"0"));
    EXPECT_TRUE(rig.registryCalls->openKeys.empty());
}

TEST_F(LeaseCounters, NoSitesWriteNothing)
{
    HelperRig rig;
    rig.helper->ResetLeaseSyncCounters();
    EXPECT_FALSE(storetest::KeyExists(storetest::kSparvel));
    ASSERT_TRUE(qztest::CreateKey(HKEY_CURRENT_USER, 0, storetest::kSites));
    rig.helper->ResetLeaseSyncCounters();
    EXPECT_TRUE(storetest::SubkeyNames(storetest::kSites).empty());
    EXPECT_TRUE(storetest::ValueNames(storetest::kSites).empty());
    EXPECT_TRUE(rig.registryCalls->calls.empty());
}

TEST_F(LeaseCounters, HundredsOfSitesAreAllReset)
{
    for (int i = 0; i < 250; ++i) {
        AddSite(L"site" + std::to_wstring(i), {{L"leaseSyncTriggerCount", L"12"}});
    }
    HelperRig rig;
    const DWORD handles = qztest::HandleCount();
    rig.helper->ResetLeaseSyncCounters();
    EXPECT_EQ(qztest::HandleCount(), handles);
    for (int i = 0; i < 250; ++i) {
        DWORD type = 0;
        std::vector<BYTE> bytes;
        ASSERT_TRUE(storetest::ReadRaw(SitePath(L"site" + std::to_wstring(i)), L"leaseSyncTriggerCount", &type,
                                       &bytes));
        EXPECT_EQ(bytes, storetest::TextBytes(L"0")) << i;
    }
}

TEST_F(LeaseCounters, AWriteThatThrowsLeavesNoKeyOpen)
{
    AddSite(L"a");
    AddSite(L"b");
    HelperRig rig;
    rig.registryCalls->beforeCall = [](const std::string& line) {
        if (line == "RegSetValueExW leaseSyncFailuresCount type=1 size=4") {
            throw std::bad_alloc();
        }
    };
    // The runtime's first exception sets up what it keeps for later ones, so
    // the handles are counted around the second.
    EXPECT_THROW(rig.helper->ResetLeaseSyncCounters(), std::bad_alloc);
    const DWORD handles = qztest::HandleCount();
    EXPECT_THROW(rig.helper->ResetLeaseSyncCounters(), std::bad_alloc);
    EXPECT_EQ(qztest::HandleCount(), handles);
    EXPECT_TRUE(rig.registryCalls->openKeys.empty());
}

} // namespace
