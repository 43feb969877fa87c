// Helpers of the launch-road tests: where the test material is, and what the
// stand-in viewer recorded.
#pragma once

#include <windows.h>
#include <sddl.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace road {

inline std::wstring ExeDir()
{
    wchar_t self[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    return path.substr(0, path.rfind(L'\\'));
}

inline std::wstring CurrentViewerPath()
{
    return ExeDir() + L"\\Orvanta.Panorel.App.exe";
}

inline std::wstring LegacyViewerPath()
{
    return ExeDir() + L"\\Legacy\\PNClassic.exe";
}

inline std::wstring MaterialPath(const wchar_t* name)
{
    return ExeDir() + L"\\launch_road\\" + name;
}

// A fresh folder under the temporary folder, removed with what is in it.
class TempFolder
{
public:
    TempFolder()
    {
        wchar_t base[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, base);
        path_ = std::wstring(base) + L"qzroad-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(counter()++);
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~TempFolder() { RemoveTree(path_); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& path() const { return path_; }
    std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }

    static void RemoveTree(const std::wstring& folder)
    {
        WIN32_FIND_DATAW found{};
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name == L"." || name == L"..") {
                    continue;
                }
                const std::wstring child = folder + L"\\" + name;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveTree(child);
                } else {
                    DeleteFileW(child.c_str());
                }
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(folder.c_str());
    }

private:
    static int& counter()
    {
        static int value = 0;
        return value;
    }
    std::wstring path_;
};

inline bool WriteTextFile(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

inline bool ReadWholeFile(const std::wstring& path, std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    bytes.clear();
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        bytes.append(chunk, got);
    }
    CloseHandle(file);
    return true;
}

inline std::vector<unsigned char> FromHex(const std::string& hex)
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

inline std::wstring WideFromBytes(const std::vector<unsigned char>& bytes)
{
    std::wstring text(bytes.size() / 2, L'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<wchar_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return text;
}

inline std::vector<unsigned char> BytesOfWide(const std::wstring& text, bool withNul)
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

inline ViewerRecord ParseRecord(const std::string& text)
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

// Waits for a viewer started with the given process id to finish and reads its
// record; false when none appeared in time.
inline bool AwaitViewerRecord(DWORD processId, const std::wstring& recordPath, ViewerRecord& record,
                              DWORD timeoutMs = 20000)
{
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, processId);
    const DWORD started = GetTickCount();
    if (process) {
        WaitForSingleObject(process, timeoutMs);
        CloseHandle(process);
    }
    std::string text;
    while (!ReadWholeFile(recordPath, text)) {
        if (GetTickCount() - started > timeoutMs) {
            return false;
        }
        Sleep(20);
    }
    record = ParseRecord(text);
    return true;
}

inline std::wstring CurrentUserSid()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return {};
    }
    std::vector<std::uint64_t> buffer(128);
    DWORD size = 0;
    std::wstring sid;
    if (GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size() * 8), &size)) {
        LPWSTR text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
            sid = text;
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return sid;
}

// Open handles of this process. Wine answers GetProcessHandleCount with 0, so
// the handle table is probed instead when it does (Wine gives out the lowest
// free slot, so the first few thousand values hold every handle).
inline DWORD HandleCount()
{
    DWORD count = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) {
        return count;
    }
    count = 0;
    for (std::uintptr_t value = 4; value < 0x4000; value += 4) {
        DWORD flags = 0;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
        }
    }
    return count;
}

} // namespace road
