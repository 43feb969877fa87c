// Discovery and request gateway addresses of the hybrid store, read from the
// current user's key as they are stored.
#include "QWMHelper.h"

#include "TestSupport.h"
#include "UtilityFakes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Stores = std::vector<std::pair<std::wstring, std::wstring>>;

const std::wstring kHybridStores = L"Software\\Orvanta\\Sparvel\\HybridStores";

TEST(HybridStores, OnePairWhenTheKeyOpens)
{
    const std::wstring tooLong(600, L'g');
    struct Case
    {
        const char* name;
        const wchar_t* discovery; // null: absent
        const wchar_t* gateway;
        Stores expected;
    };
    const Case cases[] = {
        {"both addresses", L"https://discovery.example/d", L"https://gateway.example/g",
         {{L"https://discovery.example/d", L"https://gateway.example/g"}}},
        {"no values: two empty texts", nullptr, nullptr, {{L"", L""}}},
        {"only the gateway", nullptr, L"https://g", {{L"", L"https://g"}}},
        {"blanks are kept as stored", L" https://d ", L"https://g\t", {{L" https://d ", L"https://g\t"}}},
        {"a value too long for the read is empty", L"https://d", tooLong.c_str(), {{L"https://d", L""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        utiltest::KeyTreeGuard key(HKEY_CURRENT_USER, 0, kHybridStores, true);
        ASSERT_TRUE(qztest::CreateKey(HKEY_CURRENT_USER, 0, kHybridStores));
        if (c.discovery != nullptr) {
            ASSERT_TRUE(qztest::WriteString(HKEY_CURRENT_USER, 0, kHybridStores, L"QuaylineDiscoveryUrl", c.discovery));
        }
        if (c.gateway != nullptr) {
            ASSERT_TRUE(
                qztest::WriteString(HKEY_CURRENT_USER, 0, kHybridStores, L"QuaylineRequestGatewayURL", c.gateway));
        }
        QWMHelper helper;
        EXPECT_EQ(helper.GetHybridStores(), c.expected);
    }
}

TEST(HybridStores, NoPairWithoutTheKey)
{
    utiltest::KeyTreeGuard key(HKEY_CURRENT_USER, 0, kHybridStores, true);
    ASSERT_FALSE(key.existedBefore());
    // Values of the same names one key up are not the hybrid store's.
    ASSERT_TRUE(qztest::WriteString(HKEY_CURRENT_USER, 0, L"Software\\Orvanta\\Sparvel", L"QuaylineDiscoveryUrl",
                                    L"https://elsewhere"));
    QWMHelper helper;
    EXPECT_TRUE(helper.GetHybridStores().empty());
    qztest::DeleteValue(HKEY_CURRENT_USER, 0, L"Software\\Orvanta\\Sparvel", L"QuaylineDiscoveryUrl");
}

} // namespace
