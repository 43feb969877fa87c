#include "ConnectionBar.h"

#include "OrvMui.h"
#include "Trace.h"

#include <cctype>
#include <cwchar>
#include <sstream>

namespace {

bool StartsWith(const std::wstring& line, const std::wstring& prefix)
{
    return line.compare(0, prefix.size(), prefix) == 0;
}

// The C runtime's tolower over the low byte, as the launch files have always been read.
std::wstring LowerLowBytes(const std::wstring& text)
{
    std::wstring lowered(text.size(), L'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        lowered[i] = static_cast<wchar_t>(std::tolower(static_cast<unsigned char>(text[i] & 0xFF)));
    }
    return lowered;
}

} // namespace

bool ReadIniSection(const std::wstring& text, const std::wstring& header, std::wstring& body)
{
    std::wistringstream lines(text);
    std::wstring line;
    bool found = false;
    while (std::getline(lines, line)) {
        if (StartsWith(line, header)) {
            found = true;
            break;
        }
    }
    if (!found) {
        return false;
    }
    body.clear();
    while (std::getline(lines, line)) {
        if (!line.empty() && line[0] == L'[') {
            break;
        }
        body += line;
        body += L'\n';
    }
    return true;
}

bool AnyLineStartsWith(const std::wstring& text, const std::wstring& prefix)
{
    std::wistringstream lines(text);
    std::wstring line;
    while (std::getline(lines, line)) {
        if (StartsWith(line, prefix)) {
            return true;
        }
    }
    return false;
}

bool IsConnectionBarOnInText(const std::wstring& launchFileText)
{
    const std::wstring text = LowerLowBytes(launchFileText);
    std::wstring servers;
    if (!ReadIniSection(text, L"[applicationservers]", servers)) {
        return false;
    }
    const std::size_t equals = servers.find(L'=');
    if (servers.empty() || equals == std::wstring::npos) {
        return false;
    }
    const std::wstring application = servers.substr(0, equals);
    std::wstring section;
    if (!ReadIniSection(text, L"[" + application + L"]", section)) {
        return false;
    }
    return AnyLineStartsWith(section, L"connectionbar=1");
}

bool IsConnectionBarOnInFile(const std::wstring& launchFilePath)
{
    TraceLaunchWide(KTF_INFO, LaunchTrace::LaunchFileToRead, launchFilePath.c_str());
    bool on = false;
    wchar_t keys[260] = {};
    ORVMUI_GetPrivateProfileStringW(L"ApplicationServers", nullptr, L"", keys, 260, launchFilePath.c_str());
    keys[259] = L'\0';
    if (keys[0] != L'\0') {
        wchar_t value[32] = {};
        ORVMUI_GetPrivateProfileStringW(keys, L"ConnectionBar", L"0", value, 32, launchFilePath.c_str());
        value[31] = L'\0';
        on = std::wcstoul(value, nullptr, 10) != 0;
    }
    TraceLaunchText(KTF_INFO, LaunchTrace::LaunchFileConnectionBar, on ? "true" : "false");
    return on;
}
