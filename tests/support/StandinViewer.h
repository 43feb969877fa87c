// The stand-in viewers beside the test programs, and what one of them recorded
// of its start (the file named by QZ_VIEWER_RECORD).
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace qztest {

std::wstring CurrentViewerPath();
std::wstring LegacyViewerPath();
// Signed, tampered and unsigned copies of the viewer for the publisher check,
// made by the test certificate authority: bin/signed_variants/<name>.
std::wstring ViewerMaterialPath(const wchar_t* name);

// Lower-case hex as the viewer writes it, to bytes.
std::vector<unsigned char> FromHex(const std::string& hex);
// Little-endian UTF-16 bytes and back.
std::wstring WideFromBytes(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> BytesOfWide(const std::wstring& text, bool withNul);

// What the stand-in viewer wrote: key=value lines.
struct ViewerRecord
{
    std::map<std::string, std::string> values;

    bool has(const std::string& key) const { return values.count(key) != 0; }
    std::string get(const std::string& key) const
    {
        const auto it = values.find(key);
        return it == values.end() ? std::string() : it->second;
    }
    std::wstring commandLine() const { return WideFromBytes(FromHex(get("cmdline"))); }
    std::vector<unsigned char> standardInput() const { return FromHex(get("stdin")); }
    std::vector<unsigned char> mapping() const { return FromHex(get("mapping")); }
};

ViewerRecord ParseViewerRecord(const std::string& text);

// Waits for a viewer started with the given process id to finish and reads its
// record; false when none appeared in time.
bool AwaitViewerRecord(DWORD processId, const std::wstring& recordPath, ViewerRecord& record,
                       DWORD timeoutMs = 20000);

} // namespace qztest
