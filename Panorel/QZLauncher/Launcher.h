// The driver behind the command-line exports: admission of a request, then,
// in launch mode, the launch road.
#pragma once

extern const wchar_t kPanorelEnabledValue[]; // "PanorelEnabled", HKCU under kPanorelKey

// A missing or unreadable switch counts as enabled; only a read 0 switches the viewer off.
bool IsViewerEnabled();

// Runs a request until its first refusal; in check mode stops once admission passes.
bool LaunchViewer(const wchar_t* commandLine, bool checkOnly);
