// The pure steps of the device identifier, against vectors computed apart from
// the code under test: SHA-256 digests with Python's hashlib, the mapping walk,
// the fold and the layout with a short Python model of their description.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "DeviceIdGenerator.h"
#include "HashUtility.h"

using OrvantaUtility::DeviceIdCharset;
using OrvantaUtility::DeviceIdGenerator;
using OrvantaUtility::HashUtility;

namespace {

// ---------------------------------------------------------------- alphabet

TEST(DeviceIdAlphabet, IsThePrintableAsciiRangeInOrder)
{
    ASSERT_EQ(DeviceIdCharset.size(), 94u);
    EXPECT_EQ(DeviceIdCharset.front(), '!');
    EXPECT_EQ(DeviceIdCharset.back(), '~');
    for (std::size_t i = 0; i < DeviceIdCharset.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned char>(DeviceIdCharset[i]), 33u + i) << i;
    }
}

TEST(DeviceIdAlphabet, CharacterRanges)
{
    EXPECT_EQ(DeviceIdGenerator::makeCharacterRange(33, 126), DeviceIdCharset);
    EXPECT_EQ(DeviceIdGenerator::makeCharacterRange(5, 4), "");
    EXPECT_EQ(DeviceIdGenerator::makeCharacterRange(65, 65), "A");
    EXPECT_EQ(DeviceIdGenerator::makeCharacterRange(48, 57), "0123456789");
    // The top of the int range still ends.
    EXPECT_EQ(DeviceIdGenerator::makeCharacterRange(INT_MAX, INT_MAX).size(), 1u);
    EXPECT_EQ(DeviceIdGenerator::makeCharacterRange(INT_MAX, INT_MIN), "");
}

// ---------------------------------------------------------------- SHA-256

struct DigestCase
{
    const char* name;
    std::string data;
    const char* digest;
};

void PrintTo(const DigestCase& c, std::ostream* os)
{
    *os << c.name;
}

class Sha256 : public ::testing::TestWithParam<DigestCase>
{
};

TEST_P(Sha256, MatchesTheKnownDigest)
{
    EXPECT_EQ(HashUtility::calculateSha256HashString(GetParam().data), GetParam().digest);
}

// Digests from hashlib.sha256(data).hexdigest().
INSTANTIATE_TEST_SUITE_P(
    Vectors, Sha256,
    ::testing::Values(
        DigestCase{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        DigestCase{"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // Every byte counts, a zero byte included; 0x0a comes out as "0a".
        DigestCase{"zero-newline-ff", std::string("\x00\x0a\xff", 3),
                   "a0956176ad28cadf4a54b314f9fcd6143d7007957454286ff24580445304b558"},
        DigestCase{"million-a", std::string(1000000, 'a'),
                   "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const ::testing::TestParamInfo<DigestCase>& row) {
        std::string name = row.param.name;
        for (char& c : name) {
            if (c == '-') {
                c = '_';
            }
        }
        return name;
    });

TEST(DeviceIdHash, HexTextWholeOrCut)
{
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(DeviceIdGenerator::hashToHexString("abc", false), abc);
    EXPECT_EQ(DeviceIdGenerator::hashToHexString("abc", true), abc.substr(0, 32));

    // The mapped form of the text, hashed, as characters without a terminator:
    // 94 '!' for the empty text (hashlib.sha256(b'!' * 94)).
    const std::string ofEmpty = "d194782fb37be5d096cd781609d8761f2f660e4f98422270af4f93e85fd3468c";
    const std::vector<char> whole = DeviceIdGenerator::hashMappedToBytes("", false);
    EXPECT_EQ(std::string(whole.begin(), whole.end()), ofEmpty);
    const std::vector<char> cut = DeviceIdGenerator::hashMappedToBytes("", true);
    EXPECT_EQ(std::string(cut.begin(), cut.end()), ofEmpty.substr(0, 32));
}

// ---------------------------------------------------------------- mapping

struct MapCase
{
    const char* name;
    std::string text;
    const char* mapped;
};

void PrintTo(const MapCase& c, std::ostream* os)
{
    *os << c.name;
}

class MapToCharset : public ::testing::TestWithParam<MapCase>
{
};

TEST_P(MapToCharset, WalksTheAlphabet)
{
    const std::string got = DeviceIdGenerator::mapToCharset(GetParam().text.c_str());
    EXPECT_EQ(got.size(), 94u);
    EXPECT_EQ(got, GetParam().mapped);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, MapToCharset,
    ::testing::Values(
        // The input of a machine whose three sources are all empty.
        MapCase{"alphabet", DeviceIdCharset,
                R"x(Bd)Mr:a+T~KwFtEuHzO%Z2iC|X5qP0oQ4v[A(nWA,vcQ@0!qdXMC:2+%~zwuttuwz~%+2:CMXdq!0@Qcv,AWn(A[v4Qo0P)x"},
        // Shorter texts are walked cyclically.
        MapCase{"one-byte", "A",
                R"x(bE(iL/pS6wZ=~aD'hK.oR5vY<}`C&gJ-nQ4uX;|_B%fI,mP3tW:{^A$eH+lO2sV9z]@#dG*kN1rU8y\?"cF)jM0qT7x[>!)x"},
        MapCase{"two-bytes", "AB",
                R"x(bF)kN2sW:|_C&hK/pT7y\@#eH,mQ4vY=~bE)jN1sV:{_B&gK.pS7x\?#dH+mP4uY<~aE(jM1rV9{^B%gJ.oS6x[?"dG+lP)x"},
        // Bytes count as unsigned.
        MapCase{"high-bytes", "\xff\x80",
                R"x(d(k/r6y="D)K0R7Y>`EgLnSuZ|a%h,o3v:}A&H-O4V;]BdIkPrWy^"e)l0s7z>#E*L1S8Z?aFhMoTv[}b&i-p4w;~B'I.P)x"},
        // The text ends at its first zero byte.
        MapCase{"stops-at-zero", std::string("AB\0CD", 5),
                R"x(bF)kN2sW:|_C&hK/pT7y\@#eH,mQ4vY=~bE)jN1sV:{_B&gK.pS7x\?#dH+mP4uY<~aE(jM1rV9{^B%gJ.oS6x[?"dG+lP)x"},
        // Nothing to walk: the terminator is read each time.
        MapCase{"empty", "", "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!"}),
    [](const ::testing::TestParamInfo<MapCase>& row) {
        std::string name = row.param.name;
        for (char& c : name) {
            if (c == '-') {
                c = '_';
            }
        }
        return name;
    });

TEST(DeviceIdMapping, OnlyTheFirst94BytesCount)
{
    const std::string first94 = std::string(94, 'Z');
    const std::string mapped = DeviceIdGenerator::mapToCharset(first94.c_str());
    EXPECT_EQ(DeviceIdGenerator::mapToCharset((first94 + "anything after").c_str()), mapped);
    EXPECT_EQ(DeviceIdGenerator::mapToCharset(nullptr), DeviceIdGenerator::mapToCharset(""));
}

// ---------------------------------------------------------------- fold

TEST(DeviceIdFold, AddsDigitsHalfAHashApartModulo16)
{
    // SHA-256 of "abc", folded by the Python model.
    EXPECT_EQ(DeviceIdGenerator::getDeviceIdFromHashString(
                  "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"),
              "6a7b775215183976f5513f3f4fae37c0");
    EXPECT_EQ(DeviceIdGenerator::getDeviceIdFromHashString(std::string(64, 'f')), std::string(32, 'e'));
    // Upper-case digits are read; the result is lower-case.
    EXPECT_EQ(DeviceIdGenerator::getDeviceIdFromHashString(std::string(32, 'F') + std::string(32, 'f')),
              std::string(32, 'e'));
    EXPECT_EQ(DeviceIdGenerator::getDeviceIdFromHashString(std::string(32, '1') + std::string(32, 'A')),
              std::string(32, 'b'));
    // Characters after the 64th do not count, whatever they are.
    EXPECT_EQ(DeviceIdGenerator::getDeviceIdFromHashString(std::string(64, '0') + "zz"), std::string(32, '0'));
}

TEST(DeviceIdFold, ShortOrBadHashText)
{
    EXPECT_EQ(DeviceIdGenerator::getDeviceIdFromHashString(std::string(63, 'a')), "");
    EXPECT_EQ(DeviceIdGenerator::getDeviceIdFromHashString(""), "");
    for (const char bad : {'g', 'x', ' ', '-', '+', '\0'}) {
        std::string hash(64, '0');
        hash[40] = bad;
        EXPECT_THROW(DeviceIdGenerator::getDeviceIdFromHashString(hash), std::invalid_argument) << int(bad);
    }
}

// ---------------------------------------------------------------- layout

TEST(DeviceIdLayout, FixesVersionAndVariantDigits)
{
    EXPECT_EQ(DeviceIdGenerator::getUuid4FromString("0123456789abcdef0123456789abcdef"),
              "01234567-89ab-4def-8123-456789abcdef");
    // The 13th and 17th input characters never appear.
    EXPECT_EQ(DeviceIdGenerator::getUuid4FromString("000000000000X000Y000000000000000"),
              "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(DeviceIdGenerator::getUuid4FromString(std::string(31, 'a')), "");
    EXPECT_EQ(DeviceIdGenerator::getUuid4FromString(std::string(33, 'a')), "");
    EXPECT_EQ(DeviceIdGenerator::getUuid4FromString(""), "");
}

// ---------------------------------------------------------------- disk serial

struct DescriptorCase
{
    const char* name;
    DWORD size;        // what the descriptor says it holds
    DWORD offset;      // serial-number offset written at byte 24
    std::string bytes; // placed at `offset` when it lies inside the array
    const char* serial;
};

void PrintTo(const DescriptorCase& c, std::ostream* os)
{
    *os << c.name;
}

class StorageDescriptor : public ::testing::TestWithParam<DescriptorCase>
{
};

TEST_P(StorageDescriptor, SerialNumberText)
{
    const DescriptorCase& c = GetParam();
    // The array is larger than the descriptor, with non-zero bytes beyond its
    // end, so that a read past the descriptor shows in the result.
    std::vector<BYTE> memory(c.size + 32, 'X');
    std::fill(memory.begin(), memory.begin() + std::min<std::size_t>(c.size, 28), 0);
    if (c.size >= 28) {
        std::memcpy(memory.data() + 24, &c.offset, sizeof c.offset);
    }
    if (c.offset + c.bytes.size() <= memory.size()) {
        std::memcpy(memory.data() + c.offset, c.bytes.data(), c.bytes.size());
    }
    EXPECT_EQ(OrvantaUtility::SerialNumberFromStorageDescriptor(memory.data(), c.size), c.serial);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StorageDescriptor,
    ::testing::Values(
        // Spaces are kept, leading and trailing.
        DescriptorCase{"untrimmed", 64, 40, std::string("  WD-123 \0", 10), "  WD-123 "},
        DescriptorCase{"offset-zero", 64, 0, "", ""},
        DescriptorCase{"offset-at-end", 64, 64, "SERIAL", ""},
        DescriptorCase{"offset-beyond", 64, 90, "SERIAL", ""},
        DescriptorCase{"empty-text", 64, 40, std::string("\0", 1), ""},
        // A text that runs to the end of the descriptor stops there.
        DescriptorCase{"no-terminator", 48, 40, "ABCDEFGH", "ABCDEFGH"},
        DescriptorCase{"last-byte", 41, 40, "Q", "Q"},
        // Too short to hold the offset field at all.
        DescriptorCase{"header-only", 8, 0, "", ""},
        DescriptorCase{"field-cut", 27, 0, "", ""}),
    [](const ::testing::TestParamInfo<DescriptorCase>& row) {
        std::string name = row.param.name;
        for (char& c : name) {
            if (c == '-') {
                c = '_';
            }
        }
        return name;
    });

TEST(StorageDescriptorCodePage, ConvertsThroughTheAnsiCodePage)
{
    if (GetACP() != 1252) {
        GTEST_SKIP() << "needs code page 1252, have " << GetACP();
    }
    // 0x80 is U+20AC there; its low byte is what remains.
    std::vector<BYTE> memory(48, 0);
    const DWORD offset = 32;
    std::memcpy(memory.data() + 24, &offset, sizeof offset);
    memory[32] = 'S';
    memory[33] = 0x80;
    memory[34] = 0xE9;
    EXPECT_EQ(OrvantaUtility::SerialNumberFromStorageDescriptor(memory.data(), memory.size()), "S\xAC\xE9");
    EXPECT_EQ(OrvantaUtility::SerialNumberFromStorageDescriptor(nullptr, 64), "");
}

} // namespace
