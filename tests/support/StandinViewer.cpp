#include "StandinViewer.h"

#include "TestSupport.h"

namespace qztest {

std::wstring CurrentViewerPath()
{
    return BinDir() + L"\\Orvanta.Panorel.App.exe";
}

std::wstring LegacyViewerPath()
{
    return BinDir() + L"\\Legacy\\PNClassic.exe";
}

std::wstring ViewerMaterialPath(const wchar_t* name)
{
    return BinDir() + L"\\signed_variants\\" + name;
}

std::vector<unsigned char> FromHex(const std::string& hex)
{
    auto nibble = [](char c) -> unsigned {
        return c >= 'a' ? static_cast<unsigned>(c - 'a' + 10) : static_cast<unsigned>(c - '0');
    };
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
    }
    return bytes;
}

std::wstring WideFromBytes(const std::vector<unsigned char>& bytes)
{
    std::wstring text(bytes.size() / 2, L'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<wchar_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return text;
}

std::vector<unsigned char> BytesOfWide(const std::wstring& text, bool withNul)
{
    std::vector<unsigned char> bytes;
    for (wchar_t c : text) {
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
        bytes.push_back(static_cast<unsigned char>(c >> 8));
    }
    if (withNul) {
        bytes.push_back(0);
        bytes.push_back(0);
    }
    return bytes;
}

ViewerRecord ParseViewerRecord(const std::string& text)
{
    ViewerRecord record;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(start, end - start);
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) {
            record.values[line.substr(0, equals)] = line.substr(equals + 1);
        }
        start = end + 1;
    }
    return record;
}

bool AwaitViewerRecord(DWORD processId, const std::wstring& recordPath, ViewerRecord& record, DWORD timeoutMs)
{
    const DWORD started = GetTickCount();
    WaitForProcessExit(processId, timeoutMs);
    std::string text;
    while (!ReadWholeFile(recordPath, text)) {
        if (GetTickCount() - started > timeoutMs) {
            return false;
        }
        Sleep(20);
    }
    record = ParseViewerRecord(text);
    return true;
}

} // namespace qztest
