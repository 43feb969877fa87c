#include "SessionSwitches.h"

#include <cwctype>
#include <stdexcept>

static_assert(sizeof(unsigned long) == 4 && sizeof(long) == 4,
              "the switch number is read with the 32-bit std::stoul/std::stol of Windows");

const std::wstring kExtSessionIdSwitch = L"/extsessionid:";
const std::wstring kClSessionIdSwitch = L"/clsessionid:";
const std::wstring kTransactionIdSwitch = L"/transactionid:";
const std::wstring kReconnectHwndSwitch = L"/reconnecthwnd:";
const std::wstring kCmMainWindowHandleSwitch = L"/cmmainwindowhandle:";
const std::wstring kIsBrowserExtensionLaunchSwitch = L"/isbrowserextensionlaunch:";
const std::wstring kResourceIdSwitch = L"/resourceid:";
const std::wstring kStoreUrlSwitch = L"/storeurl:";
const std::wstring kGatewayUrlSwitch = L"/gatewayurl:";

namespace {

constexpr std::size_t kResourceIdSlot = 6;

// The base the session identifier is read in: 0, so that "0x" reads as
// hexadecimal and a leading 0 as octal.
constexpr int kSessionIdBase = 0;

// Kept rule: the number starts one character past the separator's position,
// whatever the separator's length; every caller passes a single character.
constexpr std::size_t kSeparatorCut = 1;

// Shared body of the two parse attempts.
template <typename Parser>
ParsedNumber TryParse(Parser parser, const std::wstring& text, std::size_t* index, const int* base)
{
    try {
        return {static_cast<std::uint32_t>(parser(text, index, base ? *base : 10)), true};
    } catch (...) {
        return {};
    }
}

using SlotMember = std::wstring LaunchSwitches::*;
constexpr std::array<SlotMember, kLaunchSwitchCount> kSlotMembers = {
    &LaunchSwitches::extSessionId,       &LaunchSwitches::clSessionId,
    &LaunchSwitches::transactionId,      &LaunchSwitches::reconnectHwnd,
    &LaunchSwitches::cmMainWindowHandle, &LaunchSwitches::isBrowserExtensionLaunch,
    &LaunchSwitches::resourceId,         &LaunchSwitches::storeUrl,
    &LaunchSwitches::gatewayUrl,
};

bool HasArgumentSeparator(const std::wstring& text)
{
    return text.find_first_of(L" \t") != std::wstring::npos;
}

// Double quotes around text that holds no quote of its own (the tokenizer drops
// them). Backslashes before the closing quote are doubled so that the viewer's
// argument parser does not read them as an escaped quote.
std::wstring Quoted(const std::wstring& text)
{
    std::size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == L'\\') {
        ++trailing;
    }
    std::wstring quoted;
    quoted.reserve(text.size() + trailing + 2);
    quoted += L'"';
    quoted += text;
    quoted.append(trailing, L'\\');
    quoted += L'"';
    return quoted;
}

} // namespace

std::wstring& LaunchSwitches::slot(std::size_t index)
{
    return this->*kSlotMembers.at(index);
}

const std::wstring& LaunchSwitches::slot(std::size_t index) const
{
    return this->*kSlotMembers.at(index);
}

const std::wstring& LaunchSwitchName(std::size_t index)
{
    static const std::array<const std::wstring*, kLaunchSwitchCount> names = {
        &kExtSessionIdSwitch,       &kClSessionIdSwitch,
        &kTransactionIdSwitch,      &kReconnectHwndSwitch,
        &kCmMainWindowHandleSwitch, &kIsBrowserExtensionLaunchSwitch,
        &kResourceIdSwitch,         &kStoreUrlSwitch,
        &kGatewayUrlSwitch,
    };
    return *names.at(index);
}

std::vector<std::wstring> SplitCommandLine(const std::wstring& text, bool dropQuotes)
{
    std::vector<std::wstring> tokens;
    std::wstring token;
    bool quoted = false;
    for (const wchar_t c : text) {
        if (c == L'"') {
            quoted = !quoted;
            if (!dropQuotes) {
                token += c;
            }
        } else if (c == L' ' && !quoted) {
            if (!token.empty()) {
                tokens.push_back(token);
                token.clear();
            }
        } else {
            token += c;
        }
    }
    if (!token.empty()) {
        tokens.push_back(token);
    }
    return tokens;
}

LaunchSwitches ParseLaunchSwitches(const std::wstring& commandLine)
{
    LaunchSwitches switches;
    for (const std::wstring& token : SplitCommandLine(commandLine, true)) {
        const std::size_t colon = token.find(L':');
        std::wstring key = colon == std::wstring::npos ? token : token.substr(0, colon + 1);
        const std::wstring value = colon == std::wstring::npos ? std::wstring() : token.substr(colon + 1);
        for (wchar_t& c : key) {
            c = static_cast<wchar_t>(std::towlower(c));
        }
        for (std::size_t i = 0; i < kLaunchSwitchCount; ++i) {
            if (key == LaunchSwitchName(i)) {
                switches.slot(i) = key + value;
                break;
            }
        }
    }
    return switches;
}

unsigned long StandardUnsignedParser(const std::wstring& text, std::size_t* index, int base)
{
    return std::stoul(text, index, base);
}

long StandardSignedParser(const std::wstring& text, std::size_t* index, int base)
{
    return std::stol(text, index, base);
}

ParsedNumber TryParseUnsigned(UnsignedParser parser, const std::wstring& text, std::size_t* index, const int* base)
{
    return TryParse(parser, text, index, base);
}

ParsedNumber TryParseSigned(SignedParser parser, const std::wstring& text, std::size_t* index, const int* base)
{
    return TryParse(parser, text, index, base);
}

std::optional<std::wstring> NumericSwitchValue(const std::wstring& text, const std::wstring& separator)
{
    if (text.empty()) {
        return std::nullopt;
    }
    std::wstring number = text;
    const std::size_t cut = separator.empty() ? std::wstring::npos : text.rfind(separator);
    if (cut != std::wstring::npos) {
        number = text.substr(cut + kSeparatorCut);
    }
    // Unsigned first: "-1" reads as 4294967295 there already. The signed read
    // is what is left for text the unsigned one refuses.
    const int base = kSessionIdBase;
    std::size_t index = 0;
    ParsedNumber parsed = TryParseUnsigned(&StandardUnsignedParser, number, &index, &base);
    if (!parsed.ok) {
        parsed = TryParseSigned(&StandardSignedParser, number, &index, &base);
    }
    if (!parsed.ok) {
        return std::nullopt;
    }
    return std::to_wstring(parsed.value);
}

std::wstring QuotedLongPath(const std::wstring& signedPath, GetLongPathNameCall getLongPathName)
{
    std::vector<wchar_t> buffer(MAX_PATH, L'\0');
    DWORD answer = getLongPathName(signedPath.c_str(), buffer.data(), MAX_PATH);
    if (answer > MAX_PATH) {
        buffer.assign(answer, L'\0');
        const DWORD size = answer;
        answer = getLongPathName(signedPath.c_str(), buffer.data(), size);
        // The path may have grown between the two calls; a buffer that was
        // still too small holds no path.
        if (answer >= size) {
            answer = 0;
        }
    } else if (answer == MAX_PATH) {
        answer = 0;
    }
    if (answer != 0) {
        return L"\"" + std::wstring(buffer.data(), answer) + L"\"";
    }
    return L"\"" + signedPath + L"\"";
}

std::wstring BuildViewerArguments(const std::wstring& leading, const LaunchSwitches& switches)
{
    std::wstring arguments = leading;
    arguments += L' ';
    arguments += kExtSessionIdSwitch;
    if (const auto number = NumericSwitchValue(switches.extSessionId, L":")) {
        arguments += *number;
    }
    for (std::size_t i = 1; i < kLaunchSwitchCount; ++i) {
        const std::wstring& value = switches.slot(i);
        if (value.empty()) {
            continue;
        }
        arguments += L' ';
        // A value with a space or tab came quoted; unquoted it would reach the
        // viewer as more than one switch.
        if (i == kResourceIdSlot || HasArgumentSeparator(value)) {
            arguments += Quoted(value);
        } else {
            arguments += value;
        }
    }
    return arguments;
}

std::wstring ComposeViewerCommandLine(const std::wstring& viewerPath, const std::wstring& arguments)
{
    return L"\"" + viewerPath + L"\" " + arguments;
}

std::wstring BuildViewerCommandLine(const std::wstring& viewerPath, const LaunchRequest& request)
{
    const std::wstring leading = request.inlineMode ? std::wstring() : QuotedLongPath(request.signedPath);
    return ComposeViewerCommandLine(viewerPath, BuildViewerArguments(leading, ParseLaunchSwitches(request.commandLine)));
}
