// The client-information record and its JSON text, both ways.
#include <gtest/gtest.h>

#include <exception>
#include <string>

#include "ClientInfoHandler.h"
#include "DeviceIdGenerator.h"

using OrvantaUtility::ClientInfo;
using OrvantaUtility::ClientInfoHandler;

namespace {

TEST(ClientInfoConstants, KeysAndVersion)
{
    EXPECT_EQ(OrvantaUtility::ClientIdKey, "clientId");
    EXPECT_EQ(OrvantaUtility::ClientInfoVersionKey, "version");
    EXPECT_EQ(OrvantaUtility::ClientInfoVersionV3, "v3");
}

struct BuildCase
{
    const char* name;
    std::string clientId;
    std::string json;
};

TEST(ClientInfoJson, WrittenCompactWithTheKeysInSortedOrder)
{
    const BuildCase cases[] = {
        {"the fallback identifier", OrvantaUtility::FallbackDeviceId,
         "{\"clientId\":\"A0B0AF95-B63E-4250-9687-C65BCB0C88B6\",\"version\":\"v3\"}"},
        {"empty", "", "{\"clientId\":\"\",\"version\":\"v3\"}"},
        {"quote, backslash and solidus", "a\"b\\c/d", "{\"clientId\":\"a\\\"b\\\\c/d\",\"version\":\"v3\"}"},
        {"control characters", "\x01\t\n", "{\"clientId\":\"\\u0001\\t\\n\",\"version\":\"v3\"}"},
        {"outside ASCII, as UTF-8", "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC",
         "{\"clientId\":\"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC\",\"version\":\"v3\"}"},
    };
    ClientInfoHandler handler(nullptr);
    for (const BuildCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(handler.buildClientInfoJson(c.clientId), c.json);
    }
    EXPECT_EQ(handler.buildClientInfoJson(OrvantaUtility::FallbackDeviceId).size(), 66u);
}

TEST(ClientInfoJson, IdentifierThatIsNotUtf8Throws)
{
    ClientInfoHandler handler(nullptr);
    for (const std::string& id : {std::string("\xC3"), std::string("a\xFF"), std::string("\xED\xA0\x80")}) {
        EXPECT_THROW(handler.buildClientInfoJson(id), std::exception);
    }
}

struct ParseCase
{
    const char* name;
    std::string text;
    std::string version;
    std::string clientId;
};

TEST(ClientInfoJson, ReadIntoTheRecord)
{
    const ParseCase cases[] = {
        {"both", "{\"clientId\":\"X\",\"version\":\"v3\"}", "v3", "X"},
        {"the other way round, spaced", " { \"version\" : \"v9\" , \"clientId\" : \"Y\" } ", "v9", "Y"},
        {"only the version", "{\"version\":\"v1\"}", "v1", ""},
        {"only the identifier", "{\"clientId\":\"Z\"}", "", "Z"},
        {"further keys", "{\"other\":{\"clientId\":\"inner\"},\"clientId\":\"outer\"}", "", "outer"},
        {"escapes decoded", "{\"clientId\":\"\\u0041\\\"\\u00fc\"}", "", "A\"\xC3\xBC"},
        {"keys in another case", "{\"ClientId\":\"X\",\"VERSION\":\"v3\"}", "", ""},
        {"empty object", "{}", "", ""},
        // Other JSON values: nothing, and no message.
        {"array", "[{\"clientId\":\"X\"}]", "", ""},
        {"string", "\"v3\"", "", ""},
        {"number", "3", "", ""},
        {"null", "null", "", ""},
        // Exceptions: both fields empty, also a version read before the failure.
        {"identifier not a string", "{\"version\":\"v3\",\"clientId\":7}", "", ""},
        {"version not a string", "{\"version\":[\"v3\"],\"clientId\":\"X\"}", "", ""},
        {"empty text", "", "", ""},
        {"syntax error", "{\"clientId\":\"X\",}", "", ""},
        {"comment", "{\"clientId\":\"X\"/* c */}", "", ""},
        {"trailing text", "{\"clientId\":\"X\"} x", "", ""},
        {"not UTF-8", "{\"clientId\":\"\xFF\"}", "", ""},
    };
    ClientInfoHandler handler(nullptr);
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const ClientInfo info = handler.parseClientInfo(c.text);
        EXPECT_EQ(info.version, c.version);
        EXPECT_EQ(info.clientId, c.clientId);
    }
}

TEST(ClientInfoJson, WhatIsWrittenReadsBack)
{
    ClientInfoHandler handler(nullptr);
    for (const std::string& id : {OrvantaUtility::FallbackDeviceId, std::string("q\"\\\x01\xC3\xA9")}) {
        const ClientInfo info = handler.parseClientInfo(handler.buildClientInfoJson(id));
        EXPECT_EQ(info.clientId, id);
        EXPECT_EQ(info.version, "v3");
    }
}

} // namespace
