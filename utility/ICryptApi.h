#pragma once

// The cryptography object that a caller hands to the file helper's digest and
// transformed-text reads. The library holds no implementation of its own: the
// caller supplies one and keeps it.

#include <windows.h>

#include <wincrypt.h>

namespace OrvantaUtility {

class ICryptApi
{
public:
    // The shapes of CryptAcquireContextW, CryptCreateHash, CryptHashData and
    // CryptGetHashParam; nonzero for success.
    virtual BOOL AcquireContext(HCRYPTPROV* provider, LPCWSTR container, LPCWSTR providerName, DWORD providerType,
                                DWORD flags) = 0;
    virtual BOOL CreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY key, DWORD flags, HCRYPTHASH* hash) = 0;
    virtual BOOL HashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD flags) = 0;
    virtual BOOL GetHashParam(HCRYPTHASH hash, DWORD parameter, BYTE* data, DWORD* length, DWORD flags) = 0;
    // Writes at most *outputLength bytes (the capacity on entry) and leaves the
    // number of bytes it produced there.
    virtual BOOL Transform(const BYTE* input, DWORD inputLength, BYTE* output, DWORD* outputLength, DWORD flags) = 0;
    // The shapes of CryptReleaseContext and CryptDestroyHash.
    virtual BOOL ReleaseContext(HCRYPTPROV provider, DWORD flags) = 0;
    virtual BOOL DestroyHash(HCRYPTHASH hash) = 0;

protected:
    // The caller owns the object; nothing deletes it through this interface.
    ~ICryptApi() = default;
};

} // namespace OrvantaUtility
