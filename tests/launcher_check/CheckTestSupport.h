// Shared helpers of the check-path tests: a trace recorder behind the real
// control callback, a scratch folder, a guard for the per-user viewer switch
// and a swap of one import slot of this program.
#pragma once

#include "Trace.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace checktest {

// ---------------------------------------------------------------- traces

struct Record
{
    TRACEHANDLE session = 0;
    EVENT_TRACE_HEADER header{};
    GUID guid{};
    USHORT number = 0;
    std::vector<std::vector<unsigned char>> fields; // MOF fields 1.., bytes copied

    std::string bytesAsText(std::size_t i = 0) const
    {
        const auto& f = fields.at(i);
        return std::string(f.begin(), f.end());
    }
    std::wstring bytesAsWide(std::size_t i = 0) const
    {
        const auto& f = fields.at(i);
        std::wstring w(f.size() / sizeof(wchar_t), L'\0');
        if (!w.empty()) {
            std::memcpy(&w[0], f.data(), w.size() * sizeof(wchar_t));
        }
        return w;
    }
};

// Installs a fake platform table, registers the provider and lets a test
// enable it with any level and flags; everything TraceEvent gets is kept.
class TracedTest : public ::testing::Test
{
public:
    static constexpr TRACEHANDLE kSession = 0x7A11CE;
    static constexpr TRACEHANDLE kRegistration = 0x4E61;

protected:
    void SetUp() override
    {
        current() = this;
        TraceCalls calls = PlatformTraceCalls();
        calls.registerTraceGuids = &FakeRegister;
        calls.unregisterTraceGuids = &FakeUnregister;
        calls.traceEvent = &FakeTraceEvent;
        calls.getTraceLoggerHandle = &FakeLoggerHandle;
        calls.getTraceEnableLevel = &FakeLevel;
        calls.getTraceEnableFlags = &FakeFlags;
        previous_ = SetTraceCalls(calls);
        RegisterTraceProvider(kTraceControlEntry);
        ASSERT_NE(gTraceControlBlock, nullptr);
    }

    void TearDown() override
    {
        ULONG size = 0;
        TraceControlCallback(WMI_DISABLE_EVENTS, nullptr, &size, nullptr);
        UnregisterTraceProvider();
        SetTraceCalls(previous_);
        current() = nullptr;
    }

    void enableTracing(UCHAR level = 9, ULONG flags = KTF_ERROR | KTF_INFO)
    {
        level_ = level;
        flags_ = flags;
        char buffer[48] = {};
        ULONG size = sizeof buffer;
        ASSERT_EQ(TraceControlCallback(WMI_ENABLE_EVENTS, nullptr, &size, buffer), 0u);
        ASSERT_EQ(size, 0u);
    }

    void clearRecords() { records_.clear(); }
    const std::vector<Record>& records() const { return records_; }

    // Launcher message numbers, in the order written.
    std::vector<USHORT> launcherNumbers() const
    {
        std::vector<USHORT> numbers;
        for (const Record& r : records_) {
            if (IsEqualGUID(r.guid, kLauncherMessageGuid)) {
                numbers.push_back(r.number);
            }
        }
        return numbers;
    }

    // The only record with this launcher number; fails the test otherwise.
    Record launcherRecord(USHORT number) const
    {
        const Record* found = nullptr;
        int count = 0;
        for (const Record& r : records_) {
            if (IsEqualGUID(r.guid, kLauncherMessageGuid) && r.number == number) {
                found = &r;
                ++count;
            }
        }
        EXPECT_EQ(count, 1) << "launcher message " << number;
        return found ? *found : Record{};
    }

private:
    static TracedTest*& current()
    {
        static TracedTest* test = nullptr;
        return test;
    }

    static ULONG WINAPI FakeRegister(WMIDPREQUEST, PVOID, LPCGUID, ULONG, PTRACE_GUID_REGISTRATION, LPCWSTR, LPCWSTR,
                                     PTRACEHANDLE handle)
    {
        *handle = kRegistration;
        return ERROR_SUCCESS;
    }
    static ULONG WINAPI FakeUnregister(TRACEHANDLE) { return ERROR_SUCCESS; }
    static TRACEHANDLE WINAPI FakeLoggerHandle(PVOID) { return kSession; }
    static UCHAR WINAPI FakeLevel(TRACEHANDLE) { return current()->level_; }
    static ULONG WINAPI FakeFlags(TRACEHANDLE) { return current()->flags_; }

    static ULONG WINAPI FakeTraceEvent(TRACEHANDLE session, PEVENT_TRACE_HEADER header)
    {
        Record r;
        r.session = session;
        r.header = *header;
        if (header->GuidPtr) {
            std::memcpy(&r.guid, reinterpret_cast<const void*>(header->GuidPtr), sizeof r.guid);
        }
        const auto* mof = reinterpret_cast<const MOF_FIELD*>(header + 1);
        const std::size_t count = (header->Size - sizeof(EVENT_TRACE_HEADER)) / sizeof(MOF_FIELD);
        if (count > 0 && mof[0].Length == sizeof(USHORT)) {
            std::memcpy(&r.number, reinterpret_cast<const void*>(mof[0].DataPtr), sizeof r.number);
        }
        for (std::size_t i = 1; i < count; ++i) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(mof[i].DataPtr);
            r.fields.emplace_back(bytes, bytes + mof[i].Length);
        }
        current()->records_.push_back(std::move(r));
        return ERROR_SUCCESS;
    }

    TraceCalls previous_{};
    UCHAR level_ = 0;
    ULONG flags_ = 0;
    std::vector<Record> records_;
};

// ---------------------------------------------------------------- files

// A fresh folder under the temporary folder, removed with all it holds.
class ScratchFolder
{
public:
    ScratchFolder()
    {
        static std::atomic<unsigned> counter{0};
        wchar_t temp[MAX_PATH + 1] = {};
        const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
        if (length == 0 || length > MAX_PATH) {
            ADD_FAILURE() << "GetTempPathW failed: " << GetLastError();
            return;
        }
        path_ = std::wstring(temp) + L"qzcheck-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter++);
        if (!CreateDirectoryW(path_.c_str(), nullptr)) {
            ADD_FAILURE() << "CreateDirectoryW failed: " << GetLastError();
            path_.clear();
        }
    }
    ~ScratchFolder()
    {
        if (!path_.empty()) {
            RemoveTree(path_);
        }
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::wstring& path() const { return path_; }

    // Writes the bytes as they are; answers the full path.
    std::wstring writeFile(const std::wstring& name, const std::string& bytes) const
    {
        const std::wstring full = path_ + L"\\" + name;
        HANDLE file = CreateFileW(full.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            ADD_FAILURE() << "CreateFileW failed: " << GetLastError();
            return full;
        }
        DWORD written = 0;
        if (!bytes.empty() && !WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
            ADD_FAILURE() << "WriteFile failed: " << GetLastError();
        }
        CloseHandle(file);
        return full;
    }

    std::wstring makeFolder(const std::wstring& name) const
    {
        const std::wstring full = path_ + L"\\" + name;
        if (!CreateDirectoryW(full.c_str(), nullptr)) {
            ADD_FAILURE() << "CreateDirectoryW failed: " << GetLastError();
        }
        return full;
    }

private:
    static void RemoveTree(const std::wstring& folder)
    {
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = data.cFileName;
                if (name == L"." || name == L"..") {
                    continue;
                }
                const std::wstring child = folder + L"\\" + name;
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    RemoveTree(child);
                } else {
                    DeleteFileW(child.c_str());
                }
            } while (FindNextFileW(find, &data));
            FindClose(find);
        }
        RemoveDirectoryW(folder.c_str());
    }

    std::wstring path_;
};

inline std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return text;
}

// Replaces every "{dir}" with the folder.
inline std::wstring Expand(std::wstring text, const std::wstring& folder)
{
    const std::wstring mark = L"{dir}";
    for (std::size_t at = text.find(mark); at != std::wstring::npos; at = text.find(mark, at + folder.size())) {
        text.replace(at, mark.size(), folder);
    }
    return text;
}

// ---------------------------------------------------------------- registry

// HKCU\SOFTWARE\Orvanta\Halvane\Panorel "PanorelEnabled": remembers what was
// there and puts it back, removing the keys it had to create.
class ViewerSwitchGuard
{
public:
    static constexpr const wchar_t* kKey = L"SOFTWARE\\Orvanta\\Halvane\\Panorel";
    static constexpr const wchar_t* kValue = L"PanorelEnabled";

    ViewerSwitchGuard()
    {
        for (const wchar_t* key : kChain) {
            HKEY handle = nullptr;
            const bool exists = RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) == ERROR_SUCCESS;
            if (handle) {
                RegCloseKey(handle);
            }
            existed_.push_back(exists);
        }
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
            DWORD size = 0;
            if (RegQueryValueExW(key, kValue, nullptr, &savedType_, nullptr, &size) == ERROR_SUCCESS) {
                saved_.resize(size);
                if (RegQueryValueExW(key, kValue, nullptr, &savedType_, saved_.data(), &size) == ERROR_SUCCESS) {
                    saved_.resize(size);
                    hadValue_ = true;
                }
            }
            RegCloseKey(key);
        }
    }

    ~ViewerSwitchGuard()
    {
        if (hadValue_) {
            set(savedType_, saved_.data(), static_cast<DWORD>(saved_.size()));
        } else {
            removeValue();
        }
        // Keys that were not there before go again, deepest first, if empty.
        for (std::size_t i = kChainLength; i-- > 0;) {
            if (!existed_[i]) {
                DeleteIfEmpty(kChain[i]);
            }
        }
    }
    ViewerSwitchGuard(const ViewerSwitchGuard&) = delete;
    ViewerSwitchGuard& operator=(const ViewerSwitchGuard&) = delete;

    void set(DWORD type, const void* data, DWORD size) const
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExW(key, kValue, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    void setDword(DWORD value) const { set(REG_DWORD, &value, sizeof value); }

    void createKeyOnly() const
    {
        removeValue();
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    void removeValue() const
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, kValue);
            RegCloseKey(key);
        }
    }

private:
    static constexpr std::size_t kChainLength = 3;
    static constexpr const wchar_t* kChain[kChainLength] = {
        L"SOFTWARE\\Orvanta", L"SOFTWARE\\Orvanta\\Halvane", L"SOFTWARE\\Orvanta\\Halvane\\Panorel"};

    static void DeleteIfEmpty(const wchar_t* name)
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, name, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            return;
        }
        DWORD subKeys = 0;
        DWORD values = 0;
        const bool empty = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values,
                                            nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                           subKeys == 0 && values == 0;
        RegCloseKey(key);
        if (empty) {
            RegDeleteKeyW(HKEY_CURRENT_USER, name);
        }
    }

    std::vector<bool> existed_;
    bool hadValue_ = false;
    DWORD savedType_ = 0;
    std::vector<BYTE> saved_;
};

// ---------------------------------------------------------------- imports

// Swaps one import slot of this program for the life of the object. The
// launcher core is linked into the test program, so its calls go through it.
template <typename Function>
class ImportSwap
{
public:
    ImportSwap(Function* slot, Function replacement) : slot_(slot) { previous_ = write(replacement); }
    ~ImportSwap() { write(previous_); }
    ImportSwap(const ImportSwap&) = delete;
    ImportSwap& operator=(const ImportSwap&) = delete;

    Function original() const { return previous_; }

private:
    Function write(Function value)
    {
        DWORD protection = 0;
        VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &protection);
        const Function old = *slot_;
        *slot_ = value;
        VirtualProtect(slot_, sizeof *slot_, protection, &protection);
        return old;
    }

    Function* slot_;
    Function previous_{};
};

// Folder of this program, where the build puts every DLL and program.
inline std::wstring ProgramFolder()
{
    wchar_t self[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    return path.substr(0, path.rfind(L'\\'));
}

} // namespace checktest
