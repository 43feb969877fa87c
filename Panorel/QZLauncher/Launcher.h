// The driver behind the command-line exports.
#pragma once

#include <windows.h>

#include <string>

// What the admission phase learned about one request.
struct LaunchRequest
{
    std::wstring commandLine;    // as the host gave it
    std::wstring signedPath;     // signed launch file, empty when none
    std::wstring launchFileText; // inline launch-file text
    bool inlineMode = true;      // exactly when signedPath is empty
};

// Per-user viewer switch and the machine-side values of the legacy decision live here.
extern const wchar_t kPanorelKey[];            // "SOFTWARE\Orvanta\Halvane\Panorel"
extern const wchar_t kPanorelEnabledValue[];   // "PanorelEnabled"

// REG_DWORD read in the process's own view; a value of another type or size counts as absent.
bool ReadRegistryDword(HKEY root, const std::wstring& subKey, const std::wstring& valueName, DWORD* value);

// A missing or unreadable switch counts as enabled; only a read 0 switches the viewer off.
bool IsViewerEnabled();

// Runs a request until its first refusal; in check mode stops once admission passes.
bool LaunchViewer(const wchar_t* commandLine, bool checkOnly);

// The road after admission: viewer choice, publisher check, hand-over and start.
bool ContinueLaunch(const LaunchRequest& request);

// Viewer executables, named relative to the host executable's folder.
extern const wchar_t kLegacyViewerName[];  // "\Legacy\PNClassic.exe"
extern const wchar_t kCurrentViewerName[]; // "\Orvanta.Panorel.App.exe"
extern const wchar_t kViewerPublisher[];   // "Orvanta Systems, Inc"

// Full path of the chosen viewer in the host executable's folder, however long
// the host's path; empty when that path cannot be had or has no folder.
using ModuleFileNameCall = DWORD(WINAPI*)(HMODULE module, LPWSTR path, DWORD size);
std::wstring ViewerPathBesideHost(bool legacy, ModuleFileNameCall moduleFileName = &::GetModuleFileNameW);
