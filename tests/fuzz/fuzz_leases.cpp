// Mutated connection-lease files counted by the Nimbrel application helper:
// no crash, no hang, no exception out of the helper, and an answer of the
// form "expired/examined" whose examined count is the number of entries that
// are not companion files.
//
//   fuzz_leases.exe [iterations] [seed]
//
// The files go to a lease folder of this program's own under the local
// application-data folder, removed at the end.
#include "QWMHelper.h"
#include "TestSupport.h"

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::vector<std::string> kSeeds = {
    "{\"id\":\"CL-1\",\"validFrom\":\"2019-12-01T00:00:00Z\",\"validTo\":\"2020-01-01T00:00:00Z\",\"payload\":\"a\"}",
    "{\"validTo\":\"2999-12-31T23:59:59Z\"}",
    "{\"validTo\":\"2020-1-1T1:2:3Z\"}\r\n{\"validTo\":\"9999-99-99T99:99:99\"}",
    "validTo",
};

const std::vector<std::string> kTokens = {
    "validTo", "\"validTo\":\"", "T", "Z", ":", "-", "\"", "\r\n", "\n", std::string(1, '\0'), "\x1a", "2020",
    "99", "-01-01T00:00:00", "%", " ", "\xff",
};

const std::vector<std::wstring> kNames = {
    L"lease.json", L"CL-Comp-1.json", L"cl-comp-2.json", L"CL-Comp-", L"CL-Com", L"\u0141ease.json",
    L"lease-\u00e9.json", L"..lease", L"a",
};

std::string Mutate(std::mt19937& random, std::string text)
{
    const int rounds = 1 + static_cast<int>(random() % 6);
    for (int r = 0; r < rounds; ++r) {
        const std::size_t size = text.size();
        const std::size_t at = size == 0 ? 0 : random() % (size + 1);
        switch (random() % 6) {
        case 0:
            if (size != 0) {
                text[at % size] = static_cast<char>(random() % 256);
            }
            break;
        case 1:
            text.insert(at, kTokens[random() % kTokens.size()]);
            break;
        case 2:
            if (size != 0) {
                text.erase(at % size, 1 + random() % 12);
            }
            break;
        case 3:
            text.resize(at);
            break;
        case 4:
            if (size != 0) {
                text.insert(at, text.substr(random() % size, 1 + random() % 24));
            }
            break;
        default: // a long line
            text.insert(at, std::string(random() % 100000, static_cast<char>('0' + random() % 10)));
            break;
        }
    }
    return text;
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
            SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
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

// "a/b" with a <= b, into the two numbers.
bool ParseCounts(const std::string& text, unsigned long long& expired, unsigned long long& examined)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos || slash == 0 || slash + 1 == text.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i != slash && (text[i] < '0' || text[i] > '9')) {
            return false;
        }
    }
    expired = std::strtoull(text.c_str(), nullptr, 10);
    examined = std::strtoull(text.c_str() + slash + 1, nullptr, 10);
    return expired <= examined;
}

} // namespace

int main(int argc, char** argv)
{
    const unsigned long iterations = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const unsigned long seed = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1;

    wchar_t localAppData[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, localAppData, CSIDL_LOCAL_APPDATA, FALSE)) {
        std::printf("no local application-data folder\n");
        return 2;
    }
    const std::wstring first = L"QzFuzzLeases-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring second = L"store.example";
    std::wstring made;
    std::wstring path = localAppData;
    for (const std::wstring& part : {std::wstring(L"Orvanta"), std::wstring(L"Pickwell"),
                                     std::wstring(L"ConnectionLeases"), first, second, std::wstring(L"leases")}) {
        path += L"\\" + part;
        if (CreateDirectoryW(path.c_str(), nullptr) && made.empty()) {
            made = path;
        }
    }
    const std::wstring leases = path;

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
                std::printf("hang at iteration %lu (seed %lu); the files are kept in %s\n", seen, seed,
                            qztest::Utf8(leases).c_str());
                std::fflush(stdout);
                TerminateProcess(GetCurrentProcess(), 3);
            }
            seen = done;
        }
    });

    std::mt19937 random(seed);
    int failure = 0;
    unsigned long long expiredSeen = 0;
    for (unsigned long i = 0; i < iterations && failure == 0; ++i) {
        // A fresh set of one to four entries, now and then a folder among them.
        RemoveTree(leases);
        CreateDirectoryW(leases.c_str(), nullptr);
        unsigned long long expected = 0;
        const int entries = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < entries; ++e) {
            const std::wstring name = std::to_wstring(e) + kNames[random() % kNames.size()];
            const std::wstring file = leases + L"\\" + (random() % 3 == 0 ? kNames[random() % kNames.size()] : name);
            if (GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES) {
                continue;
            }
            const std::wstring leaf = file.substr(file.rfind(L'\\') + 1);
            const bool companion = leaf.rfind(L"CL-Comp-", 0) == 0;
            if (random() % 10 == 0) {
                CreateDirectoryW(file.c_str(), nullptr);
            } else if (!qztest::WriteWholeFile(file, Mutate(random, kSeeds[random() % kSeeds.size()]))) {
                continue;
            }
            expected += companion ? 0 : 1;
        }
        try {
            const std::string answer = QWMHelper().CountExpiredConnectionLeases(first, second);
            unsigned long long expired = 0;
            unsigned long long examined = 0;
            if (!ParseCounts(answer, expired, examined) || examined != expected) {
                std::printf("iteration %lu: \"%s\" for %llu entries\n", i, answer.c_str(), expected);
                failure = 1;
            }
            expiredSeen += expired;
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
    std::printf("%lu lease folders (seed %lu), %llu leases expired in all\n", static_cast<unsigned long>(done), seed,
                expiredSeen);
    if (failure != 0) {
        std::printf("the failing files are kept in %s\n", qztest::Utf8(leases).c_str());
    } else if (!made.empty()) {
        RemoveTree(made);
    }
    return failure;
}
