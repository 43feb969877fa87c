// Mutated connection-lease folders counted by the Nimbrel application helper:
// no crash, no hang, no exception out of the helper, and an answer of the
// form "expired/examined" whose examined count is the number of entries that
// are not companion files.
//
//   fuzz_leases.exe [iterations] [seed]
//   fuzz_leases.exe --input <saved input file>
//
// One input is a lease folder: up to four entries separated by the byte 0x1E,
// each a byte that chooses its name (and now and then a folder instead of a
// file) followed by the file's bytes. The folder is a folder of this
// program's own under the local application-data folder, removed at the end.
#include <windows.h>

#include <shlobj.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzMain.h"
#include "QWMHelper.h"
#include "TestSupport.h"

using qzfuzz::Check;

namespace {

constexpr char kEntrySeparator = '\x1e';
constexpr std::size_t kMostEntries = 4;

const std::vector<std::wstring> kNames = {
    L"lease.json", L"CL-Comp-1.json", L"cl-comp-2.json", L"CL-Comp-", L"CL-Com", L"\u0141ease.json",
    L"lease-\u00e9.json", L"..lease", L"a",
};

// An entry of the given name choice (the index into kNames, a bare name from
// 0x80 on, a folder for choices that are a multiple of 10) and bytes.
std::string Entry(unsigned char choice, const std::string& bytes)
{
    return std::string(1, static_cast<char>(choice)) + bytes;
}

std::vector<std::string> Seeds()
{
    const std::string lease =
        "{\"id\":\"CL-1\",\"validFrom\":\"2019-12-01T00:00:00Z\",\"validTo\":\"2020-01-01T00:00:00Z\","
        "\"payload\":\"a\"}";
    const std::string sep(1, kEntrySeparator);
    return {
        Entry(1, lease),
        Entry(2, "{\"validTo\":\"2999-12-31T23:59:59Z\"}") + sep + Entry(0x81, lease),
        Entry(3, "{\"validTo\":\"2020-1-1T1:2:3Z\"}\r\n{\"validTo\":\"9999-99-99T99:99:99\"}") + sep + Entry(10, ""),
        Entry(0x84, "validTo") + sep + Entry(5, lease) + sep + Entry(6, "") + sep + Entry(0x87, lease),
    };
}

const std::vector<std::string> kTokens = {
    "validTo", "\"validTo\":\"", "T", "Z", ":", "-", "\"", "\r\n", "\n", std::string(1, '\0'), "\x1a", "2020",
    "99", "-01-01T00:00:00", "%", " ", "\xff", std::string(1, kEntrySeparator),
    std::string(1, kEntrySeparator) + "\x80",
};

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

struct LeaseFolder
{
    std::wstring first;  // the two folder names the helper is given
    std::wstring second;
    std::wstring leases; // their lease folder
    std::wstring made;   // the first folder made for it, removed at the end
};

// Writes the entries of one input into the lease folder, emptied first, and
// answers how many of them the helper is to examine.
unsigned long long WriteEntries(const LeaseFolder& folder, const std::string& input)
{
    qztest::RemoveTree(folder.leases);
    CreateDirectoryW(folder.leases.c_str(), nullptr);
    unsigned long long expected = 0;
    std::size_t start = 0;
    for (std::size_t index = 0; index < kMostEntries && start < input.size(); ++index) {
        std::size_t end = input.find(kEntrySeparator, start);
        if (end == std::string::npos) {
            end = input.size();
        }
        const auto choice = static_cast<unsigned char>(input[start]);
        const std::string bytes = input.substr(start + 1, end - start - 1);
        start = end + 1;

        const std::wstring& name = kNames[(choice & 0x7F) % kNames.size()];
        const std::wstring leaf = (choice & 0x80) != 0 ? name : std::to_wstring(index) + name;
        const std::wstring path = folder.leases + L"\\" + leaf;
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            continue; // a bare name given twice
        }
        const bool made = choice % 10 == 0 ? CreateDirectoryW(path.c_str(), nullptr) != FALSE
                                           : qztest::WriteWholeFile(path, bytes);
        if (made && leaf.rfind(L"CL-Comp-", 0) != 0) {
            ++expected;
        }
    }
    return expected;
}

} // namespace

int main(int argc, char** argv)
{
    wchar_t localAppData[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, localAppData, CSIDL_LOCAL_APPDATA, FALSE)) {
        std::printf("no local application-data folder\n");
        return 2;
    }
    LeaseFolder folder;
    folder.first = L"QzFuzzLeases-" + std::to_wstring(GetCurrentProcessId());
    folder.second = L"store.example";
    std::wstring path = localAppData;
    for (const std::wstring& part : {std::wstring(L"Orvanta"), std::wstring(L"Pickwell"),
                                     std::wstring(L"ConnectionLeases"), folder.first, folder.second,
                                     std::wstring(L"leases")}) {
        path += L"\\" + part;
        if (CreateDirectoryW(path.c_str(), nullptr) && folder.made.empty()) {
            folder.made = path;
        }
    }
    folder.leases = path;

    qzfuzz::Target target{"fuzz_leases", Seeds(),
                          [&folder](const std::string& input) {
                              const unsigned long long expected = WriteEntries(folder, input);
                              const std::string answer =
                                  QWMHelper().CountExpiredConnectionLeases(folder.first, folder.second);
                              unsigned long long expired = 0;
                              unsigned long long examined = 0;
                              Check(ParseCounts(answer, expired, examined),
                                    "\"" + answer + "\" is no \"expired/examined\"");
                              Check(examined == expected, "\"" + answer + "\" for " + std::to_string(expected) +
                                                              " entries that are no companion files");
                          },
                          kTokens};
    target.hangSeconds = 30;
    const int result = qzfuzz::Run(argc, argv, target);
    if (!folder.made.empty()) {
        qztest::RemoveTree(folder.made);
    }
    return result;
}
