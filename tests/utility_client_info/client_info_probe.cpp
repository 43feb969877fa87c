// Child program of the client-information tests: one case per run, under the
// test's debugger loop, so that the handler's debugger messages are seen as
// written. Files live in memory under V:\pf and V:\cd. Prints "result=<...>";
// exit code 3 for a case it does not know.
#include <windows.h>

#include <shlobj.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "ClientInfoHandler.h"
#include "ClientInfoProbeCases.h"
#include "DeviceIdGenerator.h"
#include "MemoryFileUtil.h"
#include "Seam.h"

using OrvantaUtility::ClientInfoHandler;

namespace {

BOOL WINAPI VirtualFolder(HWND, LPWSTR path, int folder, BOOL)
{
    wcscpy(path, folder == CSIDL_PROGRAM_FILES ? L"V:\\pf" : L"V:\\cd");
    return TRUE;
}

void Result(const std::string& text)
{
    std::printf("result=%s\n", text.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return 3;
    }
    const std::string name = argv[1];
    // Fixed sources: the identifier's own sources write to the debugger too.
    static const OrvantaUtility::DeviceIdSources quiet = {[] { return std::string("user"); },
                                                          [] { return std::string("disk"); },
                                                          [] { return std::string("bios"); }};
    const Seam::ScopedOverride<OrvantaUtility::DeviceIdSources> sources(OrvantaUtility::DeviceIdSourcesHook(), quiet);
    const Seam::ScopedOverride<OrvantaUtility::ClientInfoFolderCalls> folders(
        OrvantaUtility::ClientInfoFolderCallsHook(), {&VirtualFolder});
    auto files = std::make_shared<utiltest::MemoryFileUtil>();
    files->folders = {L"V:\\pf", L"V:\\cd"};
    ClientInfoHandler handler(files);
    const std::wstring path = L"V:\\pf\\Orvanta\\ClientInfo.json";

    // parse:<text>, create-over:<text> with a text of ClientInfoProbeCases.h.
    const std::size_t colon = name.find(':');
    const std::string* text = colon == std::string::npos ? nullptr : clientinfotest::ProbeTextNamed(name.substr(colon + 1));
    if (text != nullptr && name.rfind("parse:", 0) == 0) {
        const OrvantaUtility::ClientInfo info = handler.parseClientInfo(*text);
        Result(info.version + "|" + info.clientId);
    } else if (text != nullptr && name.rfind("create-over:", 0) == 0) {
        files->folders.insert(L"V:\\pf\\Orvanta");
        files->files[path] = *text;
        Result(handler.createNewClientIdIfNeeded(true) ? "true" : "false");
    } else if (name == "create-throws-std" || name == "read-throws-std") {
        files->beforeCall = [](const char*) { throw std::runtime_error("disk gone"); };
        Result(name[0] == 'c' ? (handler.createNewClientIdIfNeeded(true) ? "true" : "false")
                              : handler.readClientIdFromFile());
    } else if (name == "create-throws-other" || name == "read-throws-other") {
        files->beforeCall = [](const char*) { throw 7; };
        Result(name[0] == 'c' ? (handler.createNewClientIdIfNeeded(true) ? "true" : "false")
                              : handler.readClientIdFromFile());
    } else {
        return 3;
    }
    return 0;
}
