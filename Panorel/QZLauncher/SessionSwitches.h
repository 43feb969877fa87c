// Session switches of the host's command line and the command line the viewer gets.
#pragma once

#include "LaunchRequest.h"

#include <windows.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>


// Switch names, lower case with their colon, in slot order.
extern const std::wstring kExtSessionIdSwitch;            // slot 0 "/extsessionid:"
extern const std::wstring kClSessionIdSwitch;             // slot 1 "/clsessionid:"
extern const std::wstring kTransactionIdSwitch;           // slot 2 "/transactionid:"
extern const std::wstring kReconnectHwndSwitch;           // slot 3 "/reconnecthwnd:"
extern const std::wstring kCmMainWindowHandleSwitch;      // slot 4 "/cmmainwindowhandle:"
extern const std::wstring kIsBrowserExtensionLaunchSwitch; // slot 5 "/isbrowserextensionlaunch:"
extern const std::wstring kResourceIdSwitch;              // slot 6 "/resourceid:"
extern const std::wstring kStoreUrlSwitch;                // slot 7 "/storeurl:"
extern const std::wstring kGatewayUrlSwitch;              // slot 8 "/gatewayurl:"

constexpr std::size_t kLaunchSwitchCount = 9;

// Each slot is empty, or the lower-cased switch name followed by the value as given.
struct LaunchSwitches
{
    std::wstring extSessionId;
    std::wstring clSessionId;
    std::wstring transactionId;
    std::wstring reconnectHwnd;
    std::wstring cmMainWindowHandle;
    std::wstring isBrowserExtensionLaunch;
    std::wstring resourceId;
    std::wstring storeUrl;
    std::wstring gatewayUrl;

    std::wstring& slot(std::size_t index);
    const std::wstring& slot(std::size_t index) const;
};

// Switch name of a slot (0..8).
const std::wstring& LaunchSwitchName(std::size_t index);

// Splits at spaces outside double quotes; a quote toggles quoting and is kept
// only when dropQuotes is false. Consecutive spaces give no empty tokens.
std::vector<std::wstring> SplitCommandLine(const std::wstring& text, bool dropQuotes);

// Picks the nine known switches out of a command line; a later one of a kind wins.
LaunchSwitches ParseLaunchSwitches(const std::wstring& commandLine);

// Number after the last separator, read base 0 as unsigned 32 bits, else as signed
// 32 bits taken as unsigned; its unsigned decimal text, or nothing.
std::optional<std::wstring> NumericSwitchValue(const std::wstring& text, const std::wstring& separator);

struct ParsedNumber
{
    std::uint32_t value = 0;
    bool ok = false;
};
using UnsignedParser = unsigned long (*)(const std::wstring& text, std::size_t* index, int base);
using SignedParser = long (*)(const std::wstring& text, std::size_t* index, int base);
// The standard library's std::stoul and std::stol (32 bits on this platform).
unsigned long StandardUnsignedParser(const std::wstring& text, std::size_t* index, int base);
long StandardSignedParser(const std::wstring& text, std::size_t* index, int base);
// Run the parser with *base (decimal without one) and catch whatever it
// throws; ok when it returned, the result's low 32 bits as the value.
ParsedNumber TryParseUnsigned(UnsignedParser parser, const std::wstring& text, std::size_t* index, const int* base);
ParsedNumber TryParseSigned(SignedParser parser, const std::wstring& text, std::size_t* index, const int* base);

using GetLongPathNameCall = DWORD(WINAPI*)(LPCWSTR shortPath, LPWSTR longPath, DWORD size);
// The signed launch file's long path in double quotes; the path as given when
// the long form cannot be had.
std::wstring QuotedLongPath(const std::wstring& signedPath, GetLongPathNameCall getLongPathName = &::GetLongPathNameW);

// Argument string: `leading` (the quoted long path in file mode, empty inline),
// then " /extsessionid:" with its number, then every set switch in slot order.
std::wstring BuildViewerArguments(const std::wstring& leading, const LaunchSwitches& switches);

// The quoted viewer path, a space and the argument string.
std::wstring ComposeViewerCommandLine(const std::wstring& viewerPath, const std::wstring& arguments);

// Everything above for one request: the viewer's full command line.
std::wstring BuildViewerCommandLine(const std::wstring& viewerPath, const LaunchRequest& request);
