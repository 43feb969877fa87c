// Where a launch request keeps its launch file: a signed file on disk, or inline text.
#pragma once

#include <string>

// Path of an existing launch file named on the command line, lower-cased; empty when none.
std::wstring ExtractSignedLaunchFilePath(const std::wstring& commandLine);

// Text given after "/KUAContents:" inside double quotes; empty when none.
std::wstring ExtractInlineLaunchFile(const std::wstring& commandLine);
