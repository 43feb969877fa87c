// Fuzzing the reading of ClientInfo.json: each mutated text goes through the
// record parser, then, as the file in the Program Files folder, through the
// writer and the reader of the client-information handler, over files held in
// memory and, one input in twenty, over real files in a scratch folder. None
// of the three may let an exception out; afterwards the file must be valid,
// untouched when it was valid before and otherwise exactly the compact text of
// the current identifier, and the reader must answer the stored GUID or "".
#include <windows.h>

#include <shlobj.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "ClientInfoHandler.h"
#include "DeviceIdGenerator.h"
#include "FuzzMain.h"
#include "MemoryFileUtil.h"
#include "QWMHelper.h"
#include "Seam.h"
#include "TestSupport.h"

using OrvantaUtility::ClientInfo;
using OrvantaUtility::ClientInfoHandler;
using qzfuzz::Check;

namespace {

const std::string kStored = "0f1e2d3c-4b5a-4968-8778-695a4b3c2d1e";

std::wstring gProgramFiles;

BOOL WINAPI ScratchSpecialFolder(HWND, LPWSTR path, int folder, BOOL)
{
    const std::wstring answer = folder == CSIDL_PROGRAM_FILES ? gProgramFiles : gProgramFiles + L"-data";
    wcsncpy(path, answer.c_str(), MAX_PATH - 1);
    path[MAX_PATH - 1] = L'\0';
    return TRUE;
}

std::string Compact(const std::string& id)
{
    return "{\"clientId\":\"" + id + "\",\"version\":\"v3\"}";
}

// What a reader that follows the file format independently finds: the two
// strings, or nothing when the text is not a JSON object whose present keys
// hold strings.
ClientInfo Expected(const std::string& text)
{
    try {
        const nlohmann::json value = nlohmann::json::parse(text, nullptr, false, false);
        if (value.is_discarded() || !value.is_object()) {
            return {};
        }
        ClientInfo info;
        for (const auto& [key, field] : {std::make_pair("version", &info.version),
                                         std::make_pair("clientId", &info.clientId)}) {
            const auto found = value.find(key);
            if (found == value.end()) {
                continue;
            }
            if (!found->is_string()) {
                return {};
            }
            *field = found->get<std::string>();
        }
        return info;
    } catch (...) {
        return {};
    }
}

bool Valid(const ClientInfo& info)
{
    return info.version == "v3" && QWMHelper::IsValidGuid(info.clientId);
}

// One pass of the writer and the reader over a helper holding the file.
template <typename Files>
void WriterAndReader(const std::string& text, const std::wstring& orvanta, const ClientInfo& before, Files& files,
                     std::shared_ptr<OrvantaUtility::IFileUtil> helper)
{
    ClientInfoHandler handler(helper);
    const std::wstring path = orvanta + L"\\ClientInfo.json";

    Check(handler.createNewClientIdIfNeeded(true), "the writer answered false over a writable folder");
    std::string after;
    Check(files.read(path, after), "no file after the writer");
    if (Valid(before)) {
        Check(after == text, "a valid file was rewritten");
    } else {
        Check(after == Compact(OrvantaUtility::DeviceIdGenerator::createClientID()),
              "the rewritten file is not the compact text of the identifier");
    }
    Check(Valid(handler.parseClientInfo(after)), "the file is not valid after the writer");

    // The reader on the original text: the stored GUID, or "".
    files.write(path, text);
    const std::string id = handler.readClientIdFromFile();
    Check(id == (QWMHelper::IsValidGuid(before.clientId) ? before.clientId : std::string()),
          "the reader answered \"" + id.substr(0, 80) + "\"");
}

struct InMemory
{
    std::shared_ptr<utiltest::MemoryFileUtil> util = std::make_shared<utiltest::MemoryFileUtil>();
    bool read(const std::wstring& path, std::string& out)
    {
        const auto found = util->files.find(path);
        if (found == util->files.end()) {
            return false;
        }
        out = found->second;
        return true;
    }
    void write(const std::wstring& path, const std::string& text) { util->files[path] = text; }
};

struct OnDisk
{
    bool read(const std::wstring& path, std::string& out) { return qztest::ReadWholeFile(path, out); }
    void write(const std::wstring& path, const std::string& text)
    {
        Check(qztest::WriteWholeFile(path, text), "cannot write the test file");
    }
};

std::wstring ScratchFolder()
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"qz-fuzz-client-info-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

int gInputs = 0;

void OneInput(const std::string& text)
{
    ClientInfoHandler parser(std::make_shared<utiltest::MemoryFileUtil>());
    const ClientInfo parsed = parser.parseClientInfo(text);
    const ClientInfo expected = Expected(text);
    Check(parsed.version == expected.version && parsed.clientId == expected.clientId,
          "the record differs from the file format's reading");

    InMemory memory;
    memory.util->folders = {gProgramFiles, gProgramFiles + L"\\Orvanta"};
    memory.write(gProgramFiles + L"\\Orvanta\\ClientInfo.json", text);
    WriterAndReader(text, gProgramFiles + L"\\Orvanta", parsed, memory, memory.util);

    if (++gInputs % 20 == 0) {
        OnDisk disk;
        const std::wstring orvanta = gProgramFiles + L"\\Orvanta";
        CreateDirectoryW(orvanta.c_str(), nullptr);
        disk.write(orvanta + L"\\ClientInfo.json", text);
        WriterAndReader(text, orvanta, parsed, disk, nullptr);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Fixed sources keep the identifier cheap and the same for every input.
    static const OrvantaUtility::DeviceIdSources sources = {[] { return std::string("fuzz user"); },
                                                            [] { return std::string("fuzz disk"); },
                                                            [] { return std::string("fuzz bios"); }};
    const Seam::ScopedOverride<OrvantaUtility::DeviceIdSources> fixed(OrvantaUtility::DeviceIdSourcesHook(), sources);
    gProgramFiles = ScratchFolder();
    const Seam::ScopedOverride<OrvantaUtility::ClientInfoFolderCalls> folders(
        OrvantaUtility::ClientInfoFolderCallsHook(), {&ScratchSpecialFolder});

    qzfuzz::Target target{"fuzz_client_info",
                          {
                              Compact(kStored),
                              "{\"version\":\"v3\",\"clientId\":\"" + kStored + "\"}",
                              "{\r\n  \"clientId\" : \"{" + kStored + "}\",\n  \"version\" : \"v3\", \"x\": [1, {}]\r\n}",
                              "\xEF\xBB\xBF" + Compact(kStored),
                              "{\"clientId\":\"" + kStored + "\",\"version\":3}",
                              "{\"clientId\":\"" + kStored + "\",\"version\":\"v2\"}",
                              "{\"clientId\":null,\"version\":\"v3\",\"clientId\":\"" + kStored + "\"}",
                              "[\"" + kStored + "\",\"v3\"]",
                              "\"v3\"",
                              "",
                          },
                          &OneInput};
    target.dictionary.push_back("\"clientId\"");
    target.dictionary.push_back("\"version\"");
    target.dictionary.push_back("\"v3\"");
    target.dictionary.push_back("\"" + kStored + "\"");
    target.dictionary.push_back(kStored.substr(0, 9));
    const int result = qzfuzz::Run(argc, argv, target);

    const std::wstring orvanta = gProgramFiles + L"\\Orvanta";
    DeleteFileW((orvanta + L"\\ClientInfo.json").c_str());
    DeleteFileW((orvanta + L"\\ClientID.txt").c_str());
    RemoveDirectoryW(orvanta.c_str());
    RemoveDirectoryW(gProgramFiles.c_str());
    return result;
}
