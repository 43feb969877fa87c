// SHA-256 of a byte string as hexadecimal text, through Windows CNG.
#pragma once

#include <windows.h>

#include <bcrypt.h>

#include <string>

#include "Seam.h"

namespace OrvantaUtility {

class HashUtility
{
public:
    HashUtility() = delete;

    // 64 lower-case hexadecimal digits; "" on any failure, with the failing
    // call named on the debugger output.
    static std::string calculateSha256HashString(const std::string& data);
};

// CNG calls of the hash, a process-wide seam (Seam.h): the platform's unless a
// test puts a table in place that makes one of them fail. The releases
// (BCryptDestroyHash, BCryptCloseAlgorithmProvider) stay real.
struct HashCalls
{
    decltype(&::BCryptOpenAlgorithmProvider) openAlgorithmProvider;
    decltype(&::BCryptGetProperty) getProperty;
    decltype(&::BCryptCreateHash) createHash;
    decltype(&::BCryptHashData) hashData;
    decltype(&::BCryptFinishHash) finishHash;
};

const HashCalls& PlatformHashCalls();
Seam::Hook<HashCalls>& HashCallsHook();

} // namespace OrvantaUtility
