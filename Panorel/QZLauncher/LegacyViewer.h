// Which of the two viewers handles a launch.
#pragma once

extern const wchar_t kWindowsAppSdkInstalledValue[]; // HKLM, 0 forces the legacy viewer
extern const wchar_t kEnableLegacyPanorelValue[];    // HKCU, 1 selects the legacy viewer

// True selects the legacy viewer. Every outcome sends exactly one event.
bool DecideLegacyViewer();
