// Mutated PELM hybrid configuration files read by the Nimbrel application
// helper: no crash, no exception out of the helper, and the keys it answers
// are those of the whole file's top-level value (none when the file does not
// parse), so a cut-off read or a swallowed value shows as a mismatch.
//
//   fuzz_hybrid_cache.exe [iterations] [seed]
//   fuzz_hybrid_cache.exe --input <saved input file>
//
// The files go to a folder of this program's own that the shell names as the
// user's local application data folder while it runs; both are put back at
// the end.
#include <windows.h>

#include <shlobj.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "FuzzMain.h"
#include "QWMHelper.h"
#include "TestSupport.h"

using qzfuzz::Check;

namespace {

const std::vector<std::string> kSeeds = {
    R"({"store-b":{"url":"https://b.example","pelm":true},"store-a":{"url":"https://a.example"}})",
    R"([{"id":1},{"id":2},[3,4],"five",null])",
    R"({"":0,"a\u0000b":[],"\u00e9":{"x":{"y":{"z":[1.5e300,-0,true,false]}}}})",
    R"("just a string")",
    "12345.678e-9",
    "null",
    "{}",
    "[]",
    "\xEF\xBB\xBF{\"bom\":1}",
    " \r\n\t{\"spaced\" : [ 1 , 2 ] }\r\n",
};

// What the helper should answer for the file's bytes.
std::vector<std::string> ExpectedKeys(const std::string& text)
{
    std::vector<std::string> keys;
    if (text.empty()) {
        return keys;
    }
    try {
        const nlohmann::json value = nlohmann::json::parse(text, nullptr, true, false);
        for (const auto& item : value.items()) {
            keys.push_back(item.key());
        }
    } catch (const std::exception&) {
        keys.clear();
    }
    return keys;
}

std::wstring LocalAppData()
{
    wchar_t folder[MAX_PATH] = {};
    return SHGetSpecialFolderPathW(nullptr, folder, CSIDL_LOCAL_APPDATA, FALSE) ? folder : L"";
}

} // namespace

int main(int argc, char** argv)
{
    qztest::ScratchFolder scratch;
    const std::wstring storage = scratch.path() + L"\\Orvanta\\Tessel\\Storage";
    const std::wstring file = storage + L"\\qwm_hybrid_pelm.json";
    const std::wstring shellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    const qztest::RegistryValueGuard guard(HKEY_CURRENT_USER, 0, shellFolders, L"Local AppData");
    if (scratch.path().empty() ||
        !qztest::WriteString(HKEY_CURRENT_USER, 0, shellFolders, L"Local AppData", scratch.path(), REG_EXPAND_SZ) ||
        LocalAppData() != scratch.path() ||
        SHCreateDirectoryExW(nullptr, storage.c_str(), nullptr) != ERROR_SUCCESS) {
        std::printf("cannot put a folder of our own in place of local application data\n");
        return 2;
    }

    qzfuzz::Target target{"fuzz_hybrid_cache", kSeeds, [&file](const std::string& input) {
                              Check(qztest::WriteWholeFile(file, input), "cannot write the file");
                              Check(QWMHelper().GetHybridPelmStoreKeys() == ExpectedKeys(input),
                                    "the keys are not those of the file's top-level value");
                          }};
    target.dictionary.push_back("\"k\":");
    target.dictionary.push_back("{\"k\":");
    target.hangSeconds = 30;
    return qzfuzz::Run(argc, argv, target);
}
