// Mutated PELM hybrid configuration files read by the Nimbrel application
// helper: no crash, no exception out of the helper, and the keys it answers
// are those of the whole file's top-level value (none when the file does not
// parse), so a cut-off read or a swallowed value shows as a mismatch.
//
//   fuzz_hybrid_cache.exe [iterations] [seed]
//
// The files go to a folder of this program's own that the shell names as the
// user's local application data folder while it runs; both are put back at
// the end.
#include "QWMHelper.h"
#include "TestSupport.h"

#include <windows.h>
#include <shlobj.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <random>
#include <string>
#include <vector>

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

const std::vector<std::string> kTokens = {
    "{", "}", "[", "]", "\"", ":", ",", "null", "true", "false", "1e999", "-", "0", "\\u0000", "\\ud800",
    "\\", "/*", "*/", "//", " ", "\r\n", std::string(1, '\0'), "\xC3", "\xFF", "\xEF\xBB\xBF", "\"k\":",
    "{\"k\":", "[[[[[[[[", "]]]]]]]]",
};

std::string Mutate(std::mt19937& random, std::string text)
{
    const int rounds = 1 + static_cast<int>(random() % 3);
    for (int r = 0; r < rounds; ++r) {
        const std::size_t size = text.size();
        const std::size_t at = size == 0 ? 0 : random() % (size + 1);
        switch (random() % 12) {
        case 0: // flip a bit
            if (size != 0) {
                text[at % size] = static_cast<char>(text[at % size] ^ (1 << (random() % 8)));
            }
            break;
        case 1: // a random byte
            text.insert(at, 1, static_cast<char>(random() & 0xFF));
            break;
        case 2: // a JSON token
            text.insert(at, kTokens[random() % kTokens.size()]);
            break;
        case 3: // drop a stretch
            if (size != 0) {
                text.erase(at % size, 1 + random() % 16);
            }
            break;
        case 4: // repeat a stretch
            if (size != 0) {
                const std::size_t from = at % size;
                text.insert(at, text.substr(from, 1 + random() % 32));
            }
            break;
        case 5: // cut off
            text.resize(at);
            break;
        case 6: // splice in part of another seed
        {
            const std::string& other = kSeeds[random() % kSeeds.size()];
            text.insert(at, other.substr(random() % (other.size() + 1)));
            break;
        }
        case 7: // wrap in a container
            text = (random() % 2 ? "[" : "{\"w\":") + text + (random() % 2 ? "]" : "}");
            break;
        case 8: // deep nesting
        {
            const std::size_t depth = 1 + random() % 20000;
            text.insert(at, std::string(depth, random() % 2 ? '[' : '{'));
            break;
        }
        default: // a member of its own in front, the value still whole
            if (!text.empty() && text.front() == '{') {
                text.insert(1, "\"m" + std::to_string(random() % 1000) + "\":0,");
            }
            break;
        }
    }
    return text;
}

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
    const long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 20000;
    const unsigned long seed = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : static_cast<unsigned long>(std::time(nullptr));
    std::printf("fuzz_hybrid_cache: %ld iterations, seed %lu\n", iterations, seed);

    int failures = 0;
    {
        qztest::ScratchFolder scratch;
        const std::wstring storage = scratch.path() + L"\\Orvanta\\Tessel\\Storage";
        const std::wstring file = storage + L"\\qwm_hybrid_pelm.json";
        const std::wstring shellFolders = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
        qztest::RegistryValueGuard guard(HKEY_CURRENT_USER, 0, shellFolders, L"Local AppData");
        if (scratch.path().empty() ||
            !qztest::WriteString(HKEY_CURRENT_USER, 0, shellFolders, L"Local AppData", scratch.path(), REG_EXPAND_SZ) ||
            LocalAppData() != scratch.path() ||
            SHCreateDirectoryExW(nullptr, storage.c_str(), nullptr) != ERROR_SUCCESS) {
            std::printf("cannot put a folder of our own in place of local application data\n");
            return 2;
        }

        std::mt19937 random(seed);
        long escapes = 0;
        long mismatches = 0;
        long parsed = 0;
        for (long i = 0; i < iterations; ++i) {
            const std::string text = Mutate(random, kSeeds[random() % kSeeds.size()]);
            if (!qztest::WriteWholeFile(file, text)) {
                std::printf("cannot write the file at iteration %ld\n", i);
                ++failures;
                break;
            }
            const std::vector<std::string> expected = ExpectedKeys(text);
            parsed += expected.empty() ? 0 : 1;
            try {
                QWMHelper helper;
                if (helper.GetHybridPelmStoreKeys() != expected) {
                    if (mismatches++ < 5) {
                        std::printf("mismatch at iteration %ld (%zu bytes)\n", i, text.size());
                    }
                }
            } catch (...) {
                if (escapes++ < 5) {
                    std::printf("exception out of the helper at iteration %ld\n", i);
                }
            }
        }
        DeleteFileW(file.c_str());
        std::printf("done: %ld with keys, %ld mismatches, %ld exceptions\n", parsed, mismatches, escapes);
        failures += static_cast<int>(mismatches + escapes > 0);
    }
    return failures == 0 ? 0 : 1;
}
