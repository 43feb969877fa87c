#pragma once

// Keeper of the client-information file ClientInfo.json: a small JSON object
// with the client identifier and the format version, written once and then
// left alone while it stays valid, so that the stored identifier survives a
// later change of the device identifier. The older ClientID.txt beside it is
// only ever deleted.

#include <windows.h>

#include <memory>
#include <string>

#include "IFileUtil.h"
#include "Seam.h"

namespace OrvantaUtility {

extern const std::string ClientIdKey;          // "clientId"
extern const std::string ClientInfoVersionKey; // "version"
extern const std::string ClientInfoVersionV3;  // "v3", the only version written or accepted

// What the file says; a field the file lacks is "".
struct ClientInfo
{
    std::string version;
    std::string clientId;
};

class ClientInfoHandler
{
public:
    // An empty pointer: the handler makes its own FileUtil.
    explicit ClientInfoHandler(std::shared_ptr<IFileUtil> fileUtil);

    // Makes sure a valid ClientInfo.json exists in "<Program Files>\Orvanta"
    // (useProgramFiles) or "<common application data>\Orvanta", writing a new
    // one with the current device identifier when it is missing or not valid;
    // deletes ClientID.txt there. True when the file was valid or has been
    // written; false, with the file untouched, when it exists but does not
    // open for reading. Never throws.
    bool createNewClientIdIfNeeded(bool useProgramFiles);
    // The identifier of the Program Files file, else of the common application
    // data one; "" when the file there holds no GUID. The version is not
    // looked at. Never throws.
    std::string readClientIdFromFile();

    // JSON text to record. A text that does not parse, or a key whose value is
    // not a string, gives both fields empty (with a debugger message).
    ClientInfo parseClientInfo(const std::string& text);
    // Compact JSON of the identifier and "v3". Text that is not UTF-8 throws.
    std::string buildClientInfoJson(const std::string& clientId);

private:
    std::shared_ptr<IFileUtil> fileUtil;
};

// The special-folder query of the handler, a process-wide seam (Seam.h), so
// that a test can place the files elsewhere or make the query fail.
struct ClientInfoFolderCalls
{
    BOOL(WINAPI* getSpecialFolderPath)(HWND owner, LPWSTR path, int folder, BOOL create);
};
const ClientInfoFolderCalls& PlatformClientInfoFolderCalls();
Seam::Hook<ClientInfoFolderCalls>& ClientInfoFolderCallsHook();

} // namespace OrvantaUtility
