#pragma once

// The utility library's file helper as its users see it, so that they can be
// given another implementation.

#include <windows.h>

#include <cstdint>
#include <ctime>
#include <list>
#include <string>

#include "ICryptApi.h"

namespace OrvantaUtility {

// ATL's CStringW does not come with this tool chain. The one operation that
// takes it takes a copy of the text, as a CStringW passed by value is.
using CStringW = std::wstring;

class IFileUtil
{
public:
    virtual ~IFileUtil() = default;

    // MD5 digest of the file as 32 lower-case hexadecimal characters, or "".
    // *lastError is 0, or the Windows error of the step that failed. Nothing of
    // crypt is called for a file that does not exist or does not open.
    virtual std::wstring GetFileMd5Hex(ICryptApi* crypt, const std::wstring& path, DWORD* lastError) = 0;
    // The file's bytes passed through crypt's Transform and read as UTF-8, or
    // "". Invalid UTF-8 throws std::range_error. Files over 2 GiB are refused
    // (ERROR_FILE_TOO_LARGE).
    virtual std::wstring ReadTransformedFileText(ICryptApi* crypt, const std::wstring& path, DWORD* lastError) = 0;
    // Wide printf-style formatting with the C runtime's conversions; "" for an
    // encoding error.
    virtual std::wstring FormatString(std::wstring format, ...) = 0;
    // The fixed file version as "a.b.c.d", or "" (no path, no version block).
    virtual std::wstring GetFileVersionString(const wchar_t* path) = 0;
    // GetFileVersionString of this process's executable.
    virtual std::wstring GetHostExeVersion() = 0;
    // The text after the last backslash of an existing path, or "".
    virtual std::wstring GetFileNameFromPath(const std::wstring& path) = 0;
    // This process's executable path up to and including its last backslash,
    // or "".
    virtual std::wstring GetHostExeDirectory() = 0;
    // Sets an Everyone entry (kind 0 all, 1 read, 2 write, 3 execute rights,
    // inherited by folders and files below) in the object's access list. Any
    // other kind, and any failing step, leaves the object as it was.
    virtual void GrantEveryoneAccess(CStringW path, int kind) = 0;

    // With impersonate true the next four run as the logged-on user (the user
    // of explorer.exe) and answer false when that fails; before returning
    // they give the calling thread back the token it had (or none).

    // out gets the whole file; true when at least one byte was read. Files of
    // 4 GiB or more are refused.
    virtual bool ReadFileToString(const std::wstring& path, std::string& out, bool impersonate) = 0;
    // Reads up to `bytes` bytes into buffer; true when the file was opened. The
    // text is neither terminated nor checked.
    virtual bool ReadFileToBuffer(const wchar_t* path, wchar_t* buffer, DWORD bytes, bool impersonate) = 0;
    // Creates or truncates the file and writes the bytes; true when the file
    // was created, whether or not every byte arrived.
    virtual bool WriteStringToFile(const std::wstring& path, const std::string& data, bool impersonate) = 0;
    // The same with the text's UTF-16 units (no terminator, no byte-order
    // mark). False for a null text.
    virtual bool WriteWideTextToFile(const wchar_t* path, const wchar_t* text, bool impersonate) = 0;
    // Deletes the path (a file or a whole folder) through the shell, to the
    // recycle bin unless permanent; no dialog is ever shown. *existed tells
    // whether the path existed for the caller. True when the shell deleted it.
    virtual bool DeleteFileViaShell(const wchar_t* path, bool* existed, bool permanent, bool impersonate) = 0;

    // Deletes the files in dir and, recursively, the subfolders whose last
    // access is older than the given age; folders that end up empty are
    // removed, except the first folder this process ever cleaned up. Linked
    // folders are left alone, never entered. Status 0 (dir removed), E_FAIL, or
    // ERROR_UNABLE_TO_CLEAN when a file could not be deleted.
    virtual int64_t CleanUpDirectory(const std::wstring& dir, int days, int hours, int minutes, int seconds) = 0;
    // Creates a shell link to target; true when linkPath exists already (it is
    // not rewritten) or the link was saved.
    virtual bool CreateShortcut(const std::wstring& target, const std::wstring& linkPath,
                                const std::wstring& description, const std::wstring& iconPath) = 0;
    // Names (not paths) of the subfolders of dir, in the order the system
    // lists them; each one and every failure goes to the debugger output.
    virtual std::list<std::wstring> EnumerateDirectories(const std::wstring& dir) = 0;
    // Local time as "dd-mm-yyyy HH:MM:SS", or "" for a time the runtime
    // cannot convert.
    virtual std::wstring FormatTime(time_t time) = 0;
    // The text between the first `begin` and the next `end`, or "".
    virtual std::wstring ExtractBetweenMarkers(const std::wstring& text, const std::wstring& begin,
                                               const std::wstring& end) = 0;
    // Seconds since 1970-01-01 UTC, or 0 for a null pointer.
    virtual int64_t FileTimeToUnixSeconds(const FILETIME* fileTime) = 0;
    virtual bool FileExists(const std::wstring& path) = 0;
    virtual bool MakeDirectory(const std::wstring& path) = 0;
    // *size = the file's length in bytes; false (and *size untouched) for a
    // folder or a path that cannot be looked up. The file is not opened, so
    // another handle's sharing does not stand in the way.
    virtual bool QueryFileSize(const std::wstring& path, std::uint64_t* size) = 0;
};

} // namespace OrvantaUtility
