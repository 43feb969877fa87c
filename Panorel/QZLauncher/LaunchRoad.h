// The launch road after admission: viewer choice, the viewer's path beside the
// host, its publisher check, then the hand-over and start.
#pragma once

#include "LaunchRequest.h"

#include <windows.h>

#include <string>

// Viewer executables, named relative to the host executable's folder.
extern const wchar_t kLegacyViewerName[];  // "\Legacy\PNClassic.exe"
extern const wchar_t kCurrentViewerName[]; // "\Orvanta.Panorel.App.exe"
extern const wchar_t kViewerPublisher[];   // "Orvanta Systems, Inc"

// Answers whether the viewer process was created.
bool ContinueLaunch(const LaunchRequest& request);

// Full path of the chosen viewer in the host executable's folder, however long
// the host's path; empty when that path cannot be had or has no folder.
using ModuleFileNameCall = DWORD(WINAPI*)(HMODULE module, LPWSTR path, DWORD size);
std::wstring ViewerPathBesideHost(bool legacy, ModuleFileNameCall moduleFileName = &::GetModuleFileNameW);
