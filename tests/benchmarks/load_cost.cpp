// The load cost of QZLauncher.dll, measured in a process that has loaded none
// of the client's libraries, so that they load and unload with it in every
// round as in a host; qz_benchmarks runs it and prints what it wrote.
#include "Scoped.h"
#include "TestSupport.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

template <typename T>
bool ReadAt(const std::string& image, std::size_t offset, T& out)
{
    if (offset > image.size() || sizeof(T) > image.size() - offset) {
        return false;
    }
    std::memcpy(&out, image.data() + offset, sizeof(T));
    return true;
}

using Clock = std::chrono::steady_clock;

// The exit codes, which qz_benchmarks reads.
constexpr int kMet = 0;
constexpr int kMissed = 1;
constexpr int kNotMeasured = 2;

struct Candidate
{
    const wchar_t* name;
    std::wstring path;
    std::string image;
    std::vector<double> rounds; // milliseconds per LoadLibrary + FreeLibrary
    bool stayedLoaded = false;  // a round that did not unload measured no load
    bool failed = false;
};

void Round(Candidate& dll)
{
    const auto start = Clock::now();
    {
        const Scoped::Module module(LoadLibraryW(dll.path.c_str()));
        if (!module) {
            dll.failed = true;
            return;
        }
    }
    dll.rounds.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    dll.stayedLoaded = dll.stayedLoaded || GetModuleHandleW(dll.path.c_str()) != nullptr;
}

// Median, as the machine is shared: a round that another build slowed says
// nothing about the library.
double Median(std::vector<double> values)
{
    if (values.empty()) {
        return -1.0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

std::string Joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : " ") + name;
    }
    return text.empty() ? "(none)" : text;
}

// Names of the DLLs a PE image imports (its import directory), in table
// order; empty when the bytes are not a 64-bit image.
std::vector<std::string> ImportedDllNames(const std::string& image)
{
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS64 nt;
    if (!ReadAt(image, 0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0 ||
        !ReadAt(image, static_cast<std::size_t>(dos.e_lfanew), nt) || nt.Signature != IMAGE_NT_SIGNATURE ||
        nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC ||
        nt.OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_IMPORT) {
        return {};
    }
    const std::size_t sectionTable = static_cast<std::size_t>(dos.e_lfanew) +
                                     offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                                     nt.FileHeader.SizeOfOptionalHeader;
    // File offset of an address of the image, through the section whose file
    // bytes hold it; 0 for none (the headers never hold the import table).
    auto fileOffset = [&](DWORD rva) -> std::size_t {
        for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
            IMAGE_SECTION_HEADER section;
            if (!ReadAt(image, sectionTable + i * sizeof section, section)) {
                return 0;
            }
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < section.SizeOfRawData) {
                return section.PointerToRawData + (rva - section.VirtualAddress);
            }
        }
        return 0;
    };
    std::vector<std::string> names;
    const DWORD table = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    IMAGE_IMPORT_DESCRIPTOR entry;
    for (std::size_t at = table != 0 ? fileOffset(table) : 0; at != 0 && ReadAt(image, at, entry) && entry.Name != 0;
         at += sizeof entry) {
        const std::size_t name = fileOffset(entry.Name);
        const std::size_t end = name != 0 ? image.find('\0', name) : std::string::npos;
        if (end == std::string::npos) {
            break;
        }
        names.emplace_back(image, name, end - name);
    }
    return names;
}

// Times LoadLibrary + FreeLibrary rounds of QZLauncher.dll and of the trivial
// DLL beside this program, with the system DLLs that they and the client's
// libraries beside them import already loaded as in a host, and prints both
// and their ratio, or why it could not measure. The client's libraries
// (orvmui.dll) load and unload with the DLL in each round, as in a host,
// only when this process has not loaded them itself.
int ReportLoadCost()
{
    Candidate launcher{L"QZLauncher.dll", qztest::BinDir() + L"\\QZLauncher.dll", {}, {}, false, false};
    Candidate trivial{L"qz_trivial.dll", qztest::BinDir() + L"\\qz_trivial.dll", {}, {}, false, false};
    std::vector<std::string> imports;
    const auto addImports = [&imports](const std::string& image) {
        for (const std::string& name : ImportedDllNames(image)) {
            if (std::find(imports.begin(), imports.end(), name) == imports.end()) {
                imports.push_back(name);
            }
        }
    };
    for (Candidate* dll : {&launcher, &trivial}) {
        if (!qztest::ReadWholeFile(dll->path, dll->image)) {
            std::printf("%-50s (not measured: %ls is missing)\n", "load and unload", dll->name);
            return kNotMeasured;
        }
        addImports(dll->image);
    }

    // A host has the system DLLs loaded long before it loads the library. The
    // client's own libraries sit beside the DLL; whichever of them this
    // program has not loaded already loads with it in every round, and what
    // they import from the system is loaded first as well. The list grows
    // while it is walked, by the imports of the client's libraries.
    std::vector<Scoped::Module> preloaded;
    std::vector<std::string> system;
    std::vector<std::string> clientLoaded;
    std::vector<std::string> loadedWithIt;
    std::vector<std::wstring> unloadedWithIt; // client libraries that each round loads and unloads
    for (std::size_t i = 0; i < imports.size(); ++i) {
        const std::string name = imports[i];
        const std::wstring wide = qztest::Wide(name);
        const std::wstring besideIt = qztest::BinDir() + L"\\" + wide;
        if (GetFileAttributesW(besideIt.c_str()) != INVALID_FILE_ATTRIBUTES) {
            const bool loaded = GetModuleHandleW(wide.c_str()) != nullptr;
            (loaded ? clientLoaded : loadedWithIt).push_back(name);
            if (!loaded) {
                unloadedWithIt.push_back(besideIt);
            }
            std::string image;
            if (qztest::ReadWholeFile(besideIt, image)) {
                addImports(image);
            }
            continue;
        }
        Scoped::Module module(LoadLibraryExW(wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
        (module ? system : loadedWithIt).push_back(name);
        if (module) {
            preloaded.push_back(std::move(module));
        }
    }
    std::printf("load and unload: system DLLs loaded before: %s\n", Joined(system).c_str());
    std::printf("load and unload: client DLLs this program has loaded: %s\n", Joined(clientLoaded).c_str());
    std::printf("load and unload: DLLs loaded with it: %s\n", Joined(loadedWithIt).c_str());

    // Rounds of the two alternate, so that both see the same machine.
    for (int warmUp = 0; warmUp < 3; ++warmUp) {
        Round(launcher);
        Round(trivial);
    }
    launcher.rounds.clear();
    trivial.rounds.clear();
    const auto start = Clock::now();
    while (!launcher.failed && !trivial.failed &&
           (launcher.rounds.size() < 20 ||
            (launcher.rounds.size() < 400 && Clock::now() - start < std::chrono::seconds(3)))) {
        Round(launcher);
        Round(trivial);
    }

    for (const Candidate* dll : {&launcher, &trivial}) {
        if (dll->failed || dll->stayedLoaded) {
            std::printf("%-50s (not measured: %ls %s)\n", "load and unload", dll->name,
                        dll->failed ? "did not load" : "stayed loaded after FreeLibrary");
            return kNotMeasured;
        }
    }
    for (const std::wstring& path : unloadedWithIt) {
        if (GetModuleHandleW(path.c_str()) != nullptr) {
            std::printf("%-50s (not measured: %s stayed loaded after the rounds)\n", "load and unload",
                        qztest::Utf8(path).c_str());
            return kNotMeasured;
        }
    }
    const double launcherMs = Median(launcher.rounds);
    const double trivialMs = Median(trivial.rounds);
    for (const Candidate* dll : {&launcher, &trivial}) {
        const std::string label = "load and unload, " + qztest::Utf8(dll->name);
        std::printf("%-50s %10.3f ms/round (median of %zu, fastest %.3f; file %.1f MB)\n", label.c_str(),
                    Median(dll->rounds), dll->rounds.size(), *std::min_element(dll->rounds.begin(), dll->rounds.end()),
                    static_cast<double>(dll->image.size()) / (1024.0 * 1024.0));
    }
    const double ratio = launcherMs / trivialMs;
    const bool met = ratio <= 4.0;
    std::printf("QZLauncher.dll load and unload: %.1fx the trivial DLL's (aim: at most 4x)%s\n", ratio,
                met ? "" : "  <-- aim missed");
    return met ? kMet : kMissed;
}

} // namespace

int main()
{
    return ReportLoadCost();
}
