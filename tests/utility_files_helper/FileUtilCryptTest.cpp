// The digest and the transformed-text read with a caller's cryptography
// object over CryptoAPI: results, the calls on each object, the last error of
// each failing step, and every handle given back on every path.
#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "FileApiFakes.h"
#include "FileHelperTestSupport.h"
#include "FileUtil.h"
#include "Scoped.h"
#include "TestSupport.h"
#include "UtilityFakes.h"

using filetest::CryptoApiCrypt;
using filetest::Recorded;
using OrvantaUtility::FileUtil;
using utiltest::RecordingFileApi;
using utiltest::ScriptedTokenApi;

namespace {

std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i % 251);
    }
    return bytes;
}

std::vector<std::string> Names(std::initializer_list<const char*> names)
{
    return std::vector<std::string>(names.begin(), names.end());
}

} // namespace

// ---------------------------------------------------------------- MD5 digest

TEST(GetFileMd5Hex, DigestsOfRealFilesInLowerCaseHex)
{
    struct Case
    {
        const char* name;
        std::string content;
        const char* digest;
        std::vector<DWORD> chunks;
    };
    const Case cases[] = {
        {"empty", "", "d41d8cd98f00b204e9800998ecf8427e", {}},
        {"abc", "abc", "900150983cd24fb0d6963f7d28e17f72", {3}},
        {"one chunk", Pattern(1024), "9ee0a0e0c0bc0f1ff29d663d1fdf0743", {1024}},
        {"three chunks", Pattern(3000), "a216503cb86d01a23e71e047d4ccf001", {1024, 1024, 952}},
    };
    qztest::ScratchFolder scratch;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring path = scratch.write(qztest::Wide(c.name), c.content);
        Recorded r;
        CryptoApiCrypt crypt;
        DWORD error = 77;
        EXPECT_EQ(qztest::Utf8(r.util.GetFileMd5Hex(&crypt, path, &error)), c.digest);
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(crypt.hashedChunks, c.chunks);
        EXPECT_EQ(crypt.LiveHashes(), 0u);
        EXPECT_EQ(crypt.LiveProviders(), 0u);
        EXPECT_FALSE(crypt.hashOutlivedProvider);
        EXPECT_EQ(r.FileCloses(), 1u);
        // One read per chunk and the one that finds the end.
        EXPECT_EQ(r.files->CallsStartingWith("ReadFile 1024").size(), c.chunks.size() + 1);
    }
}

TEST(GetFileMd5Hex, CallsTheCryptoObjectWithTheCryptoApiArguments)
{
    qztest::ScratchFolder scratch;
    const std::wstring path = scratch.write(L"abc", "abc");
    Recorded r;
    CryptoApiCrypt crypt;
    DWORD error = 0;
    r.util.GetFileMd5Hex(&crypt, path, &error);
    EXPECT_EQ(crypt.calls, (std::vector<std::string>{
                               "AcquireContext container=null provider=null type=1 flags=0xf0000000",
                               "CreateHash alg=0x8003 key=0 flags=0",
                               "HashData 3 flags=0",
                               "GetHashParam param=2 length=16 flags=0",
                               "DestroyHash",
                               "ReleaseContext flags=0",
                           }));
    EXPECT_EQ(r.files->Names(), Names({"PathFileExistsW", "CreateFileW", "ReadFile", "ReadFile"}));
    EXPECT_EQ(r.files->calls[1], "CreateFileW " + qztest::Utf8(path) +
                                     " access=0x80000000 share=0x1 sa=null disposition=3 flags=0x8000000 "
                                     "template=null");
}

TEST(GetFileMd5Hex, FileThatCannotBeOpenedGivesItsErrorAndNoCryptoCall)
{
    qztest::ScratchFolder scratch;
    const std::wstring locked = scratch.write(L"locked", "abc");
    const Scoped::Handle lock(CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(lock);
    struct Case
    {
        const char* name;
        std::wstring path;
        DWORD error;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"missing", scratch.file(L"absent"), ERROR_FILE_NOT_FOUND, Names({"PathFileExistsW"})},
        {"locked", locked, ERROR_SHARING_VIOLATION, Names({"PathFileExistsW", "CreateFileW"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool digest : {true, false}) {
            Recorded r;
            CryptoApiCrypt crypt;
            DWORD error = 0;
            const std::wstring result = digest ? r.util.GetFileMd5Hex(&crypt, c.path, &error)
                                               : r.util.ReadTransformedFileText(&crypt, c.path, &error);
            EXPECT_EQ(result, L"");
            EXPECT_EQ(error, c.error);
            EXPECT_TRUE(crypt.calls.empty());
            EXPECT_EQ(r.files->Names(), c.calls);
            // The error is read through the token wrapper.
            EXPECT_EQ(r.tokens->CallsStartingWith("GetLastError").size(), 1u);
            EXPECT_EQ(r.FileCloses(), 0u);
        }
    }
}

TEST(GetFileMd5Hex, EachFailingStepGivesItsErrorAndReleasesWhatItHeld)
{
    struct Case
    {
        const char* name;
        const char* cryptFails; // or null
        const char* fileFails;  // or null
        std::vector<std::string> cryptCalls;
    };
    constexpr DWORD kError = 0x80090016; // NTE_BAD_KEYSET, as a provider might answer
    const Case cases[] = {
        {"acquire", "AcquireContext", nullptr, Names({"AcquireContext"})},
        {"create hash", "CreateHash", nullptr, Names({"AcquireContext", "CreateHash", "ReleaseContext"})},
        {"hash data", "HashData", nullptr,
         Names({"AcquireContext", "CreateHash", "HashData", "DestroyHash", "ReleaseContext"})},
        {"read", nullptr, "ReadFile", Names({"AcquireContext", "CreateHash", "DestroyHash", "ReleaseContext"})},
        {"hash value", "GetHashParam", nullptr,
         Names({"AcquireContext", "CreateHash", "HashData", "HashData", "GetHashParam", "DestroyHash",
                "ReleaseContext"})},
    };
    qztest::ScratchFolder scratch;
    const std::wstring path = scratch.write(L"data", Pattern(1500));
    const DWORD handles = qztest::HandleCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded r;
        CryptoApiCrypt crypt;
        if (c.cryptFails != nullptr) {
            crypt.failWith[c.cryptFails] = kError;
        }
        if (c.fileFails != nullptr) {
            r.files->failWith[c.fileFails] = kError;
        }
        DWORD error = 0;
        EXPECT_EQ(r.util.GetFileMd5Hex(&crypt, path, &error), L"");
        EXPECT_EQ(error, kError);
        EXPECT_EQ(crypt.Names(), c.cryptCalls);
        // The hash goes back before its provider, on every path.
        EXPECT_FALSE(crypt.hashOutlivedProvider);
        EXPECT_EQ(crypt.LiveHashes(), 0u);
        EXPECT_EQ(crypt.LiveProviders(), 0u);
        EXPECT_EQ(r.FileCloses(), 1u);
    }
    EXPECT_EQ(qztest::HandleCount(), handles);
}

TEST(GetFileMd5Hex, MissingCryptoObjectOrErrorPointerIsNoCrash)
{
    qztest::ScratchFolder scratch;
    const std::wstring path = scratch.write(L"abc", "abc");
    FileUtil util;
    DWORD error = 0;
    EXPECT_EQ(util.GetFileMd5Hex(nullptr, path, &error), L"");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(util.ReadTransformedFileText(nullptr, path, &error), L"");
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    CryptoApiCrypt crypt;
    EXPECT_EQ(util.GetFileMd5Hex(&crypt, path, nullptr), L"900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(util.GetFileMd5Hex(&crypt, scratch.file(L"absent"), nullptr), L"");
}

// ---------------------------------------------------------------- transformed text

TEST(ReadTransformedFileText, DecodesTheFileAndReadsTheResultAsUtf8)
{
    qztest::ScratchFolder scratch;
    // "héllo wörld € 😀" in UTF-8, then base64.
    const std::string encoded = "aMOpbGxvIHfDtnJsZCDigqwg8J+YgA==";
    const std::wstring path = scratch.write(L"encoded.txt", encoded);
    Recorded r;
    CryptoApiCrypt crypt;
    DWORD error = 77;
    EXPECT_EQ(r.util.ReadTransformedFileText(&crypt, path, &error), L"h\u00e9llo w\u00f6rld \u20ac \U0001F600");
    EXPECT_EQ(error, 0u);
    const std::string size = std::to_string(encoded.size());
    EXPECT_EQ(crypt.calls, (std::vector<std::string>{"Transform " + size + " capacity=" +
                                                     std::to_string(encoded.size() * 2) + " flags=0"}));
    EXPECT_EQ(r.files->Names(), Names({"PathFileExistsW", "CreateFileW", "GetFileSizeEx", "ReadFile"}));
    EXPECT_EQ(r.files->calls.back(), "ReadFile " + size);
    EXPECT_EQ(r.FileCloses(), 1u);
}

TEST(ReadTransformedFileText, OutputIsCutAtItsCapacityAndAtItsFirstZero)
{
    qztest::ScratchFolder scratch;
    const std::wstring path = scratch.write(L"four.bin", "abcd");
    struct Case
    {
        const char* name;
        DWORD fill;     // bytes the transform writes ('x' each)
        DWORD reported; // length it reports
        std::wstring expected;
    };
    // Capacity is twice the file: 8.
    const Case cases[] = {
        {"fills the capacity", 8, 8, std::wstring(8, L'x')},
        {"reports more than it may", 8, 5000, std::wstring(8, L'x')},
        {"reports less than it wrote", 8, 3, L"xxx"},
        {"nothing", 0, 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded r;
        CryptoApiCrypt crypt;
        crypt.transform = [&](const BYTE*, DWORD, BYTE* output, DWORD* length) {
            std::memset(output, 'x', std::min(c.fill, *length));
            *length = c.reported;
            return TRUE;
        };
        DWORD error = 77;
        EXPECT_EQ(r.util.ReadTransformedFileText(&crypt, path, &error), c.expected);
        EXPECT_EQ(error, 0u);
    }

    Recorded r;
    CryptoApiCrypt crypt;
    crypt.transform = [](const BYTE*, DWORD, BYTE* output, DWORD* length) {
        std::memcpy(output, "ab\0cd", 5);
        *length = 5;
        return TRUE;
    };
    DWORD error = 0;
    EXPECT_EQ(r.util.ReadTransformedFileText(&crypt, path, &error), L"ab");
}

TEST(ReadTransformedFileText, QuietFailuresGiveNothingWithNoError)
{
    qztest::ScratchFolder scratch;
    const std::wstring empty = scratch.write(L"empty", "");
    const std::wstring data = scratch.write(L"data", "YWJj");
    struct Case
    {
        const char* name;
        const std::wstring* path;
        const char* fileFails;
        const char* cryptFails;
        std::vector<std::string> cryptCalls;
    };
    const Case cases[] = {
        {"empty file", &empty, nullptr, nullptr, {}},
        {"read fails", &data, "ReadFile", nullptr, {}},
        {"transform fails", &data, nullptr, "Transform", Names({"Transform"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded r;
        CryptoApiCrypt crypt;
        if (c.fileFails != nullptr) {
            r.files->failWith[c.fileFails] = ERROR_READ_FAULT;
        }
        if (c.cryptFails != nullptr) {
            crypt.failWith[c.cryptFails] = NTE_BAD_DATA;
        }
        DWORD error = 77;
        EXPECT_EQ(r.util.ReadTransformedFileText(&crypt, *c.path, &error), L"");
        EXPECT_EQ(error, 0u);
        EXPECT_EQ(crypt.Names(), c.cryptCalls);
        EXPECT_EQ(r.FileCloses(), 1u);
    }
}

TEST(ReadTransformedFileText, SizeThatCannotBeTakenOrIsTooLargeGivesAnError)
{
    qztest::ScratchFolder scratch;
    const std::wstring data = scratch.write(L"data", "YWJj");
    struct Case
    {
        const char* name;
        bool sizeFails;
        std::optional<LONGLONG> reportedSize;
        DWORD error;
    };
    const Case cases[] = {
        {"size fails", true, {}, ERROR_INVALID_HANDLE},
        // Twice the size must fit the transform's 32-bit count.
        {"over 2 GiB", false, 0x80000000LL, ERROR_FILE_TOO_LARGE},
        {"negative", false, -4, ERROR_FILE_TOO_LARGE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorded r;
        if (c.sizeFails) {
            r.files->failWith["GetFileSizeEx"] = ERROR_INVALID_HANDLE;
        }
        r.files->reportedSize = c.reportedSize;
        CryptoApiCrypt crypt;
        DWORD error = 0;
        EXPECT_EQ(r.util.ReadTransformedFileText(&crypt, data, &error), L"");
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(crypt.calls.empty());
        EXPECT_EQ(r.files->Names(), Names({"PathFileExistsW", "CreateFileW", "GetFileSizeEx"}));
        EXPECT_EQ(r.FileCloses(), 1u);
    }
}

TEST(ReadTransformedFileText, InvalidUtf8LeavesAsRangeErrorWithTheFileClosed)
{
    qztest::ScratchFolder scratch;
    // Base64 of the bytes C3 28 (a broken two-byte sequence).
    const std::wstring path = scratch.write(L"broken", "wyg=");
    FileUtil util;
    CryptoApiCrypt warmUp;
    DWORD ignored = 0;
    // The runtime's first exception sets up what it keeps for later ones.
    EXPECT_THROW(util.ReadTransformedFileText(&warmUp, path, &ignored), std::range_error);
    const DWORD handles = qztest::HandleCount();
    for (int round = 0; round < 10; ++round) {
        Recorded r;
        CryptoApiCrypt crypt;
        DWORD error = 0;
        EXPECT_THROW(r.util.ReadTransformedFileText(&crypt, path, &error), std::range_error);
        EXPECT_EQ(r.FileCloses(), 1u);
    }
    EXPECT_EQ(qztest::HandleCount(), handles);
}
