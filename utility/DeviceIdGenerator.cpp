#include "DeviceIdGenerator.h"

#include <inspectable.h>
#include <roapi.h>
#include <winioctl.h>
#include <winstring.h>

#include <cstring>
#include <exception>
#include <iterator>
#include <stdexcept>

#include "DebugPrint.h"
#include "EnvChecker.h"
#include "HashUtility.h"
#include "Scoped.h"
#include "StringConversions.h"

namespace OrvantaUtility {

// The statics interface of the SMBIOS runtime class: its serial-number getter
// comes right after the six methods every runtime interface inherits. Not in
// an unnamed namespace: the compiler would see that nothing here implements
// it and drop the call.
struct ISmbiosInformationStatics : public IInspectable
{
    virtual HRESULT STDMETHODCALLTYPE get_SerialNumber(HSTRING* value) = 0;
};

const std::string DeviceIdCharset = DeviceIdGenerator::makeCharacterRange(33, 126);
const std::string FallbackDeviceId = "A0B0AF95-B63E-4250-9687-C65BCB0C88B6";

namespace {

constexpr std::size_t kHashDigits = 64;
constexpr std::size_t kFoldedDigits = 32;
// UNLEN + 1.
constexpr DWORD kUserNameChars = 257;

const wchar_t kFirstPhysicalDrive[] = L"\\\\.\\PhysicalDrive0";

const wchar_t kSmbiosClass[] = L"Windows.System.Profile.SystemManufacturers.SmbiosInformation";

constexpr IID kSmbiosInformationStaticsIid = {
    0x080cca7c, 0x637c, 0x48c4, {0xb7, 0x28, 0xf9, 0x27, 0x38, 0x12, 0xdb, 0x8e}};

constexpr DeviceIdSources kPlatformSources = {
    &DeviceIdGenerator::getUserName,
    &DeviceIdGenerator::getDiskSerialNumber,
    &DeviceIdGenerator::getBiosSerialNumber,
};
Seam::Hook<DeviceIdSources> gSourcesHook(kPlatformSources);

bool RunsAsLocalSystem(IEnvChecker& checker)
{
    return checker.IsRunningAsLocalSystem();
}

HANDLE InteractiveUserToken(IEnvChecker& checker)
{
    return checker.GetExplorerToken();
}

constexpr DeviceIdUserCalls kPlatformUserCalls = {&RunsAsLocalSystem, &InteractiveUserToken};
Seam::Hook<DeviceIdUserCalls> gUserCallsHook(kPlatformUserCalls);

// Keeps the low byte of each UTF-16 unit: the 8-bit form the identifier has
// always been computed from (not a code-page conversion).
std::string LowBytes(const wchar_t* text, std::size_t length)
{
    std::string narrow;
    narrow.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        narrow.push_back(static_cast<char>(static_cast<unsigned>(text[i]) & 0xFFu));
    }
    return narrow;
}

bool QueryStorageProperty(HANDLE drive, void* output, DWORD outputSize)
{
    STORAGE_PROPERTY_QUERY query{};
    query.PropertyId = StorageDeviceProperty;
    query.QueryType = PropertyStandardQuery;
    DWORD returned = 0;
    return DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, output, outputSize, &returned,
                           nullptr) != FALSE;
}

int HexDigitValue(char digit)
{
    // One character parsed in base 16: anything but a hexadecimal digit is
    // refused, as a longer parse of the same character would refuse it.
    return std::stoi(std::string(1, digit), nullptr, 16);
}

} // namespace

const DeviceIdSources& PlatformDeviceIdSources()
{
    return kPlatformSources;
}

Seam::Hook<DeviceIdSources>& DeviceIdSourcesHook()
{
    return gSourcesHook;
}

const DeviceIdUserCalls& PlatformDeviceIdUserCalls()
{
    return kPlatformUserCalls;
}

Seam::Hook<DeviceIdUserCalls>& DeviceIdUserCallsHook()
{
    return gUserCallsHook;
}

std::string DeviceIdGenerator::createClientID()
{
    try {
        const DeviceIdSources& sources = DeviceIdSourcesHook().current();
        const std::string userName = sources.userName();
        const std::string diskSerial = sources.diskSerialNumber();
        const std::string biosSerial = sources.biosSerialNumber();

        // Not the order of the questions: the BIOS serial leads.
        const std::string input = biosSerial + diskSerial + userName + DeviceIdCharset;
        const std::string mapped = mapToCharset(input.c_str());
        const std::string hash = hashToHexString(mapped, false);
        return getUuid4FromString(getDeviceIdFromHashString(hash));
    } catch (const std::exception& e) {
        DebugPrintA(__FUNCTION__, __LINE__, "Failed to createClientID: %s\n", e.what());
    } catch (...) {
        DebugPrintW(__FUNCTION__, __LINE__, L"Failed to createClientID\n");
    }
    return FallbackDeviceId;
}

std::string DeviceIdGenerator::getUserName()
{
    try {
        wchar_t name[kUserNameChars] = {};
        DWORD size = kUserNameChars;
        BOOL answered = FALSE;
        DWORD error = 0;

        const DeviceIdUserCalls& calls = DeviceIdUserCallsHook().current();
        EnvChecker checker;
        if (calls.runsAsLocalSystem(checker)) {
            // A service asks in the name of the interactive user.
            const Scoped::Token token(calls.userToken(checker));
            // Ended before the token is closed, whatever the answer.
            const Scoped::Impersonation impersonating(token.get());
            if (!impersonating) {
                error = GetLastError();
                DebugPrintW(__FUNCTION__, __LINE__, L"Impersonation failed: %lu\n", error);
                return "";
            }
            answered = GetUserNameW(name, &size);
            error = GetLastError();
        } else {
            answered = GetUserNameW(name, &size);
            error = GetLastError();
        }

        if (!answered) {
            DebugPrintW(__FUNCTION__, __LINE__, L"Failed to get user name: %lu\n", error);
            return "";
        }
        name[kUserNameChars - 1] = L'\0';
        return WideToUtf8(name);
    } catch (const std::exception& e) {
        DebugPrintA(__FUNCTION__, __LINE__, "Failed to get user name: %s\n", e.what());
    } catch (...) {
        DebugPrintW(__FUNCTION__, __LINE__, L"Failed to get user name\n");
    }
    return "";
}

std::string DeviceIdGenerator::getDiskSerialNumber()
{
    // No access rights: the storage query needs none, so this works unelevated.
    const Scoped::Handle drive(CreateFileW(kFirstPhysicalDrive, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
    if (!drive) {
        DebugPrintW(__FUNCTION__, __LINE__, L"Failed to get file handle to physical drive\n");
        return "";
    }

    STORAGE_DESCRIPTOR_HEADER header{};
    if (!QueryStorageProperty(drive.get(), &header, sizeof header)) {
        DebugPrintW(__FUNCTION__, __LINE__, L"Failed to get output buffer size\n");
        return "";
    }

    std::vector<BYTE> descriptor(header.Size);
    if (!QueryStorageProperty(drive.get(), descriptor.data(), header.Size)) {
        DebugPrintW(__FUNCTION__, __LINE__, L"Failed to get storage device descriptor\n");
        return "";
    }
    return SerialNumberFromStorageDescriptor(descriptor.data(), descriptor.size());
}

std::string SerialNumberFromStorageDescriptor(const BYTE* descriptor, std::size_t size)
{
    constexpr std::size_t kOffsetField = offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset);
    static_assert(kOffsetField == 24, "serial-number offset at byte 24");
    if (descriptor == nullptr || size < kOffsetField + sizeof(DWORD)) {
        return "";
    }
    DWORD offset = 0;
    std::memcpy(&offset, descriptor + kOffsetField, sizeof offset);
    if (offset == 0 || offset >= size) {
        return "";
    }

    const char* const first = reinterpret_cast<const char*>(descriptor + offset);
    const std::size_t available = size - offset;
    const void* const terminator = std::memchr(first, '\0', available);
    const std::size_t length =
        terminator != nullptr ? static_cast<std::size_t>(static_cast<const char*>(terminator) - first) : available;
    if (length == 0) {
        return "";
    }

    const int bytes = static_cast<int>(length); // below the descriptor's 32-bit size
    const int units = MultiByteToWideChar(CP_THREAD_ACP, 0, first, bytes, nullptr, 0);
    if (units <= 0) {
        return "";
    }
    std::wstring wide(static_cast<std::size_t>(units), L'\0');
    const int written = MultiByteToWideChar(CP_THREAD_ACP, 0, first, bytes, &wide[0], units);
    if (written <= 0) {
        return "";
    }
    return LowBytes(wide.data(), static_cast<std::size_t>(written));
}

std::string DeviceIdGenerator::getBiosSerialNumber()
{
    DebugPrintW(__FUNCTION__, __LINE__, L"Calling scan function for Serial Number\n");

    std::string serial;
    {
        // A thread already in another apartment keeps it, and is not
        // uninitialised afterwards.
        const Scoped::ComInit com(COINIT_APARTMENTTHREADED);
        if (com.succeeded() || com.result() == RPC_E_CHANGED_MODE) {
            HSTRING_HEADER header{};
            HSTRING className = nullptr;
            if (SUCCEEDED(WindowsCreateStringReference(kSmbiosClass, static_cast<UINT32>(std::size(kSmbiosClass) - 1),
                                                       &header, &className))) {
                // Released in reverse: the string, the factory, then COM.
                Scoped::ComPtr<ISmbiosInformationStatics> statics;
                if (SUCCEEDED(RoGetActivationFactory(className, kSmbiosInformationStaticsIid,
                                                     reinterpret_cast<void**>(statics.put())))) {
                    Scoped::HString value;
                    if (SUCCEEDED(statics.get()->get_SerialNumber(value.put()))) {
                        UINT32 length = 0;
                        const wchar_t* const raw = WindowsGetStringRawBuffer(value.get(), &length);
                        std::size_t used = 0;
                        while (raw != nullptr && used < length && raw[used] != L'\0') {
                            ++used;
                        }
                        serial = LowBytes(raw, used);
                    } else {
                        value.release();
                    }
                } else {
                    statics.release();
                }
            }
        }
    }

    if (serial.empty()) {
        DebugPrintW(__FUNCTION__, __LINE__, L"Failed to get Serial Number\n");
    }
    return serial;
}

std::string DeviceIdGenerator::mapToCharset(const char* text)
{
    const std::string& alphabet = DeviceIdCharset;
    const std::size_t n = alphabet.size();
    if (n == 0) {
        return "";
    }
    const char* const source = text != nullptr ? text : "";
    const std::size_t length = std::strlen(source);

    std::string mapped;
    mapped.reserve(n);
    std::size_t previous = 0;
    std::size_t position = 0;
    for (std::size_t step = 0; step < n; ++step) {
        const std::size_t byte = static_cast<unsigned char>(source[position]);
        const std::size_t index = (byte + previous) % n;
        mapped.push_back(alphabet[index]);
        previous = index;
        // An empty text has nothing to walk: the terminator is read each time.
        position = length == 0 ? 0 : (position + 1) % length;
    }
    return mapped;
}

std::string DeviceIdGenerator::hashToHexString(const std::string& text, bool truncate)
{
    std::string hash = HashUtility::calculateSha256HashString(text);
    if (truncate && hash.size() > kFoldedDigits) {
        hash.resize(kFoldedDigits);
    }
    return hash;
}

std::vector<char> DeviceIdGenerator::hashMappedToBytes(const char* text, bool truncate)
{
    const std::string hash = hashToHexString(mapToCharset(text), truncate);
    return std::vector<char>(hash.begin(), hash.end());
}

std::string DeviceIdGenerator::getDeviceIdFromHashString(const std::string& hash)
{
    if (hash.size() < kHashDigits) {
        DebugPrintA(__FUNCTION__, __LINE__, "Hash string is too short: %s\n", hash.c_str());
        return "";
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string folded;
    folded.reserve(kFoldedDigits);
    for (std::size_t i = 0; i < kFoldedDigits; ++i) {
        const int sum = HexDigitValue(hash[i]) + HexDigitValue(hash[i + kFoldedDigits]);
        folded.push_back(kDigits[sum % 16]);
    }
    return folded;
}

std::string DeviceIdGenerator::getUuid4FromString(const std::string& text)
{
    if (text.size() != kFoldedDigits) {
        DebugPrintW(__FUNCTION__, __LINE__, L"Input string does not have correct format\n");
        return "";
    }
    return text.substr(0, 8) + "-" + text.substr(8, 4) + "-4" + text.substr(13, 3) + "-8" + text.substr(17, 3) + "-" +
           text.substr(20, 12);
}

std::string DeviceIdGenerator::makeCharacterRange(int first, int last)
{
    std::string range;
    // Wide enough that last == INT_MAX still ends the loop.
    for (long long code = first; code <= last; ++code) {
        range.push_back(static_cast<char>(code));
    }
    return range;
}

} // namespace OrvantaUtility
