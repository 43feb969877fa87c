#include "HashUtility.h"

#include <climits>
#include <cstddef>
#include <vector>

#include "DebugPrint.h"
#include "Scoped.h"

namespace OrvantaUtility {

namespace {

bool ReadDwordProperty(const HashCalls& calls, BCRYPT_ALG_HANDLE algorithm, const wchar_t* name, DWORD& value)
{
    ULONG written = 0;
    return BCRYPT_SUCCESS(
        calls.getProperty(algorithm, name, reinterpret_cast<PUCHAR>(&value), sizeof value, &written, 0));
}

} // namespace

const HashCalls& PlatformHashCalls()
{
    static const HashCalls calls = {
        &::BCryptOpenAlgorithmProvider, &::BCryptGetProperty, &::BCryptCreateHash,
        &::BCryptHashData,              &::BCryptFinishHash,
    };
    return calls;
}

// Function-local, like the table: the platform's calls are imported, so
// neither is a constant, and the first hash may come before ordinary static
// objects are made.
Seam::Hook<HashCalls>& HashCallsHook()
{
    static Seam::Hook<HashCalls> hook(PlatformHashCalls());
    return hook;
}

std::string HashUtility::calculateSha256HashString(const std::string& data)
{
    const HashCalls& calls = HashCallsHook().current();

    Scoped::BCryptAlgorithm algorithm;
    if (!BCRYPT_SUCCESS(calls.openAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
        algorithm.release();
        DebugPrintW(__FUNCTION__, __LINE__, L"BCryptOpenAlgorithmProvider failed\n");
        return "";
    }

    DWORD objectLength = 0;
    if (!ReadDwordProperty(calls, algorithm.get(), BCRYPT_OBJECT_LENGTH, objectLength)) {
        DebugPrintW(__FUNCTION__, __LINE__, L"BCryptGetProperty BCRYPT_OBJECT_LENGTH failed\n");
        return "";
    }
    DWORD digestLength = 0;
    if (!ReadDwordProperty(calls, algorithm.get(), BCRYPT_HASH_LENGTH, digestLength)) {
        DebugPrintW(__FUNCTION__, __LINE__, L"BCryptGetProperty BCRYPT_HASH_LENGTH failed\n");
        return "";
    }

    // The hash object's memory must outlive the hash handle, so it is
    // declared first.
    std::vector<UCHAR> object(objectLength);
    std::vector<UCHAR> digest(digestLength);
    Scoped::BCryptHash hash;
    if (!BCRYPT_SUCCESS(calls.createHash(algorithm.get(), hash.put(), object.data(), objectLength, nullptr, 0, 0))) {
        hash.release();
        DebugPrintW(__FUNCTION__, __LINE__, L"BCryptCreateHash failed\n");
        return "";
    }

    // The call counts in 32 bits: longer data goes in pieces rather than being
    // cut to its length modulo 2^32. Empty data is still one call.
    auto* bytes = reinterpret_cast<PUCHAR>(const_cast<char*>(data.data()));
    std::size_t remaining = data.size();
    do {
        const ULONG piece = remaining > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(remaining);
        if (!BCRYPT_SUCCESS(calls.hashData(hash.get(), bytes, piece, 0))) {
            DebugPrintW(__FUNCTION__, __LINE__, L"BCryptHashData failed\n");
            return "";
        }
        bytes += piece;
        remaining -= piece;
    } while (remaining > 0);

    if (!BCRYPT_SUCCESS(calls.finishHash(hash.get(), digest.data(), digestLength, 0))) {
        DebugPrintW(__FUNCTION__, __LINE__, L"BCryptFinishHash failed\n");
        return "";
    }
    hash.reset();
    algorithm.reset();

    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const UCHAR byte : digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

} // namespace OrvantaUtility
