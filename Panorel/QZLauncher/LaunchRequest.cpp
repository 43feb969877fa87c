#include "LaunchRequest.h"

#include <windows.h>

#include <cwctype>

namespace {

constexpr wchar_t kSignedSwitch[] = L"/signedkuafile:";
constexpr wchar_t kSignedSwitchQuoted[] = L"/signedkuafile:\"";
constexpr wchar_t kInlineSwitchQuoted[] = L"/KUAContents:\"";
constexpr wchar_t kKuaExtension[] = L".kua";
constexpr wchar_t kTmpExtension[] = L".tmp";
constexpr wchar_t kKuaExtensionQuoted[] = L".kua\"";
constexpr wchar_t kTmpExtensionQuoted[] = L".tmp\"";

bool PathExists(const std::wstring& path)
{
    return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// ".kua" first, then ".tmp", searched from `from`.
std::size_t FindExtension(const std::wstring& text, const wchar_t* kua, const wchar_t* tmp, std::size_t from = 0)
{
    const std::size_t at = text.find(kua, from);
    return at != std::wstring::npos ? at : text.find(tmp, from);
}

// Switch followed by a path up to and including its extension. `cut` is the
// number of characters the count drops: the switch length less the extension's.
std::wstring CandidateAfterSwitch(const std::wstring& text, const wchar_t* switchText, std::size_t switchLength,
                                  const wchar_t* kua, const wchar_t* tmp, std::size_t cut)
{
    const std::size_t p = text.find(switchText);
    if (p == std::wstring::npos) {
        return {};
    }
    const std::size_t e = FindExtension(text, kua, tmp, p);
    if (e == std::wstring::npos) {
        return {};
    }
    const std::size_t start = p + switchLength;
    if (start > text.size()) {
        return {};
    }
    return text.substr(start, e - p - cut);
}

std::wstring CandidateFromBareExtension(const std::wstring& text)
{
    const std::size_t e = FindExtension(text, kKuaExtension, kTmpExtension);
    if (e == std::wstring::npos) {
        return {};
    }
    const std::size_t n = e + 4;
    const std::wstring s = text.substr(0, n);
    if (n < text.size() && text[n] == L'"') {
        const std::size_t q = s.rfind(L'"');
        if (q == std::wstring::npos) {
            return {};
        }
        return s.substr(q + 1);
    }
    const std::size_t q = s.rfind(L'"');
    const std::size_t b = s.rfind(L' ');
    if (q == std::wstring::npos && b == std::wstring::npos) {
        return s;
    }
    if (b != std::wstring::npos && (q == std::wstring::npos || b > q)) {
        return s.substr(b + 1);
    }
    return {};
}

} // namespace

std::wstring ExtractSignedLaunchFilePath(const std::wstring& commandLine)
{
    std::wstring t(commandLine);
    for (wchar_t& c : t) {
        c = static_cast<wchar_t>(std::towlower(c));
    }

    // "/signedkuafile:\"" is 16 characters; the count keeps the 4-character extension.
    std::wstring candidate =
        CandidateAfterSwitch(t, kSignedSwitchQuoted, 16, kKuaExtensionQuoted, kTmpExtensionQuoted, 12);
    if (PathExists(candidate)) {
        return candidate;
    }
    candidate = CandidateAfterSwitch(t, kSignedSwitch, 15, kKuaExtension, kTmpExtension, 11);
    if (PathExists(candidate)) {
        return candidate;
    }
    candidate = CandidateFromBareExtension(t);
    return PathExists(candidate) ? candidate : std::wstring();
}

std::wstring ExtractInlineLaunchFile(const std::wstring& commandLine)
{
    const std::size_t p = commandLine.find(kInlineSwitchQuoted);
    if (p == std::wstring::npos) {
        return {};
    }
    const std::wstring r = commandLine.substr(p + 14);
    const std::size_t q = r.find(L'"');
    if (q == std::wstring::npos) {
        return {};
    }
    // Unsigned on purpose: a quote at 0 or 1 wraps the count and keeps all of r.
    return r.substr(0, q - 2);
}
