#include "LaunchRequest.h"

#include <windows.h>

#include <cwctype>

namespace {

// Switches and extensions; every length below is taken from these.
constexpr wchar_t kSignedSwitch[] = L"/signedkuafile:";
constexpr wchar_t kSignedSwitchQuoted[] = L"/signedkuafile:\"";
constexpr wchar_t kInlineSwitchQuoted[] = L"/KUAContents:\"";
constexpr wchar_t kKuaExtension[] = L".kua";
constexpr wchar_t kTmpExtension[] = L".tmp";
constexpr wchar_t kKuaExtensionQuoted[] = L".kua\"";
constexpr wchar_t kTmpExtensionQuoted[] = L".tmp\"";

// Characters of a literal, without its terminator.
template <std::size_t N>
constexpr std::size_t Length(const wchar_t (&)[N])
{
    return N - 1;
}

// Both extensions are as long, so a position found for either ends as far on.
constexpr std::size_t kExtensionLength = Length(kKuaExtension);
static_assert(Length(kTmpExtension) == kExtensionLength, "extensions of one length");

// Kept rule: inline text loses the two characters before its closing quote,
// meant for the CRLF that ends a launch file. The count is unsigned, so a
// closing quote at 0 or 1 wraps it and the whole rest is kept, quote and all.
constexpr std::size_t kCharactersCutBeforeClosingQuote = 2;

bool PathExists(const std::wstring& path)
{
    return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// ".kua" first, then ".tmp", searched from `from`.
template <std::size_t N>
std::size_t FindExtension(const std::wstring& text, const wchar_t (&kua)[N], const wchar_t (&tmp)[N],
                          std::size_t from = 0)
{
    const std::size_t at = text.find(kua, from);
    return at != std::wstring::npos ? at : text.find(tmp, from);
}

// The text after a switch, up to and including the first extension after the
// switch; a quote that follows the extension in the search text is not part
// of the path. The extension never starts inside the switch (it holds no
// "."), so the path's end is never before its start.
template <std::size_t S, std::size_t E>
std::wstring CandidateAfterSwitch(const std::wstring& text, const wchar_t (&switchText)[S],
                                  const wchar_t (&kua)[E], const wchar_t (&tmp)[E])
{
    const std::size_t p = text.find(switchText);
    if (p == std::wstring::npos) {
        return {};
    }
    const std::size_t e = FindExtension(text, kua, tmp, p);
    if (e == std::wstring::npos) {
        return {};
    }
    const std::size_t start = p + Length(switchText);
    return text.substr(start, e + kExtensionLength - start);
}

std::wstring CandidateFromBareExtension(const std::wstring& text)
{
    const std::size_t e = FindExtension(text, kKuaExtension, kTmpExtension);
    if (e == std::wstring::npos) {
        return {};
    }
    const std::size_t n = e + kExtensionLength;
    const std::wstring s = text.substr(0, n);
    // A quote right after the extension closes a quoted path: it starts after
    // the last quote before it.
    if (n < text.size() && text[n] == L'"') {
        const std::size_t q = s.rfind(L'"');
        if (q == std::wstring::npos) {
            return {};
        }
        return s.substr(q + 1);
    }
    // Otherwise the path is the last word, unless a quote opened after the
    // last space and was never closed.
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

    // The quoted switch first, then the bare one (which finds a quoted switch
    // again, its candidate then starting with the quote), then a bare path.
    std::wstring candidate = CandidateAfterSwitch(t, kSignedSwitchQuoted, kKuaExtensionQuoted, kTmpExtensionQuoted);
    if (PathExists(candidate)) {
        return candidate;
    }
    candidate = CandidateAfterSwitch(t, kSignedSwitch, kKuaExtension, kTmpExtension);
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
    const std::wstring r = commandLine.substr(p + Length(kInlineSwitchQuoted));
    const std::size_t q = r.find(L'"');
    if (q == std::wstring::npos) {
        return {};
    }
    return r.substr(0, q - kCharactersCutBeforeClosingQuote);
}
