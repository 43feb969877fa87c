#include "Launcher.h"

#include "ConnectionBar.h"
#include "LaunchRequest.h"
#include "Scoped.h"
#include "Trace.h"

const wchar_t kPanorelKey[] = L"SOFTWARE\\Orvanta\\Halvane\\Panorel";
const wchar_t kPanorelEnabledValue[] = L"PanorelEnabled";

bool ReadRegistryDword(HKEY root, const std::wstring& subKey, const std::wstring& valueName, DWORD* value)
{
    Scoped::RegKey key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof data;
    if (RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof data) {
        return false;
    }
    if (value) {
        *value = data;
    }
    return true;
}

bool IsViewerEnabled()
{
    DWORD enabled = 0;
    if (!ReadRegistryDword(HKEY_CURRENT_USER, kPanorelKey, kPanorelEnabledValue, &enabled)) {
        return true;
    }
    return enabled != 0;
}

bool LaunchViewer(const wchar_t* commandLine, bool checkOnly)
{
    TraceLaunch(KTF_INFO, LaunchTrace::DriverEntered);
    LaunchRequest request;
    if (commandLine) {
        request.commandLine = commandLine;
    }
    if (request.commandLine.empty()) {
        TraceLaunch(KTF_ERROR, LaunchTrace::EmptyCommandLine);
        return false;
    }

    request.signedPath = ExtractSignedLaunchFilePath(request.commandLine);
    request.inlineMode = request.signedPath.empty();
    if (request.inlineMode) {
        TraceLaunch(KTF_INFO, LaunchTrace::NoSignedLaunchFile);
        request.launchFileText = ExtractInlineLaunchFile(request.commandLine);
        if (!request.launchFileText.empty()) {
            TraceLaunch(KTF_INFO, LaunchTrace::InlineTextFound);
        } else {
            TraceLaunch(KTF_INFO, LaunchTrace::WholeCommandLineIsText);
            request.launchFileText = request.commandLine;
        }
    }

    if (!IsViewerEnabled()) {
        TraceLaunch(KTF_INFO, LaunchTrace::ViewerSwitchedOff);
        return false;
    }

    const bool barOn = request.inlineMode ? IsConnectionBarOnInText(request.launchFileText)
                                          : IsConnectionBarOnInFile(request.signedPath);
    TraceLaunchText(KTF_INFO, LaunchTrace::ConnectionBar, barOn ? "enabled" : "disabled");
    if (!barOn) {
        return false;
    }
    if (checkOnly) {
        return true;
    }
    return ContinueLaunch(request);
}
