#include "ClientInfoHandler.h"

#include <shlobj.h>

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>

#include "DebugPrint.h"
#include "DeviceIdGenerator.h"
#include "FileUtil.h"
#include "QWMHelper.h"

namespace OrvantaUtility {

const std::string ClientIdKey = "clientId";
const std::string ClientInfoVersionKey = "version";
const std::string ClientInfoVersionV3 = "v3";

namespace {

const wchar_t kOrvantaFolder[] = L"\\Orvanta";
const wchar_t kClientInfoFile[] = L"\\ClientInfo.json";
const wchar_t kOldClientIdFile[] = L"\\ClientID.txt";

constexpr ClientInfoFolderCalls kPlatformCalls = {&SHGetSpecialFolderPathW};
Seam::Hook<ClientInfoFolderCalls> gFolderCalls(kPlatformCalls);

// "<special folder>\Orvanta", or "" when the system cannot name the special
// folder: the files are then never looked for at the root of the current
// drive.
std::wstring OrvantaFolder(bool programFiles)
{
    wchar_t folder[MAX_PATH] = {};
    const int which = programFiles ? CSIDL_PROGRAM_FILES : CSIDL_COMMON_APPDATA;
    if (!gFolderCalls.current().getSpecialFolderPath(nullptr, folder, which, FALSE)) {
        return {};
    }
    folder[MAX_PATH - 1] = L'\0';
    if (folder[0] == L'\0') {
        return {};
    }
    return std::wstring(folder) + kOrvantaFolder;
}

// Permanent deletion through the shell, in the identity of the process. A
// folder standing where one of our files belongs is not ours: the shell would
// take it with everything in it, so it is left alone (and the write that
// follows fails).
void DeleteUnlessFolder(IFileUtil& fileUtil, const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return;
    }
    bool existed = false;
    fileUtil.DeleteFileViaShell(path.c_str(), &existed, true, false);
}

} // namespace

const ClientInfoFolderCalls& PlatformClientInfoFolderCalls()
{
    return kPlatformCalls;
}

Seam::Hook<ClientInfoFolderCalls>& ClientInfoFolderCallsHook()
{
    return gFolderCalls;
}

ClientInfoHandler::ClientInfoHandler(std::shared_ptr<IFileUtil> fileUtil_)
    : fileUtil(fileUtil_ ? std::move(fileUtil_) : std::make_shared<FileUtil>())
{
}

bool ClientInfoHandler::createNewClientIdIfNeeded(bool useProgramFiles)
{
    try {
        const std::wstring folder = OrvantaFolder(useProgramFiles);
        if (folder.empty()) {
            return false;
        }
        // Usually there already.
        fileUtil->MakeDirectory(folder);

        const std::wstring oldFile = folder + kOldClientIdFile;
        if (fileUtil->FileExists(oldFile)) {
            DeleteUnlessFolder(*fileUtil, oldFile);
        }

        const std::wstring path = folder + kClientInfoFile;
        if (fileUtil->FileExists(path)) {
            // Only what was read can be found not valid. The whole-file read
            // fails for an empty file too; its size tells the two apart. A
            // file with bytes that could not be read (another handle holds it,
            // a lock, an I/O error) may hold the identifier that is meant to
            // stay, so it is kept. An empty one reads as "".
            std::string text;
            if (!fileUtil->ReadFileToString(path, text, false)) {
                std::uint64_t size = 0;
                if (!fileUtil->QueryFileSize(path, &size) || size != 0) {
                    return false;
                }
            }
            const ClientInfo info = parseClientInfo(text);
            if (info.version == ClientInfoVersionV3 && QWMHelper::IsValidGuid(info.clientId)) {
                return true;
            }
            DeleteUnlessFolder(*fileUtil, path);
        }

        // An identifier that could not be computed ("" when the hash fails)
        // would make a file that is not valid either: nothing is written.
        const std::string clientId = DeviceIdGenerator::createClientID();
        if (!QWMHelper::IsValidGuid(clientId)) {
            return false;
        }
        return fileUtil->WriteStringToFile(path, buildClientInfoJson(clientId), false);
    } catch (const std::exception& e) {
        DebugPrintA(__FUNCTION__, __LINE__, "Failed in createNewClientIdIfNeeded: %s\n", e.what());
        return false;
    } catch (...) {
        return false;
    }
}

std::string ClientInfoHandler::readClientIdFromFile()
{
    // Set only once the identifier has passed the GUID test, so an exception
    // on the way leaves "".
    std::string result;
    try {
        const std::wstring programFiles = OrvantaFolder(true);
        std::wstring path = programFiles.empty() ? std::wstring() : programFiles + kClientInfoFile;
        if (path.empty() || !fileUtil->FileExists(path)) {
            const std::wstring commonData = OrvantaFolder(false);
            path = commonData.empty() ? std::wstring() : commonData + kClientInfoFile;
        }
        if (!path.empty() && fileUtil->FileExists(path)) {
            std::string text;
            fileUtil->ReadFileToString(path, text, false);
            std::string clientId = parseClientInfo(text).clientId;
            if (QWMHelper::IsValidGuid(clientId)) {
                result = std::move(clientId);
            }
        }
    } catch (const std::exception& e) {
        DebugPrintA(__FUNCTION__, __LINE__, "Failed in readClientIdFromFile: %s\n", e.what());
    } catch (...) {
        DebugPrintA(__FUNCTION__, __LINE__, "Failed in readClientIdFromFile\n");
    }
    return result;
}

ClientInfo ClientInfoHandler::parseClientInfo(const std::string& text)
{
    ClientInfo info;
    try {
        // No callback, exceptions on, comments refused.
        const nlohmann::json value = nlohmann::json::parse(text, nullptr, true, false);
        if (value.is_object()) {
            const auto version = value.find(ClientInfoVersionKey);
            if (version != value.end()) {
                info.version = version->get<std::string>();
            }
            const auto clientId = value.find(ClientIdKey);
            if (clientId != value.end()) {
                info.clientId = clientId->get<std::string>();
            }
        }
    } catch (const std::exception& e) {
        DebugPrintA(__FUNCTION__, __LINE__, "Failed to parse client info from file: %s\n", e.what());
        return ClientInfo{};
    }
    return info;
}

std::string ClientInfoHandler::buildClientInfoJson(const std::string& clientId)
{
    // The object keeps its keys sorted: "clientId" comes out first.
    nlohmann::json object = nlohmann::json::object();
    object[ClientInfoVersionKey] = ClientInfoVersionV3;
    object[ClientIdKey] = clientId;
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

} // namespace OrvantaUtility
