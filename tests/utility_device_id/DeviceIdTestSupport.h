// Shared by the device-identifier tests and their probe: source values put in
// place of the machine's, CNG tables that fail one call, and the shape every
// computed identifier has.
#pragma once

#include <windows.h>

#include <bcrypt.h>

#include <cwchar>
#include <string>
#include <utility>

#include "DeviceIdGenerator.h"
#include "HashUtility.h"
#include "Seam.h"

namespace devidtest {

// What the substitute sources answer; one set per process at a time.
struct SourceValues
{
    std::string userName;
    std::string diskSerial;
    std::string biosSerial;
};

inline SourceValues& CurrentValues()
{
    static SourceValues values;
    return values;
}

inline std::string FixedUserName()
{
    return CurrentValues().userName;
}
inline std::string FixedDiskSerial()
{
    return CurrentValues().diskSerial;
}
inline std::string FixedBiosSerial()
{
    return CurrentValues().biosSerial;
}

// createClientID asks these sources while the object lives.
class FixedSources
{
public:
    explicit FixedSources(SourceValues values) : override_(OrvantaUtility::DeviceIdSourcesHook(), Answer(values)) {}
    explicit FixedSources(const OrvantaUtility::DeviceIdSources& table)
        : override_(OrvantaUtility::DeviceIdSourcesHook(), table)
    {
    }
    FixedSources(const FixedSources&) = delete;
    FixedSources& operator=(const FixedSources&) = delete;

private:
    static const OrvantaUtility::DeviceIdSources& Answer(SourceValues& values)
    {
        CurrentValues() = std::move(values);
        static constexpr OrvantaUtility::DeviceIdSources table = {&FixedUserName, &FixedDiskSerial,
                                                                  &FixedBiosSerial};
        return table;
    }

    Seam::ScopedOverride<OrvantaUtility::DeviceIdSources> override_;
};

// The CNG calls of the hash, one of them failing, while the object lives.
enum class FailingHashCall
{
    OpenAlgorithmProvider,
    ObjectLength,
    HashLength,
    CreateHash,
    HashData,
    FinishHash,
};

constexpr NTSTATUS kStatusUnsuccessful = static_cast<NTSTATUS>(0xC0000001L);

inline FailingHashCall& CurrentFailure()
{
    static FailingHashCall failure = FailingHashCall::OpenAlgorithmProvider;
    return failure;
}

inline const OrvantaUtility::HashCalls& FailingHashTable()
{
    static const OrvantaUtility::HashCalls table = {
        [](BCRYPT_ALG_HANDLE* algorithm, LPCWSTR id, LPCWSTR implementation, ULONG flags) -> NTSTATUS {
            if (CurrentFailure() == FailingHashCall::OpenAlgorithmProvider) {
                return kStatusUnsuccessful;
            }
            return OrvantaUtility::PlatformHashCalls().openAlgorithmProvider(algorithm, id, implementation, flags);
        },
        [](BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output, ULONG size, ULONG* written,
           ULONG flags) -> NTSTATUS {
            if ((CurrentFailure() == FailingHashCall::ObjectLength && wcscmp(property, BCRYPT_OBJECT_LENGTH) == 0) ||
                (CurrentFailure() == FailingHashCall::HashLength && wcscmp(property, BCRYPT_HASH_LENGTH) == 0)) {
                return kStatusUnsuccessful;
            }
            return OrvantaUtility::PlatformHashCalls().getProperty(object, property, output, size, written, flags);
        },
        [](BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR object, ULONG objectSize, PUCHAR secret,
           ULONG secretSize, ULONG flags) -> NTSTATUS {
            if (CurrentFailure() == FailingHashCall::CreateHash) {
                return kStatusUnsuccessful;
            }
            return OrvantaUtility::PlatformHashCalls().createHash(algorithm, hash, object, objectSize, secret,
                                                                  secretSize, flags);
        },
        [](BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG size, ULONG flags) -> NTSTATUS {
            if (CurrentFailure() == FailingHashCall::HashData) {
                return kStatusUnsuccessful;
            }
            return OrvantaUtility::PlatformHashCalls().hashData(hash, input, size, flags);
        },
        [](BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG size, ULONG flags) -> NTSTATUS {
            if (CurrentFailure() == FailingHashCall::FinishHash) {
                return kStatusUnsuccessful;
            }
            return OrvantaUtility::PlatformHashCalls().finishHash(hash, output, size, flags);
        },
    };
    return table;
}

class FailingHash
{
public:
    explicit FailingHash(FailingHashCall call) : override_(OrvantaUtility::HashCallsHook(), Failing(call)) {}
    FailingHash(const FailingHash&) = delete;
    FailingHash& operator=(const FailingHash&) = delete;

private:
    static const OrvantaUtility::HashCalls& Failing(FailingHashCall call)
    {
        CurrentFailure() = call;
        return FailingHashTable();
    }

    Seam::ScopedOverride<OrvantaUtility::HashCalls> override_;
};

// 8-4-4-4-12 lower-case hexadecimal digits, "4" at the 15th and "8" at the
// 20th character.
inline bool IsWellFormedId(const std::string& id)
{
    if (id.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return id[14] == '4' && id[19] == '8';
}

} // namespace devidtest
