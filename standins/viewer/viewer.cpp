// Stand-in viewer: records what the launcher handed it and exits.
// The record goes to the file named by QZ_VIEWER_RECORD (nothing is done when it
// is unset), written whole under a temporary name and then renamed, as lines
//   key=value
// with binary values in lower-case hex:
//   exe            this executable's path (UTF-8)
//   cmdline        GetCommandLineW, UTF-16LE bytes
//   usestdhandles  1 when STARTF_USESTDHANDLES was given
//   stdin          every byte read from standard input up to its end
//   stdineof       1 when the end of standard input was seen
//   contentsize    the byte count told on standard input
//   filecontent    the handle value told on standard input
//   mapping        the bytes of the mapping behind that handle, contentsize of them
//   mappingerror   Windows error when the mapping could not be read
//   handleinherit  1 when the inherited mapping handle is itself inheritable
//   dacl           the mapping's DACL as SDDL (UTF-8)
//   daclerror      Windows error when the DACL could not be read
//   probehandle    open or closed: the handle value named by QZ_VIEWER_PROBE_HANDLE
//                  (decimal), looked up in this process before anything else
#include "Scoped.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string Hex(const void* data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

std::string Utf8(const std::wstring& text)
{
    if (text.empty()) {
        return {};
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size, nullptr, nullptr);
    return out;
}

std::wstring EnvironmentValue(const wchar_t* name)
{
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) {
        return {};
    }
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(name, &value[0], size);
    value.resize(length);
    return value;
}

// Number after `key` in the text, or false when the key is absent.
bool NumberAfter(const std::wstring& text, const wchar_t* key, long long& value)
{
    const std::size_t at = text.find(key);
    if (at == std::wstring::npos) {
        return false;
    }
    const wchar_t* start = text.c_str() + at + wcslen(key);
    wchar_t* end = nullptr;
    value = _wcstoi64(start, &end, 10);
    return end != start;
}

void RecordMapping(HANDLE mapping, long long size, std::string& record)
{
    DWORD flags = 0;
    if (GetHandleInformation(mapping, &flags)) {
        record += "handleinherit=" + std::to_string((flags & HANDLE_FLAG_INHERIT) ? 1 : 0) + "\n";
    }
    const Scoped::MappedView view(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    if (!view) {
        record += "mappingerror=" + std::to_string(GetLastError()) + "\n";
    } else {
        MEMORY_BASIC_INFORMATION region{};
        VirtualQuery(view.get(), &region, sizeof region);
        if (size < 0 || static_cast<unsigned long long>(size) > region.RegionSize) {
            record += "mappingerror=" + std::to_string(ERROR_INVALID_DATA) + "\n";
        } else {
            record += "mapping=" + Hex(view.get(), static_cast<std::size_t>(size)) + "\n";
        }
    }

    PACL dacl = nullptr;
    Scoped::SecurityDescriptor descriptor;
    const DWORD status = GetSecurityInfo(mapping, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                         &dacl, nullptr, descriptor.put());
    if (status != ERROR_SUCCESS) {
        record += "daclerror=" + std::to_string(status) + "\n";
        return;
    }
    Scoped::LocalMemory<LPWSTR> sddl;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.get(), SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, sddl.put(), nullptr)) {
        record += "dacl=" + Utf8(sddl.get()) + "\n";
    } else {
        record += "daclerror=" + std::to_string(GetLastError()) + "\n";
    }
}

void WriteRecord(const std::wstring& path, const std::string& record)
{
    const std::wstring temporary = path + L".part";
    Scoped::Handle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    if (!file) {
        return;
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(file.get(), record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
    file.reset();
    if (ok && written == record.size()) {
        MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    } else {
        DeleteFileW(temporary.c_str());
    }
}

} // namespace

int wmain()
{
    const std::wstring recordPath = EnvironmentValue(L"QZ_VIEWER_RECORD");
    if (recordPath.empty()) {
        return 0;
    }
    std::string record;
    const std::wstring probe = EnvironmentValue(L"QZ_VIEWER_PROBE_HANDLE");
    if (!probe.empty()) {
        const auto value = static_cast<std::intptr_t>(_wcstoi64(probe.c_str(), nullptr, 10));
        DWORD flags = 0;
        const bool open = GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != FALSE;
        record += std::string("probehandle=") + (open ? "open" : "closed") + "\n";
    }
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    record += "exe=" + Utf8(self) + "\n";
    const std::wstring commandLine = GetCommandLineW();
    record += "cmdline=" + Hex(commandLine.data(), commandLine.size() * sizeof(wchar_t)) + "\n";

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    GetStartupInfoW(&startup);
    const bool useStdHandles = (startup.dwFlags & STARTF_USESTDHANDLES) != 0;
    record += std::string("usestdhandles=") + (useStdHandles ? "1" : "0") + "\n";

    // Standard input is read only when the launcher set it: otherwise it is
    // whatever the launcher's own was, which may never end.
    if (useStdHandles) {
        std::vector<unsigned char> input;
        unsigned char chunk[4096];
        DWORD got = 0;
        bool ended = false;
        HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
        while (true) {
            if (!ReadFile(in, chunk, sizeof chunk, &got, nullptr)) {
                ended = GetLastError() == ERROR_BROKEN_PIPE;
                break;
            }
            if (got == 0) {
                ended = true;
                break;
            }
            input.insert(input.end(), chunk, chunk + got);
        }
        record += "stdin=" + Hex(input.data(), input.size()) + "\n";
        record += std::string("stdineof=") + (ended ? "1" : "0") + "\n";

        std::wstring text(input.size() / 2, L'\0');
        if (!text.empty()) {
            memcpy(&text[0], input.data(), text.size() * sizeof(wchar_t));
        }
        long long size = 0;
        long long handle = 0;
        if (NumberAfter(text, L"/kuacontentsize:", size) && NumberAfter(text, L"/kuafilecontent:", handle)) {
            record += "contentsize=" + std::to_string(size) + "\n";
            record += "filecontent=" + std::to_string(handle) + "\n";
            // The inherited handle is the viewer's own now.
            const Scoped::Handle mapping(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle)));
            RecordMapping(mapping.get(), size, record);
        }
    }
    WriteRecord(recordPath, record);
    return 0;
}
