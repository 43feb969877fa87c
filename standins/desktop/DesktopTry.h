#pragma once

// The exit codes of qzdesktopuser.exe, one try of qzdesktop.exe at staying on
// Wine's desktop.
namespace DesktopTry {

// No explorer.exe made the desktop window: another try may find one.
constexpr int kNotUp = 1;
// Anything else went wrong.
constexpr int kFailed = 2;
// explorer.exe was up and has left: a new one is to be brought up.
constexpr int kLeft = 3;

} // namespace DesktopTry
