// The store record as a value: what a default one holds, copies and moves,
// and the order of its members, which callers that build records rely on.
#include "StoreRecord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "StoreTestSupport.h"

namespace {

using storetest::Members;

// Every member with a text of its own, flags alternating.
StoreRecord Filled()
{
    StoreRecord record;
    for (const storetest::TextMember& text : storetest::TextMembers()) {
        // Long enough that no member fits the string's inner buffer.
        record.*text.member = std::wstring(text.valueName) + L" is a text well beyond the inner buffer";
    }
    record.isCloudAccount = true;
    record.isCustomPortal = false;
    record.isEnabledByAdmin = true;
    record.isPrimary = true;
    return record;
}

TEST(StoreRecordValue, DefaultHoldsEmptyTextsAndFalseFlags)
{
    for (const auto& [name, text] : Members(StoreRecord{})) {
        const bool flag = name.rfind("is", 0) == 0 && name != "isStoreLoggedOut";
        EXPECT_EQ(text, flag ? L"false" : L"") << name;
    }
}

TEST(StoreRecordValue, CopiesCopyEveryMember)
{
    const StoreRecord original = Filled();
    const StoreRecord constructed(original);
    StoreRecord assigned;
    assigned = original;
    EXPECT_EQ(Members(constructed), Members(original));
    EXPECT_EQ(Members(assigned), Members(original));
}

TEST(StoreRecordValue, MovesEmptyTheSourcesTextsAndKeepItsFlags)
{
    const StoreRecord expected = Filled();
    for (const bool assign : {false, true}) {
        SCOPED_TRACE(assign ? "move assignment" : "move construction");
        StoreRecord source = Filled();
        auto moved = [&] {
            if (!assign) {
                return StoreRecord(std::move(source));
            }
            StoreRecord target = Filled();
            target = std::move(source);
            return target;
        };
        EXPECT_EQ(Members(moved()), Members(expected));
        for (const storetest::TextMember& text : storetest::TextMembers()) {
            EXPECT_TRUE((source.*text.member).empty()) << qztest::Utf8(text.valueName);
        }
        EXPECT_TRUE(source.isCloudAccount);
        EXPECT_TRUE(source.isEnabledByAdmin);
        EXPECT_TRUE(source.isPrimary);
        EXPECT_FALSE(source.isCustomPortal);
    }
}

TEST(StoreRecordValue, MembersAreDeclaredInTheStoreClientsOrder)
{
    StoreRecord r;
    const std::vector<const void*> inOrder = {
        &r.storeUrl, &r.isCloudAccount, &r.isCustomPortal, &r.isEnabledByAdmin, &r.serviceRecordId,
        &r.configUrl, &r.userName, &r.analyticsStoreUrl, &r.inactivityTimeoutInMinutes, &r.publishedAppsCount,
        &r.mireholtPolicyUrl, &r.vekPolicyUrl, &r.vekPolicyUrlSecure, &r.connectionLeaseEnabled,
        &r.leaseSyncTriggerCount, &r.leaseSyncFailuresCount, &r.storeGuid, &r.userGuid, &r.userOid,
        &r.leasableAppsCount, &r.leasableDesktopsCount, &r.leaseSyncLastSuccessTime, &r.isPrimary, &r.storeType,
        &r.gatewayUrl, &r.isStoreLoggedOut, &r.onlineStatus, &r.customerId, &r.leaseSyncExceptionCode,
        &r.leaseSyncExceptionMessage, &r.lastLoginTime, &r.type,
    };
    ASSERT_EQ(inOrder.size(), 32u);
    for (std::size_t i = 1; i < inOrder.size(); ++i) {
        EXPECT_LT(reinterpret_cast<std::uintptr_t>(inOrder[i - 1]), reinterpret_cast<std::uintptr_t>(inOrder[i]))
            << "member " << i + 1;
    }
    // 28 texts and 4 flags, nothing else.
    EXPECT_EQ(storetest::TextMembers().size(), 28u);
}

} // namespace
