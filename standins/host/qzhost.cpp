// Stand-in host: loads QZLauncher.dll from its own folder and calls one export.
//   qzhost.exe QzLauncher_Check <launch command line...>
//   qzhost.exe QzLauncher_Check --from-file <UTF-8 file holding the command line>
//   qzhost.exe QzLauncher_IsLegacyPanorelEnabled
// The file form keeps quotes and line ends exactly as a real host would pass them.
// Prints "<export> -> TRUE|FALSE"; exit code 0 for true, 1 for false, 2 on error.
#include "Scoped.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

using CommandLineExport = bool (*)(const wchar_t*);
using QueryExport = bool (*)();

// The raw command line after the first `skip` arguments, as the host would receive it.
std::wstring RestOfCommandLine(int skip)
{
    const wchar_t* p = GetCommandLineW();
    for (int i = 0; i < skip && *p; ++i) {
        while (*p == L' ' || *p == L'\t') {
            ++p;
        }
        bool quoted = false;
        while (*p && (quoted || (*p != L' ' && *p != L'\t'))) {
            if (*p == L'"') {
                quoted = !quoted;
            }
            ++p;
        }
    }
    if (*p == L' ' || *p == L'\t') {
        ++p;
    }
    return p;
}

bool ReadUtf8File(const wchar_t* path, std::wstring& text)
{
    std::string bytes;
    {
        const Scoped::Handle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file) {
            return false;
        }
        char chunk[4096];
        DWORD got = 0;
        while (ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
            bytes.append(chunk, got);
        }
    }
    if (bytes.empty()) {
        text.clear();
        return true;
    }
    const int count = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    text.assign(static_cast<std::size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), &text[0], count);
    return true;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: qzhost <export> [command line]\n");
        return 2;
    }
    wchar_t self[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return 2;
    }
    std::wstring dllPath(self);
    dllPath.resize(dllPath.rfind(L'\\') + 1);
    dllPath += L"QZLauncher.dll";

    const Scoped::Module module(LoadLibraryExW(dllPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
    if (!module) {
        std::fprintf(stderr, "qzhost: cannot load %ls (error %lu)\n", dllPath.c_str(), GetLastError());
        return 2;
    }
    const std::wstring name = argv[1];
    const std::string exportName(name.begin(), name.end());
    FARPROC proc = GetProcAddress(module.get(), exportName.c_str());
    if (!proc) {
        std::fprintf(stderr, "qzhost: no export %s\n", exportName.c_str());
        return 2;
    }
    bool answer = false;
    if (name == L"QzLauncher_IsLegacyPanorelEnabled") {
        answer = reinterpret_cast<QueryExport>(reinterpret_cast<void*>(proc))();
    } else {
        std::wstring commandLine;
        if (argc >= 4 && std::wstring(argv[2]) == L"--from-file") {
            if (!ReadUtf8File(argv[3], commandLine)) {
                std::fprintf(stderr, "qzhost: cannot read %ls\n", argv[3]);
                return 2;
            }
        } else {
            commandLine = RestOfCommandLine(2);
        }
        answer = reinterpret_cast<CommandLineExport>(reinterpret_cast<void*>(proc))(commandLine.c_str());
    }
    std::printf("%s -> %s\n", exportName.c_str(), answer ? "TRUE" : "FALSE");
    std::fflush(stdout);
    return answer ? 0 : 1;
}
