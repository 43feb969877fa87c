// A launch request and where it keeps its launch file: a signed file on disk,
// or inline text.
#pragma once

#include <string>

// What the admission phase learned about one request.
struct LaunchRequest
{
    std::wstring commandLine;    // as the host gave it
    std::wstring signedPath;     // signed launch file, empty when none
    std::wstring launchFileText; // inline launch-file text
    bool inlineMode = true;      // exactly when signedPath is empty
};

// Path of an existing launch file named on the command line, lower-cased; empty when none.
std::wstring ExtractSignedLaunchFilePath(const std::wstring& commandLine);

// Text given after "/KUAContents:" inside double quotes; empty when none.
std::wstring ExtractInlineLaunchFile(const std::wstring& commandLine);
