#include "Launcher.h"

#include "ConnectionBar.h"
#include "LaunchRequest.h"
#include "LaunchRoad.h"
#include "LauncherRegistry.h"
#include "Trace.h"

#include <windows.h>

const wchar_t kPanorelEnabledValue[] = L"PanorelEnabled";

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
