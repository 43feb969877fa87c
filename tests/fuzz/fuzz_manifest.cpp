// Mutated package manifests read by the Nimbrel application helper: no crash,
// no hang, no exception out of the helper, and an answer that is a widened
// byte text.
//
//   fuzz_manifest.exe [iterations] [seed]
//
// The helper looks for the manifest beside the part of its own executable's
// path before "\VFS\", so the program copies itself into a package folder of
// its own in the temporary folder and runs the copy there.
#include "QWMHelper.h"
#include "TestSupport.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* const kSeeds[] = {
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Package xmlns=\"http://schemas.microsoft.com/appx/manifest/"
    "foundation/windows10\">\r\n  <Identity Name=\"Orvanta.Nimbrel\" Publisher=\"CN=Orvanta\" Version=\"24.3.1.7\" "
    "ProcessorArchitecture=\"x64\"/>\r\n  <Properties><DisplayName>Nimbrel</DisplayName></Properties>\r\n</Package>\r\n",
    "<Package><Identity Version=\"1.0\"/></Package><Package><Identity Version=\"2.0\"/></Package>",
    "<!-- c --><Package><![CDATA[x]]><Identity Version=\"1&amp;2&#x41;\"/></Package>",
    "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY e \"v\">]><p><Identity Version=\"&e;\"/></p>",
};

const std::vector<std::string> kTokens = {
    "<", ">", "/>", "</", "<?xml version=\"1.0\"?>", "<Identity", "Identity", " Version=\"", "Version", "\"", "'",
    "=", "&amp;", "&#x", "&#", ";", "<!--", "-->", "<![CDATA[", "]]>", "<!DOCTYPE", "\xEF\xBB\xBF", "\r\n",
    std::string(1, '\0'), "\xff\xfe", "<a>", "</a>", "<Package>", "</Package>",
};

std::string Mutate(std::mt19937& random, std::string text)
{
    std::uniform_int_distribution<int> pick(0, 7);
    const int rounds = 1 + static_cast<int>(random() % 8);
    for (int r = 0; r < rounds; ++r) {
        const std::size_t size = text.size();
        const std::size_t at = size == 0 ? 0 : random() % (size + 1);
        switch (pick(random)) {
        case 0: // flip a bit
            if (size != 0) {
                text[at % size] = static_cast<char>(text[at % size] ^ (1 << (random() % 8)));
            }
            break;
        case 1: // random bytes
            text.insert(at, std::string(1 + random() % 4, static_cast<char>(random() % 256)));
            break;
        case 2: // delete a range
            if (size != 0) {
                text.erase(at % size, 1 + random() % 16);
            }
            break;
        case 3: // duplicate a range
            if (size != 0) {
                const std::size_t from = random() % size;
                text.insert(at, text.substr(from, 1 + random() % 32));
            }
            break;
        case 4: // a token of the format
            text.insert(at, kTokens[random() % kTokens.size()]);
            break;
        case 5: // cut off
            text.resize(at);
            break;
        case 6: // deep nesting
            for (int i = 0, n = static_cast<int>(random() % 300); i < n; ++i) {
                text.insert(at, "<n>");
            }
            break;
        default: // repeat a slice many times
            if (size != 0) {
                const std::string slice = text.substr(random() % size, 1 + random() % 8);
                std::string repeated;
                for (int i = 0, n = static_cast<int>(random() % 2000); i < n; ++i) {
                    repeated += slice;
                }
                text.insert(at, repeated);
            }
            break;
        }
    }
    return text;
}

std::wstring OwnPath()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size())));
    return path;
}

void RemoveTree(const std::wstring& path)
{
    WIN32_FIND_DATAW entry{};
    HANDLE listing = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (listing != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") {
                continue;
            }
            const std::wstring child = path + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(listing, &entry));
        FindClose(listing);
    }
    RemoveDirectoryW(path.c_str());
}

// Runs a copy of this program from <temp>\QzFuzzManifest-<pid>\Pkg\VFS\ and
// answers its exit code.
int RunInsidePackage(const std::wstring& arguments)
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring base = std::wstring(temp) + L"QzFuzzManifest-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring vfs = base + L"\\Pkg\\VFS";
    CreateDirectoryW(base.c_str(), nullptr);
    CreateDirectoryW((base + L"\\Pkg").c_str(), nullptr);
    CreateDirectoryW(vfs.c_str(), nullptr);
    const std::wstring copy = vfs + L"\\fuzz_manifest.exe";
    int code = 2;
    if (!CopyFileW(OwnPath().c_str(), copy.c_str(), FALSE)) {
        std::fprintf(stderr, "cannot copy the program into a package folder: %lu\n", GetLastError());
    } else {
        const qztest::ProgramRun run = qztest::RunProgram(copy, arguments, {}, false, INFINITE);
        for (const std::string& line : run.lines) {
            std::printf("%s\n", line.c_str());
        }
        code = run.crashed ? 4 : static_cast<int>(run.exitCode);
        if (run.crashed) {
            std::printf("crashed with 0x%08lx; the last input is kept in %s\n", run.crashCode,
                        qztest::Utf8(base + L"\\Pkg\\AppxManifest.xml").c_str());
        } else if (!run.started) {
            std::printf("cannot start the copy in the package folder\n");
        }
    }
    if (code == 0) {
        RemoveTree(base);
    }
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    const unsigned long iterations = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const unsigned long seed = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1;
    const std::wstring self = OwnPath();
    const std::size_t vfs = self.find(L"\\VFS\\");
    if (vfs == std::wstring::npos) {
        return RunInsidePackage(std::to_wstring(iterations) + L" " + std::to_wstring(seed));
    }
    const std::wstring manifest = self.substr(0, vfs) + L"\\AppxManifest.xml";

    // A read that takes this long counts as a hang; the input stays on disk.
    std::atomic<unsigned long> done{0};
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        unsigned long seen = ~0ul;
        while (!finished) {
            for (int i = 0; i < 300 && !finished; ++i) {
                Sleep(100);
            }
            if (finished) {
                break;
            }
            if (done == seen) {
                std::printf("hang at iteration %lu (seed %lu)\n", seen, seed);
                std::fflush(stdout);
                TerminateProcess(GetCurrentProcess(), 3);
            }
            seen = done;
        }
    });

    std::mt19937 random(seed);
    unsigned long found = 0;
    int failure = 0;
    for (unsigned long i = 0; i < iterations && failure == 0; ++i) {
        std::string input = kSeeds[random() % (sizeof kSeeds / sizeof kSeeds[0])];
        if (i % 1000 == 999) {
            input.insert(input.size() / 2, std::string(8 * 1024 * 1024, ' ')); // now and then a huge one
        }
        input = Mutate(random, input);
        if (!qztest::WriteWholeFile(manifest, input)) {
            std::printf("cannot write the manifest\n");
            failure = 2;
            break;
        }
        try {
            const std::wstring version = QWMHelper().GetPackageManifestVersion();
            for (const wchar_t c : version) {
                if (c == L'\0' || c > 0xFF) {
                    std::printf("iteration %lu: a character that is no widened byte\n", i);
                    failure = 1;
                }
            }
            found += version.empty() ? 0 : 1;
        } catch (const std::exception& e) {
            std::printf("iteration %lu: exception out of the helper: %s\n", i, e.what());
            failure = 1;
        } catch (...) {
            std::printf("iteration %lu: exception out of the helper\n", i);
            failure = 1;
        }
        done = i + 1;
    }
    finished = true;
    watchdog.join();
    std::printf("%lu manifests (seed %lu), a version read from %lu\n", static_cast<unsigned long>(done), seed, found);
    if (failure != 0) {
        std::printf("the failing input is kept in %s\n", qztest::Utf8(manifest).c_str());
    }
    return failure;
}
