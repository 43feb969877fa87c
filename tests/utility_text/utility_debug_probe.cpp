// Child program of the debug-output tests: runs under the test's debugger loop
// and makes the calls of one case, so the test sees exactly what reaches the
// debugger.
//   utility_debug_probe CASE
#include "DebugPrint.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const std::string kNarrow300(300, 'n');
const std::wstring kWide300(300, L'w');

bool Run(const char* name)
{
    if (std::strcmp(name, "wide-300") == 0) {
        DebugPrintW(__FUNCTION__, __LINE__, L"%s", kWide300.c_str());
    } else if (std::strcmp(name, "ansi-300") == 0) {
        DebugPrintA(__FUNCTION__, __LINE__, "%s", kNarrow300.c_str());
    } else if (std::strcmp(name, "wide-259") == 0) {
        DebugPrintW(__FUNCTION__, __LINE__, L"%s", std::wstring(259, L'w').c_str());
    } else if (std::strcmp(name, "ansi-259") == 0) {
        DebugPrintA(__FUNCTION__, __LINE__, "%s", std::string(259, 'n').c_str());
    } else if (std::strcmp(name, "wide-260") == 0) {
        DebugPrintW(__FUNCTION__, __LINE__, L"%s", std::wstring(260, L'w').c_str());
    } else if (std::strcmp(name, "ansi-260") == 0) {
        DebugPrintA(__FUNCTION__, __LINE__, "%s", std::string(260, 'n').c_str());
    } else if (std::strcmp(name, "wide-plain") == 0) {
        DebugPrintW(__FUNCTION__, __LINE__, L"Input string does not have correct format\n");
    } else if (std::strcmp(name, "ansi-plain") == 0) {
        DebugPrintA(__FUNCTION__, __LINE__, "Input string does not have correct format\n");
    } else if (std::strcmp(name, "wide-conversions") == 0) {
        DebugPrintW(__FUNCTION__, __LINE__, L"FindFirstFile failed Error: %d\n", 3);
        DebugPrintW(__FUNCTION__, __LINE__, L"[%s] %u %I64d\n", L"path", 4294967295u, -5ll);
    } else if (std::strcmp(name, "ansi-conversions") == 0) {
        DebugPrintA(__FUNCTION__, __LINE__, "Failed in createNewClientIdIfNeeded: %s\n", "bad json");
        DebugPrintA(__FUNCTION__, __LINE__, "[%s] %u %I64d\n", "path", 4294967295u, -5ll);
    } else if (std::strcmp(name, "names-and-lines") == 0) {
        DebugPrintW("OrvantaUtility::DeviceIdGenerator::getUuid4FromString", 10, L"same %d\n", 7);
        DebugPrintW("other", 99999, L"same %d\n", 7);
        DebugPrintW(nullptr, -1, L"same %d\n", 7);
        DebugPrintA("OrvantaUtility::ClientInfoHandler::readClientIdFromFile", 10, "same %d\n", 7);
        DebugPrintA(nullptr, 0, "same %d\n", 7);
    } else if (std::strcmp(name, "long-argument-then-short") == 0) {
        // Each call formats into its own buffer: nothing of a long message
        // is left over for the next one.
        DebugPrintA(__FUNCTION__, __LINE__, "%s", kNarrow300.c_str());
        DebugPrintA(__FUNCTION__, __LINE__, "short\n");
        DebugPrintW(__FUNCTION__, __LINE__, L"%s", kWide300.c_str());
        DebugPrintW(__FUNCTION__, __LINE__, L"short\n");
    } else if (std::strcmp(name, "wide-non-ascii") == 0) {
        // The cut counts UTF-16 units, not the bytes of any narrow form.
        DebugPrintW(__FUNCTION__, __LINE__, L"%s", std::wstring(300, L'\u00e9').c_str());
    } else if (std::strcmp(name, "null-format") == 0) {
        DebugPrintW(__FUNCTION__, __LINE__, nullptr);
        DebugPrintA(__FUNCTION__, __LINE__, nullptr);
    } else if (std::strcmp(name, "prefix-and-cut") == 0) {
        DebugPrintW(__FUNCTION__, __LINE__, L"Hash string is too short: %s\n", kWide300.c_str());
        DebugPrintA(__FUNCTION__, __LINE__, "Hash string is too short: %s\n", kNarrow300.c_str());
    } else {
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        return 2;
    }
    return Run(argv[1]) ? 0 : 3;
}
