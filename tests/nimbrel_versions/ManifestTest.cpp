// The package manifest's version as a packaged host sees it: the probe program
// is copied into a package folder below a "\VFS\" folder, beside manifests of
// every shape, and asked what it reads.
#include "QWMHelper.h"

#include "NimbrelTestKeys.h"
#include "RegistryEdits.h"
#include "Scoped.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <map>
#include <string>
#include <vector>

namespace {

using nimbreltest::kUninstall;
const std::wstring kProbeInPackage = L"VFS\\ProgramFilesX64\\Nimbrel\\nimbrel_manifest_probe.exe";

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

std::string Manifest(const std::string& identity)
{
    return kDeclaration +
           "<Package xmlns=\"http://schemas.microsoft.com/appx/manifest/foundation/windows10\">\r\n"
           "  " +
           identity + "\r\n  <Properties><DisplayName>Nimbrel</DisplayName></Properties>\r\n</Package>\r\n";
}

// The folder and every folder above it that is missing.
bool MakeFolders(const std::wstring& path)
{
    const int status = SHCreateDirectoryExW(nullptr, path.c_str(), nullptr);
    return status == ERROR_SUCCESS || status == ERROR_ALREADY_EXISTS;
}

// A package folder in a scratch folder, with the probe somewhere inside it.
class Package
{
public:
    explicit Package(const std::wstring& probeRelative = kProbeInPackage)
    {
        root = folder.makeFolder(L"Pkg");
        probe = root + L"\\" + probeRelative;
        const std::wstring probeFolder = probe.substr(0, probe.rfind(L'\\'));
        EXPECT_TRUE(MakeFolders(probeFolder));
        const BOOL copied =
            CopyFileW((qztest::BinDir() + L"\\nimbrel_manifest_probe.exe").c_str(), probe.c_str(), FALSE);
        const DWORD error = GetLastError();
        EXPECT_TRUE(copied) << error;
    }

    // Bytes as given, relative to the package folder.
    void Write(const std::string& bytes, const std::wstring& relative = L"AppxManifest.xml") const
    {
        ASSERT_TRUE(qztest::WriteWholeFile(root + L"\\" + relative, bytes));
    }

    // What the probe answered, by name.
    std::map<std::string, std::string> Ask() const
    {
        const qztest::ProgramRun run = qztest::RunProgram(probe, L"");
        EXPECT_TRUE(run.started);
        EXPECT_FALSE(run.crashed);
        EXPECT_EQ(run.exitCode, 0u);
        std::map<std::string, std::string> answers;
        for (const std::string& line : run.lines) {
            const std::size_t equals = line.find('=');
            if (equals != std::string::npos) {
                answers[line.substr(0, equals)] = line.substr(equals + 1);
            }
        }
        return answers;
    }

    std::string ManifestVersion() const { return Ask()["manifest"]; }

    qztest::ScratchFolder folder;
    std::wstring root;
    std::wstring probe;
};

struct ManifestCase
{
    const char* name;
    std::string bytes;
    std::string expected; // UTF-8 of what the probe read
};

void PrintTo(const ManifestCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<ManifestCase> ManifestCases()
{
    std::string deep = kDeclaration + "<Package>";
    for (int i = 0; i < 5000; ++i) {
        deep += "<a>";
    }
    std::string huge = kDeclaration + "<Package><!--" + std::string(24 * 1024 * 1024, ' ') +
                       "--><Identity Version=\"7.7.7.7\"/>";
    for (int i = 0; i < 100000; ++i) {
        huge += "<Pad n=\"x\"/>";
    }
    huge += "</Package>";
    return {
        {"with the declaration", Manifest("<Identity Name=\"Orvanta.Nimbrel\" Version=\"24.3.1.7\"/>"), "24.3.1.7"},
        {"byte-order mark first", "\xEF\xBB\xBF" + Manifest("<Identity Version=\"1.2.3.4\"/>"), "1.2.3.4"},
        {"a comment as the first node", "<!-- made by the packager -->\r\n<Package><Identity Version=\"5.0\"/></Package>",
         "5.0"},
        {"the root element first: nothing follows it", "<Package><Identity Version=\"1.2.3.4\"/></Package>", ""},
        {"the root element first, a second one after it",
         "<Package><Identity Version=\"1.0\"/></Package><Package><Identity Version=\"2.0\"/></Package>", "2.0"},
        {"Identity after another child", Manifest("<Properties/><Identity Version=\"3.1\"/>"), "3.1"},
        {"the first of two Identity elements",
         Manifest("<Identity Version=\"3.1\"/><Identity Version=\"3.2\"/>"), "3.1"},
        {"Identity only further down", Manifest("<X><Identity Version=\"1.0\"/></X>"), ""},
        {"Identity in other letter case", Manifest("<identity Version=\"1.0\"/>"), ""},
        {"no Version attribute", Manifest("<Identity Name=\"Orvanta.Nimbrel\"/>"), ""},
        {"version in other letter case", Manifest("<Identity version=\"1.0\"/>"), ""},
        {"an empty Version", Manifest("<Identity Version=\"\"/>"), ""},
        {"any root element name", kDeclaration + "<Other><Identity Version=\"9\"/></Other>", "9"},
        {"entities are processed", Manifest("<Identity Version=\"1&amp;2&#x41;\"/>"), "1&2A"},
        {"blanks in the value are kept", Manifest("<Identity Version=\" 1.0  \"/>"), " 1.0  "},
        {"each byte becomes one character", Manifest("<Identity Version=\"1.0-\xC3\xA9\"/>"), "1.0-\xC3\x83\xC2\xA9"},
        {"only the declaration", kDeclaration, ""},
        {"empty file", "", ""},
        {"malformed: unclosed element", kDeclaration + "<Package><Identity Version=\"1.0\">", ""},
        {"malformed: bad attribute", Manifest("<Identity Version=1.0/>"), ""},
        {"malformed: mismatched end tag", kDeclaration + "<Package><Identity Version=\"1.0\"/></Pkg>", ""},
        {"not XML at all", std::string("\x00\x01\x02PK\x03\x04", 8), ""},
        {"nesting too deep", deep, ""},
        {"a huge manifest", huge, "7.7.7.7"},
    };
}

class NimbrelManifest : public ::testing::TestWithParam<ManifestCase>
{
};

TEST_P(NimbrelManifest, VersionOfTheFirstIdentityAfterTheFirstNode)
{
    const ManifestCase& c = GetParam();
    Package package;
    package.Write(c.bytes);
    EXPECT_EQ(package.ManifestVersion(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Shapes, NimbrelManifest, ::testing::ValuesIn(ManifestCases()));

TEST(NimbrelManifestPath, PackageFolderIsBeforeTheFirstVfs)
{
    Package package(L"VFS\\A\\VFS\\B\\nimbrel_manifest_probe.exe");
    package.Write(Manifest("<Identity Version=\"1.0\"/>"));
    package.Write(Manifest("<Identity Version=\"2.0\"/>"), L"VFS\\A\\AppxManifest.xml");
    EXPECT_EQ(package.ManifestVersion(), "1.0");
}

TEST(NimbrelManifestPath, NoManifestOrNoPackage)
{
    {
        Package package;
        EXPECT_EQ(package.ManifestVersion(), "") << "no manifest in the package folder";
    }
    {
        // The search for "\VFS\" is case-sensitive.
        Package package(L"vfs\\Nimbrel\\nimbrel_manifest_probe.exe");
        package.Write(Manifest("<Identity Version=\"1.0\"/>"));
        EXPECT_EQ(package.ManifestVersion(), "");
    }
    {
        // Only a manifest beside the executable, none before "\VFS\".
        Package package;
        package.Write(Manifest("<Identity Version=\"1.0\"/>"), L"VFS\\ProgramFilesX64\\Nimbrel\\AppxManifest.xml");
        EXPECT_EQ(package.ManifestVersion(), "");
    }
    {
        // A folder in the manifest's place.
        Package package;
        ASSERT_TRUE(CreateDirectoryW((package.root + L"\\AppxManifest.xml").c_str(), nullptr));
        EXPECT_EQ(package.ManifestVersion(), "");
    }
    // The test program itself lies in no package.
    EXPECT_EQ(QWMHelper().GetPackageManifestVersion(), L"");
}

TEST(NimbrelManifestPath, ManifestLockedByItsWriterReadsAsEmpty)
{
    Package package;
    package.Write(Manifest("<Identity Version=\"1.0\"/>"));
    const std::wstring manifest = package.root + L"\\AppxManifest.xml";
    Scoped::Handle locked(
        CreateFileW(manifest.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(locked);
    EXPECT_EQ(package.ManifestVersion(), "");
    locked.reset();
    EXPECT_EQ(package.ManifestVersion(), "1.0");
}

// A packaged install takes the manifest's version; any other the uninstall
// key's "DisplayVersion".
class NimbrelPackagedAppVersion : public ::testing::Test
{
protected:
    void SetUp() override
    {
        edits.RemoveEverywhere(kUninstall, L"ApplicationType");
        edits.RemoveEverywhere(kUninstall, L"DisplayVersion");
        edits.RemoveEverywhere(L"SOFTWARE\\Orvanta\\Install", L"QwmPackageType");
    }
    utiltest::RegistryEdits edits;
};

TEST_F(NimbrelPackagedAppVersion, ApplicationTypeUnderTheUserOnlyStillCountsAsPackaged)
{
    Package package;
    package.Write(Manifest("<Identity Version=\"24.3.1.7\"/>"));
    ASSERT_TRUE(edits.SetString(HKEY_LOCAL_MACHINE, utiltest::kWow64View, kUninstall, L"DisplayVersion", L"9.9"));
    ASSERT_TRUE(edits.SetString(HKEY_CURRENT_USER, 0, kUninstall, L"DisplayVersion", L"8.8"));

    EXPECT_EQ(package.Ask()["app"], "9.9") << "not packaged";
    ASSERT_TRUE(edits.SetString(HKEY_CURRENT_USER, 0, kUninstall, L"ApplicationType", L"Win32"));
    std::map<std::string, std::string> answers = package.Ask();
    EXPECT_EQ(answers["app"], "24.3.1.7");
    EXPECT_EQ(answers["manifest"], "24.3.1.7");

    // Packaged with a manifest that has no version: empty, no fallback.
    package.Write(Manifest("<Identity/>"));
    EXPECT_EQ(package.Ask()["app"], "");
}

TEST(NimbrelHostName, BaseNameDropsOnlyTheLastExtension)
{
    Package package(L"VFS\\my.probe.v2.exe");
    EXPECT_EQ(package.Ask()["base"], "my.probe.v2");
    EXPECT_EQ(QWMHelper().GetHostExeBaseName(), "nimbrel_versions_tests");
}

} // namespace
