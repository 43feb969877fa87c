// Hand-over of inline launch-file text to the viewer and the viewer's start.
#pragma once

#include "LaunchRequest.h"
#include "Seam.h"

#include <windows.h>
#include <sddl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>


// Windows calls of the hand-over, a process-wide seam (Seam.h). Tests put their
// own table in place to make any one of them fail; releases (CloseHandle,
// UnmapViewOfFile, LocalFree, DeleteProcThreadAttributeList) stay real.
struct HandoverCalls
{
    decltype(&::OpenProcessToken) openProcessToken;
    decltype(&::GetTokenInformation) getTokenInformation;
    decltype(&::IsValidSid) isValidSid;
    decltype(&::ConvertSidToStringSidW) convertSidToStringSid;
    decltype(&::ConvertStringSecurityDescriptorToSecurityDescriptorW) convertStringSecurityDescriptor;
    decltype(&::CreateFileMappingW) createFileMapping;
    decltype(&::MapViewOfFile) mapViewOfFile;
    decltype(&::CreatePipe) createPipe;
    decltype(&::SetHandleInformation) setHandleInformation;
    decltype(&::WriteFile) writeFile;
    decltype(&::InitializeProcThreadAttributeList) initializeProcThreadAttributeList;
    decltype(&::UpdateProcThreadAttribute) updateProcThreadAttribute;
    decltype(&::CreateProcessW) createProcess;
    decltype(&::AllowSetForegroundWindow) allowSetForegroundWindow;
};

const HandoverCalls& PlatformHandoverCalls();
Seam::Hook<HandoverCalls>& HandoverCallsHook();

constexpr DWORD kTokenUserSidInvalidCode = 1337;
constexpr std::size_t kStandardInputBufferChars = 520;
extern const wchar_t kContentSizeSwitch[]; // "/kuacontentsize:"
extern const wchar_t kFileContentSwitch[]; // "/kuafilecontent:"

// SID string of the token's user; empty (and traced) on failure.
std::wstring GetTokenUserSidString(HANDLE token);

// "D:P(A;;FRFW;;;<user>)" for the process's user; the output is LocalAlloc
// memory (a Scoped::SecurityDescriptor through put()).
bool BuildCurrentUserSecurityDescriptor(PSECURITY_DESCRIPTOR* descriptor);

// Bytes of the mapping for inline text of `characters` UTF-16 units: the text and
// its NUL. Nothing when that does not fit the 31 bits the viewer is told.
std::optional<DWORD> MappingSizeForText(std::size_t characters);

// "/kuacontentsize:<bytes> /kuafilecontent:<handle>" as the viewer reads it.
std::wstring FormatStandardInputText(DWORD mappingBytes, HANDLE mapping);

// Hand-over and start for a viewer command line built by BuildViewerCommandLine:
// inline text goes through a current-user-only mapping whose handle and size the
// viewer reads from its standard input; a signed launch file needs nothing more.
// The viewer inherits exactly the mapping and the pipe's read end (a handle
// list in the extended startup information), nothing at all when it gets
// neither, never another inheritable handle of the host's. Failures before the
// start are traced and the viewer starts with what there is; a handle list that
// cannot be made leaves the viewer without inherited handles, as without a
// mapping. Answers whether CreateProcessW succeeded; releases everything it made.
bool HandOverAndStartViewer(const std::wstring& viewerCommandLine, const LaunchRequest& request);

// BuildViewerCommandLine and HandOverAndStartViewer in one.
bool StartViewer(const std::wstring& viewerPath, const LaunchRequest& request);
