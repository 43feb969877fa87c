// The device identifier: a text in the layout of a version-4 UUID derived,
// every time it is asked for, from the BIOS serial number, the first physical
// disk's serial number and the user's name. Nothing is stored.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

#include "Seam.h"

namespace OrvantaUtility {

class IEnvChecker;

// The 94 printable ASCII characters "!" to "~": the alphabet of the mapping
// step and the tail appended to the sources.
extern const std::string DeviceIdCharset;
// What createClientID answers when an exception ends the computation.
extern const std::string FallbackDeviceId;

class DeviceIdGenerator
{
public:
    DeviceIdGenerator() = delete;

    // 36 characters, lower-case hexadecimal in groups of 8-4-4-4-12, "4" at
    // the 15th and "8" at the 20th; "" when the hash fails; FallbackDeviceId
    // after an exception. Never throws.
    static std::string createClientID();

    // Each source answers "" on failure (with a debugger message).
    static std::string getUserName();         // UTF-8
    static std::string getDiskSerialNumber(); // first physical disk, untrimmed
    static std::string getBiosSerialNumber(); // SMBIOS, through the Windows Runtime

    // 94 characters of DeviceIdCharset, walked over the bytes of text up to its
    // terminator (cyclically when shorter). An empty or null text is walked as
    // its terminator alone: 94 times the first character of the alphabet.
    static std::string mapToCharset(const char* text);
    // SHA-256 of text as hexadecimal, its first 32 digits when truncate.
    static std::string hashToHexString(const std::string& text, bool truncate);
    static std::vector<char> hashMappedToBytes(const char* text, bool truncate);
    // Digits i and i + 32 of a 64-digit hash added modulo 16. Fewer than 64
    // characters: "" with a message; a non-hexadecimal digit among the first 64:
    // std::invalid_argument.
    static std::string getDeviceIdFromHashString(const std::string& hash);
    // 32 digits laid out as a UUID with the version and variant digits fixed;
    // any other length: "" with a message.
    static std::string getUuid4FromString(const std::string& text);
    // The characters with codes first to last inclusive; "" when first > last.
    static std::string makeCharacterRange(int first, int last);
};

// The three sources createClientID asks, a process-wide seam (Seam.h): the
// platform's unless a test puts a table in place to compute identifiers from
// other source values; a source may throw.
struct DeviceIdSources
{
    std::string (*userName)();
    std::string (*diskSerialNumber)();
    std::string (*biosSerialNumber)();
};

const DeviceIdSources& PlatformDeviceIdSources();
Seam::Hook<DeviceIdSources>& DeviceIdSourcesHook();

// How getUserName tells that it runs as LocalSystem (a service, which asks in
// the interactive user's name) and gets that user's token, a process-wide seam
// (Seam.h): the operation's own environment checker unless a test puts a table
// in place, since no process of a test machine need run as LocalSystem. The
// token is the operation's to close.
struct DeviceIdUserCalls
{
    bool (*runsAsLocalSystem)(IEnvChecker& checker);
    HANDLE (*userToken)(IEnvChecker& checker);
};

const DeviceIdUserCalls& PlatformDeviceIdUserCalls();
Seam::Hook<DeviceIdUserCalls>& DeviceIdUserCallsHook();

// The serial-number text of a STORAGE_DEVICE_DESCRIPTOR as the storage query
// filled it: the bytes at its serial-number offset up to the first zero byte,
// never past the descriptor, converted from the thread's ANSI code page and
// narrowed to the low byte of each UTF-16 unit. An offset of 0 or outside the
// descriptor gives "".
std::string SerialNumberFromStorageDescriptor(const BYTE* descriptor, std::size_t size);

} // namespace OrvantaUtility
