// SHA-256 of a byte string as hexadecimal text, through Windows CNG.
#pragma once

#include <windows.h>

#include <bcrypt.h>

#include <string>

namespace OrvantaUtility {

class HashUtility
{
public:
    HashUtility() = delete;

    // 64 lower-case hexadecimal digits; "" on any failure, with the failing
    // call named on the debugger output.
    static std::string calculateSha256HashString(const std::string& data);
};

// CNG calls of the hash. Tests put their own table in place to make any one of
// them fail; the releases (BCryptDestroyHash, BCryptCloseAlgorithmProvider)
// stay real.
struct HashCalls
{
    decltype(&::BCryptOpenAlgorithmProvider) openAlgorithmProvider;
    decltype(&::BCryptGetProperty) getProperty;
    decltype(&::BCryptCreateHash) createHash;
    decltype(&::BCryptHashData) hashData;
    decltype(&::BCryptFinishHash) finishHash;
};

const HashCalls& PlatformHashCalls();
// Puts a table in place (null: the platform's) and answers the one it
// replaced. The table must outlive its use.
const HashCalls* SetHashCalls(const HashCalls* calls);

} // namespace OrvantaUtility
