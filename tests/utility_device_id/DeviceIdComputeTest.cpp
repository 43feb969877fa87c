// createClientID over source values put in place of the machine's: known
// identifiers (computed with hashlib and a short Python model of the steps),
// the cases where a source stops counting, and what a failure gives.
#include <windows.h>

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DeviceIdGenerator.h"
#include "DeviceIdTestSupport.h"

using OrvantaUtility::DeviceIdGenerator;
using OrvantaUtility::DeviceIdSources;
using OrvantaUtility::FallbackDeviceId;
using devidtest::FixedSources;
using devidtest::IsWellFormedId;
using devidtest::SourceValues;

namespace {

struct IdCase
{
    const char* name;
    SourceValues sources;
    const char* id;
};

void PrintTo(const IdCase& c, std::ostream* os)
{
    *os << c.name;
}

class ClientId : public ::testing::TestWithParam<IdCase>
{
};

TEST_P(ClientId, MatchesTheKnownIdentifier)
{
    const FixedSources sources(GetParam().sources);
    const std::string id = DeviceIdGenerator::createClientID();
    EXPECT_EQ(id, GetParam().id);
    EXPECT_TRUE(IsWellFormedId(id)) << id;
    // Computed anew each time, with the same answer.
    EXPECT_EQ(DeviceIdGenerator::createClientID(), id);
}

const std::string k94 = std::string(94, 'Z');

// Sources are {user name, disk serial, BIOS serial}.
INSTANTIATE_TEST_SUITE_P(
    Vectors, ClientId,
    ::testing::Values(
        // The alphabet alone: every such machine gets this identifier, and it
        // is not the fallback.
        IdCase{"all-sources-empty", {"", "", ""}, "39c0f5bf-c211-4f16-8642-c1ab682b7035"},
        // BIOS serial first, then the disk's, then the user's name.
        IdCase{"three-sources", {"alice", "  WD-123 ", "ABC"}, "c82d47fb-07b3-4573-84d3-1135c9cb4e5f"},
        IdCase{"utf8-user-name", {"J\xc3\xbcrgen", "", ""}, "4eacfe53-ee7a-44f9-81fd-739d0b80d4e1"},
        // A BIOS serial of 94 characters leaves no room for the others.
        IdCase{"bios-94-alone", {"", "", k94}, "826664bd-fa39-4487-88e8-d4b021098864"},
        IdCase{"bios-94-with-others", {"bob", "disk", k94}, "826664bd-fa39-4487-88e8-d4b021098864"},
        IdCase{"bios-95-with-others", {"bob", "disk", k94 + "Q"}, "826664bd-fa39-4487-88e8-d4b021098864"},
        // A zero byte (U+0100 narrowed) ends the input: "AB" is walked
        // cyclically and nothing after it counts.
        IdCase{"zero-byte-in-bios", {"bob", "disk", std::string("AB\0CD", 5)}, "815640cd-0e71-4d99-8b2b-a6714b08f98d"},
        IdCase{"zero-byte-in-bios-alone", {"", "", std::string("AB\0", 3)}, "815640cd-0e71-4d99-8b2b-a6714b08f98d"},
        // A first byte of zero leaves the mapping nothing to walk.
        IdCase{"zero-first-byte-of-disk", {"bob", std::string("\0x", 2), ""}, "f0fa766e-4bbd-4740-850c-0bfe58abbc9b"}),
    [](const ::testing::TestParamInfo<IdCase>& row) {
        std::string name = row.param.name;
        for (char& c : name) {
            if (c == '-') {
                c = '_';
            }
        }
        return name;
    });

std::string IdOf(const SourceValues& values)
{
    const FixedSources sources(values);
    return DeviceIdGenerator::createClientID();
}

TEST(ClientIdSources, ConcatenatedBiosThenDiskThenUser)
{
    // {user name, disk serial, BIOS serial}: all three give the bytes "BA".
    const std::string ba = IdOf({"A", "", "B"});
    EXPECT_EQ(IdOf({"", "BA", ""}), ba);
    EXPECT_EQ(IdOf({"", "", "BA"}), ba);
    EXPECT_EQ(IdOf({"A", "B", ""}), ba);
    // The bytes "AB" are another identifier.
    EXPECT_NE(IdOf({"B", "", "A"}), ba);
}

TEST(ClientIdSources, EveryComputedIdentifierIsWellFormed)
{
    std::mt19937 random(20240611u);
    std::uniform_int_distribution<int> length(0, 60);
    std::uniform_int_distribution<int> byte(0, 255);
    auto text = [&] {
        std::string s(static_cast<std::size_t>(length(random)), '\0');
        for (char& c : s) {
            c = static_cast<char>(byte(random));
        }
        return s;
    };
    for (int i = 0; i < 200; ++i) {
        const FixedSources sources({text(), text(), text()});
        const std::string id = DeviceIdGenerator::createClientID();
        ASSERT_TRUE(IsWellFormedId(id)) << i << ": " << id;
    }
}

TEST(ClientIdSources, AnyThreadComputesTheSameIdentifier)
{
    const FixedSources sources({"alice", "  WD-123 ", "ABC"});
    std::vector<std::string> ids(8);
    std::vector<std::thread> threads;
    for (std::string& id : ids) {
        threads.emplace_back([&id] {
            for (int i = 0; i < 20; ++i) {
                id = DeviceIdGenerator::createClientID();
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (const std::string& id : ids) {
        EXPECT_EQ(id, "c82d47fb-07b3-4573-84d3-1135c9cb4e5f");
    }
}

// ---------------------------------------------------------------- failures

std::string Empty()
{
    return "";
}
[[noreturn]] std::string ThrowStandard()
{
    throw std::runtime_error("no disk");
}
[[noreturn]] std::string ThrowBadAlloc()
{
    throw std::bad_alloc();
}
[[noreturn]] std::string ThrowOther()
{
    throw 7;
}

TEST(ClientIdFailures, AnExceptionGivesTheFallback)
{
    const DeviceIdSources tables[] = {
        {&ThrowStandard, &Empty, &Empty},
        {&Empty, &ThrowBadAlloc, &Empty},
        {&Empty, &Empty, &ThrowOther},
    };
    for (const DeviceIdSources& table : tables) {
        const FixedSources sources(table);
        const std::string id = DeviceIdGenerator::createClientID();
        // The fixed identifier, upper-case unlike every computed one.
        EXPECT_EQ(id, "A0B0AF95-B63E-4250-9687-C65BCB0C88B6");
        EXPECT_FALSE(IsWellFormedId(id));
    }
    EXPECT_EQ(FallbackDeviceId, "A0B0AF95-B63E-4250-9687-C65BCB0C88B6");
}

TEST(ClientIdFailures, AFailedHashGivesTheEmptyText)
{
    const FixedSources sources({"alice", "disk", "bios"});
    const devidtest::FailingHashCall calls[] = {
        devidtest::FailingHashCall::OpenAlgorithmProvider, devidtest::FailingHashCall::ObjectLength,
        devidtest::FailingHashCall::HashLength,            devidtest::FailingHashCall::CreateHash,
        devidtest::FailingHashCall::HashData,              devidtest::FailingHashCall::FinishHash,
    };
    for (const devidtest::FailingHashCall call : calls) {
        const devidtest::FailingHash failing(call);
        EXPECT_EQ(DeviceIdGenerator::createClientID(), "") << static_cast<int>(call);
        EXPECT_EQ(OrvantaUtility::HashUtility::calculateSha256HashString("abc"), "") << static_cast<int>(call);
        EXPECT_EQ(DeviceIdGenerator::hashToHexString("abc", true), "") << static_cast<int>(call);
    }
    // The platform's calls are back.
    EXPECT_EQ(DeviceIdGenerator::createClientID().size(), 36u);
}

} // namespace
