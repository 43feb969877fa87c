#pragma once

// Questions about the device, answered as wide text into the caller's buffer:
// the device identifier, the machine's maker, product and hardware id, the
// operating system's version text and name, the user's country and language;
// and the client identifier of the client-information file.

#include <windows.h>

#include <memory>
#include <string>

#include "ClientInfoHandler.h"
#include "IFileUtil.h"
#include "OrvDeviceConfiguration.h"
#include "RegUtil.h"

namespace OrvantaUtility {

// Made for a few questions and dropped; caches nothing, so every question
// reads the registry or the system again. One thread at a time.
//
// Every operation that takes a destination and its size in characters writes
// nothing when the destination is null or the size is 0 or less, and never
// writes past the size: a text that does not fit with its terminator leaves
// the empty string.
class DeviceUtilityFunctions
{
public:
    // A RegUtil, a FileUtil and an OrvDeviceConfiguration of its own.
    DeviceUtilityFunctions();
    // Uses regUtil's registry call wrapper (a copy of the helper) and fileUtil
    // (empty: a FileUtil of its own), and takes ownership of configuration.
    // regUtil or configuration null: std::invalid_argument "cannot form
    // DeviceUtilityFunctions object", and configuration stays the caller's.
    DeviceUtilityFunctions(const RegUtil* regUtil, std::shared_ptr<IFileUtil> fileUtil,
                           IOrvDeviceConfiguration* configuration);
    ~DeviceUtilityFunctions();
    DeviceUtilityFunctions(const DeviceUtilityFunctions&) = delete;
    DeviceUtilityFunctions& operator=(const DeviceUtilityFunctions&) = delete;

    // DeviceIdGenerator::createClientID: 36 characters, or "" when the hash fails.
    void GetDeviceId(wchar_t* destination, int size);
    // "SystemProductName" / "SystemManufacturer" of the SystemInformation key,
    // else of the BIOS key; "NotSet" when neither can be read.
    void GetSystemProductName(wchar_t* destination, int size);
    void GetSystemManufacturer(wchar_t* destination, int size);
    // "ComputerHardwareId" without its first and last character (the braces);
    // "NotSet" when it cannot be read, "" when it is shorter than two.
    void GetComputerHardwareId(wchar_t* destination, int size);
    // "(product).(release).(build).(revision)".
    void GetOSVersion(wchar_t* destination, int size);
    // The marketing name ("Windows 11", "Windows Server 2022", ...), with
    // " Service Pack <n>" when there is one; "" for versions it does not know.
    void GetOSName(wchar_t* destination, int size);
    // The two-letter country code; nothing written when the system cannot
    // tell (a debugger message says why).
    void GetUserCountryCode(wchar_t* destination, int size);
    // The user interface language as a locale name; nothing written when the
    // system cannot tell.
    void GetUserLanguage(wchar_t* destination, int size);

    std::wstring GetClientIdFromFile();
    bool CreateClientIdIfNeeded(bool useProgramFiles);
    // The workstation's major and minor version; false (outputs untouched)
    // when the workstation query fails.
    bool GetOSMajorMinorVersion(DWORD* major, DWORD* minor);
    // Splits a copy of text at , : " { and } and drops the pieces. False for
    // an empty text or a failed split.
    bool SplitOnJsonPunctuation(std::string text);

    // Values under HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion"; the
    // texts are "NotSet" and the revision "0" when they cannot be read.
    void ReadCurrentVersionValue(std::wstring& out);
    void ReadProductNameValue(std::wstring& out);
    void ReadReleaseIdValue(std::wstring& out);
    void ReadUbrValue(std::wstring& out);

private:
    // valueName of the SystemInformation key, else of the BIOS key.
    void CopySystemInformation(const wchar_t* valueName, wchar_t* destination, int size);

    RegUtil regUtil;
    std::unique_ptr<IOrvDeviceConfiguration> deviceConfiguration;
    ClientInfoHandler clientInfoHandler;
};

} // namespace OrvantaUtility
