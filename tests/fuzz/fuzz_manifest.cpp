// Mutated package manifests read by the Nimbrel application helper: no crash,
// no hang, no exception out of the helper, and an answer that is a widened
// byte text.
//
//   fuzz_manifest.exe [iterations] [seed]
//   fuzz_manifest.exe --input <saved input file>
//
// The helper looks for the manifest beside the part of its own executable's
// path before "\VFS\", so the program copies itself into a package folder of
// its own in the temporary folder and runs the copy there, in the current
// folder, where the copy saves a failing input.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FuzzMain.h"
#include "QWMHelper.h"
#include "TestSupport.h"

using qzfuzz::Check;

namespace {

std::vector<std::string> Seeds()
{
    const std::string declared =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Package xmlns=\"http://schemas.microsoft.com/appx/manifest/"
        "foundation/windows10\">\r\n  <Identity Name=\"Orvanta.Nimbrel\" Publisher=\"CN=Orvanta\" "
        "Version=\"24.3.1.7\" ProcessorArchitecture=\"x64\"/>\r\n  <Properties><DisplayName>Nimbrel</DisplayName>"
        "</Properties>\r\n</Package>\r\n";
    std::string huge = declared;
    huge.insert(huge.size() / 2, std::string(8 * 1024 * 1024, ' '));
    return {
        declared,
        "<Package><Identity Version=\"1.0\"/></Package><Package><Identity Version=\"2.0\"/></Package>",
        "<!-- c --><Package><![CDATA[x]]><Identity Version=\"1&amp;2&#x41;\"/></Package>",
        "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE p [<!ENTITY e \"v\">]><p><Identity Version=\"&e;\"/></p>",
        huge,
    };
}

const std::vector<std::string> kTokens = {
    "<", ">", "/>", "</", "<?xml version=\"1.0\"?>", "<Identity", "Identity", " Version=\"", "Version", "\"", "'",
    "=", "&amp;", "&#x", "&#", ";", "<!--", "-->", "<![CDATA[", "]]>", "<!DOCTYPE", "\xEF\xBB\xBF", "\r\n",
    std::string(1, '\0'), "\xff\xfe", "<a>", "</a>", "<Package>", "</Package>", "<n><n><n><n>",
};

std::wstring OwnPath()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size())));
    return path;
}

// Runs a copy of this program from <temp>\QzFuzzManifest-<pid>\Pkg\VFS\ with
// the same arguments and answers its exit code; the folder goes when the copy
// found nothing.
int RunInsidePackage(int argc, char** argv)
{
    std::wstring arguments;
    for (int i = 1; i < argc; ++i) {
        arguments += (i > 1 ? L" \"" : L"\"") + qztest::Wide(argv[i]) + L"\"";
    }
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring base = std::wstring(temp) + L"QzFuzzManifest-" + std::to_wstring(GetCurrentProcessId());
    const std::wstring vfs = base + L"\\Pkg\\VFS";
    for (const std::wstring& folder : {base, base + L"\\Pkg", vfs}) {
        CreateDirectoryW(folder.c_str(), nullptr);
    }
    const std::wstring copy = vfs + L"\\fuzz_manifest.exe";
    int code = 2;
    if (!CopyFileW(OwnPath().c_str(), copy.c_str(), FALSE)) {
        std::fprintf(stderr, "cannot copy the program into a package folder: %lu\n", GetLastError());
    } else {
        const qztest::ProgramRun run = qztest::RunProgram(copy, arguments, {}, false, INFINITE);
        for (const std::string& line : run.lines) {
            std::printf("%s\n", line.c_str());
        }
        code = run.crashed ? 4 : static_cast<int>(run.exitCode);
        if (run.crashed) {
            std::printf("crashed with 0x%08lx\n", run.crashCode);
        } else if (!run.started) {
            std::printf("cannot start the copy in the package folder\n");
        }
    }
    qztest::RemoveTree(base);
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    const std::wstring self = OwnPath();
    const std::size_t vfs = self.find(L"\\VFS\\");
    if (vfs == std::wstring::npos) {
        return RunInsidePackage(argc, argv);
    }
    const std::wstring manifest = self.substr(0, vfs) + L"\\AppxManifest.xml";

    qzfuzz::Target target{"fuzz_manifest", Seeds(),
                          [&manifest](const std::string& input) {
                              Check(qztest::WriteWholeFile(manifest, input), "cannot write the manifest");
                              const std::wstring version = QWMHelper().GetPackageManifestVersion();
                              for (const wchar_t c : version) {
                                  Check(c != L'\0' && c <= 0xFF, "a character that is no widened byte");
                              }
                          },
                          kTokens};
    target.hangSeconds = 30;
    return qzfuzz::Run(argc, argv, target);
}
