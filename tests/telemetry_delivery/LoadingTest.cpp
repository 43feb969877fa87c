// Where both loaders find the analytics library, with the files really
// placed: beside the host program, under the install folder of either hive,
// under a given folder (with a doubled backslash, ".DLL" in capitals, a full
// path); libraries that are broken, incomplete or absent; the bridge's
// once-only configuration and Unload; telemetry-service sinks sending through
// it from many threads at once; the install-folder readers. Each
// scenario runs in a fresh probe process, most from a copy placed in a
// scratch folder so that nothing lies beside it by accident.
#include "ProbeOutput.h"
#include "TallyportRecord.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

using namespace qztest;
using tallytest::Ansi;
using tallytest::TallyportCall;
using tallytest::TallyportRecording;

namespace {

const wchar_t kInstallKey[] = L"Software\\Orvanta\\Install\\KUA Client";
const wchar_t kInstallValue[] = L"InstallFolder";

// Both install-folder values, restored (or removed) afterwards.
class InstallFolderRegistry
{
public:
    InstallFolderRegistry()
        : machine_(HKEY_LOCAL_MACHINE, 0, kInstallKey, kInstallValue), user_(HKEY_CURRENT_USER, 0, kInstallKey, kInstallValue)
    {
        DeleteValue(HKEY_LOCAL_MACHINE, 0, kInstallKey, kInstallValue);
        DeleteValue(HKEY_CURRENT_USER, 0, kInstallKey, kInstallValue);
    }
    static bool Set(HKEY root, const std::wstring& folder, DWORD type = REG_SZ)
    {
        return WriteString(root, 0, kInstallKey, kInstallValue, folder, type);
    }

private:
    RegistryValueGuard machine_;
    RegistryValueGuard user_;
};

std::wstring Bin(const wchar_t* name)
{
    return BinDir() + L"\\" + name;
}

// Copies a build of the stand-in to folder\relative, creating the folders.
void Place(const std::wstring& folder, const std::wstring& relative, const wchar_t* build = L"Tallyport.dll")
{
    const std::wstring target = folder + L"\\" + relative;
    for (std::size_t slash = target.find(L'\\', folder.size() + 1); slash != std::wstring::npos;
         slash = target.find(L'\\', slash + 1))
        CreateDirectoryW(target.substr(0, slash).c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(Bin(build).c_str(), target.c_str(), FALSE)) << Utf8(target);
}

// A minimal 32-bit DLL: headers and one section holding a return.
std::string ThirtyTwoBitDll()
{
    std::string image(0x400, '\0');
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(&image[0]);
    dos->e_magic = IMAGE_DOS_SIGNATURE;
    dos->e_lfanew = 0x40;
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(&image[0x40]);
    nt->Signature = IMAGE_NT_SIGNATURE;
    nt->FileHeader.Machine = IMAGE_FILE_MACHINE_I386;
    nt->FileHeader.NumberOfSections = 1;
    nt->FileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER32);
    nt->FileHeader.Characteristics = IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_32BIT_MACHINE | IMAGE_FILE_DLL;
    IMAGE_OPTIONAL_HEADER32& opt = nt->OptionalHeader;
    opt.Magic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
    opt.ImageBase = 0x10000000;
    opt.SectionAlignment = 0x1000;
    opt.FileAlignment = 0x200;
    opt.MajorOperatingSystemVersion = 4;
    opt.MajorSubsystemVersion = 4;
    opt.SizeOfImage = 0x2000;
    opt.SizeOfHeaders = 0x200;
    opt.SizeOfCode = 0x200;
    opt.BaseOfCode = 0x1000;
    opt.Subsystem = IMAGE_SUBSYSTEM_WINDOWS_GUI;
    opt.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;
    auto* section = reinterpret_cast<IMAGE_SECTION_HEADER*>(&image[0x40 + sizeof(IMAGE_NT_HEADERS32)]);
    std::memcpy(section->Name, ".text", 5);
    section->Misc.VirtualSize = 0x10;
    section->VirtualAddress = 0x1000;
    section->SizeOfRawData = 0x200;
    section->PointerToRawData = 0x200;
    section->Characteristics = IMAGE_SCN_CNT_CODE | IMAGE_SCN_MEM_EXECUTE | IMAGE_SCN_MEM_READ;
    image[0x200] = static_cast<char>(0xC3);
    return image;
}

// A scratch folder holding a copy of the probe as host.exe.
class HostFolder
{
public:
    HostFolder() { copied_ = CopyFileW(Bin(L"analytics_probe.exe").c_str(), host().c_str(), FALSE) != FALSE; }
    bool ready() const { return copied_; }
    const std::wstring& path() const { return scratch_.path(); }
    std::wstring host() const { return scratch_.file(L"host.exe"); }
    std::wstring sub(const std::wstring& name) const { return scratch_.makeFolder(name); }
    std::wstring write(const std::wstring& name, const std::string& bytes) const { return scratch_.write(name, bytes); }

private:
    ScratchFolder scratch_;
    bool copied_ = false;
};

struct ProbeAnswer
{
    ProgramRun run;
    std::map<std::string, std::string> lines; // first word -> rest, slots as "SLOT <export>"

    std::string get(const std::string& key) const
    {
        const auto it = lines.find(key);
        return it == lines.end() ? std::string("(missing)") : it->second;
    }
};

ProbeAnswer Probe(const std::wstring& exe, const std::wstring& arguments, const EnvList& env = {})
{
    ProbeAnswer answer;
    answer.run = RunProgram(exe, arguments, env);
    for (const std::string& line : answer.run.lines)
    {
        std::size_t split = line.find(' ');
        if (line.rfind("SLOT ", 0) == 0)
            split = line.find(' ', 5);
        if (split == std::string::npos)
            continue;
        answer.lines.emplace(line.substr(0, split), line.substr(split + 1));
    }
    return answer;
}

void ExpectClean(const ProbeAnswer& answer)
{
    ASSERT_TRUE(answer.run.started);
    EXPECT_FALSE(answer.run.timedOut);
    EXPECT_FALSE(answer.run.crashed) << std::hex << answer.run.crashCode;
    EXPECT_EQ(answer.run.exitCode, 0u);
}

// Paths compare after the system's own normalisation, without regard to case.
std::string Normal(const std::string& path)
{
    if (path == "none" || path == "(missing)")
        return path;
    char full[MAX_PATH * 2] = {};
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    std::string out(full, n);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string Module(const ProbeAnswer& answer)
{
    return Normal(answer.get("MODULE"));
}

std::string Expected(const std::wstring& path)
{
    return Normal(Ansi(path));
}

// Quoted for the child's command line; trailing backslashes are doubled so
// that they do not escape the closing quote.
std::wstring Quote(const std::wstring& text)
{
    std::size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == L'\\')
        ++trailing;
    return L"\"" + text + std::wstring(trailing, L'\\') + L"\"";
}

// The six slots whose exports the bridge requires.
const char* const kBridgeRequired[] = {"OrvAnalyticsLogEvent", "OrvAnalyticsLogEventWithProperties",
                                       "OrvAnalyticsLogEventWithPropertiesV2", "OrvAnalyticsLogEventSynchronous",
                                       "OrvAnalyticsSetProperty", "OrvAnalyticsSetCustomDimension"};

struct SearchCase
{
    const char* name;
    bool beside;        // host\Tallyport.dll
    int machine;        // 0 none, 1 folder with the library, 2 empty text, 3 REG_MULTI_SZ, 4 folder without it
    bool user;          // HKCU folder with the library
    const char* winner; // "beside", "machine", "user" or "none"
};

void PrintTo(const SearchCase& c, std::ostream* os)
{
    *os << c.name;
}

const SearchCase kSearchCases[] = {
    {"beside the host wins over the install folder", true, 1, true, "beside"},
    {"machine install folder", false, 1, false, "machine"},
    {"machine install folder wins over the user's", false, 1, true, "machine"},
    {"user install folder when the machine has none", false, 0, true, "user"},
    {"user install folder when the machine value is empty", false, 2, true, "user"},
    {"user install folder when the machine value has another type", false, 3, true, "user"},
    {"a machine folder without the library is not followed by the user's", false, 4, true, "none"},
    {"absent everywhere", false, 0, false, "none"},
};

class SearchOrder : public ::testing::TestWithParam<SearchCase>
{
protected:
    // Lays out the case and answers the expected module path.
    std::string Arrange()
    {
        const SearchCase& c = GetParam();
        EXPECT_TRUE(host.ready());
        const std::wstring machineFolder = host.sub(L"machine");
        const std::wstring userFolder = host.sub(L"user");
        Place(machineFolder, L"Tessel\\Tallyport.dll");
        Place(userFolder, L"Tessel\\Tallyport.dll");
        if (c.beside)
            Place(host.path(), L"Tallyport.dll");
        switch (c.machine)
        {
        case 1:
            EXPECT_TRUE(InstallFolderRegistry::Set(HKEY_LOCAL_MACHINE, machineFolder));
            break;
        case 2:
            EXPECT_TRUE(InstallFolderRegistry::Set(HKEY_LOCAL_MACHINE, L""));
            break;
        case 3:
            EXPECT_TRUE(InstallFolderRegistry::Set(HKEY_LOCAL_MACHINE, machineFolder, REG_MULTI_SZ));
            break;
        case 4:
            EXPECT_TRUE(InstallFolderRegistry::Set(HKEY_LOCAL_MACHINE, host.sub(L"empty")));
            break;
        default:
            break;
        }
        if (c.user)
        {
            EXPECT_TRUE(InstallFolderRegistry::Set(HKEY_CURRENT_USER, userFolder));
        }

        const std::string winner = c.winner;
        if (winner == "beside")
            return Expected(host.path() + L"\\Tallyport.dll");
        if (winner == "machine")
            return Expected(machineFolder + L"\\Tessel\\Tallyport.dll");
        if (winner == "user")
            return Expected(userFolder + L"\\Tessel\\Tallyport.dll");
        return "none";
    }

    InstallFolderRegistry registry;
    HostFolder host;
};

} // namespace

TEST_P(SearchOrder, BridgeWithAnEmptyPath)
{
    const std::string expected = Arrange();
    const ProbeAnswer answer = Probe(host.host(), L"bridge-load -");
    ExpectClean(answer);
    EXPECT_EQ(Module(answer), expected);
    EXPECT_EQ(answer.get("LOAD"), expected == "none" ? "0" : "1");
    for (const char* slot : kBridgeRequired)
        EXPECT_EQ(answer.get(std::string("SLOT ") + slot), expected == "none" ? "0" : "1") << slot;
}

TEST_P(SearchOrder, ProceduralLoaderWithoutAFolder)
{
    const std::string expected = Arrange();
    // No folder, and a folder that is not to be used, search alike.
    for (const std::wstring& arguments : {std::wstring(L"proc-load - 1"), L"proc-load " + Quote(host.sub(L"ignored")) + L" 0"})
    {
        SCOPED_TRACE(Utf8(arguments));
        const ProbeAnswer answer = Probe(host.host(), arguments);
        ExpectClean(answer);
        EXPECT_EQ(Module(answer), expected);
        EXPECT_EQ(answer.get("LOAD"), expected == "none" ? "0" : "1");
        EXPECT_EQ(answer.get("SLOT DecodeKVZToken"), expected == "none" ? "0" : "1");
    }
}

INSTANTIATE_TEST_SUITE_P(Loaders, SearchOrder, ::testing::ValuesIn(kSearchCases));

namespace {

struct FolderCase
{
    const char* name;
    std::vector<std::wstring> placed; // relative to the scratch folder
    std::wstring given;               // the folder argument, relative to the scratch folder
    std::wstring winner;              // relative path of the expected module, or empty for none
};

void PrintTo(const FolderCase& c, std::ostream* os)
{
    *os << c.name;
}

const FolderCase kFolderCases[] = {
    {"the folder's own library first", {L"F\\Tallyport.dll", L"F\\Tessel\\Tallyport.dll", L"Tessel\\Tallyport.dll"},
     L"F", L"F\\Tallyport.dll"},
    {"then Tessel under the folder", {L"F\\Tessel\\Tallyport.dll", L"Tessel\\Tallyport.dll"}, L"F",
     L"F\\Tessel\\Tallyport.dll"},
    {"then Tessel beside the folder", {L"Tessel\\Tallyport.dll"}, L"F", L"Tessel\\Tallyport.dll"},
    {"a trailing backslash doubles in the candidate", {L"F\\Tallyport.dll"}, L"F\\", L"F\\Tallyport.dll"},
    {"nothing in or around the folder", {L"F\\other.dll"}, L"F", L""},
};

class GivenFolder : public ::testing::TestWithParam<FolderCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.ready());
        host.sub(L"F");
        for (const std::wstring& relative : GetParam().placed)
            Place(host.path(), relative);
        // A library beside the host must not be found when a folder is given.
        Place(host.path(), L"Tallyport.dll");
    }

    std::string ExpectedModule() const
    {
        return GetParam().winner.empty() ? "none" : Expected(host.path() + L"\\" + GetParam().winner);
    }

    std::wstring Given() const { return Quote(host.path() + L"\\" + GetParam().given); }

    InstallFolderRegistry registry;
    HostFolder host;
};

} // namespace

TEST_P(GivenFolder, Bridge)
{
    const ProbeAnswer answer = Probe(host.host(), L"bridge-load " + Given());
    ExpectClean(answer);
    EXPECT_EQ(Module(answer), ExpectedModule());
    EXPECT_EQ(answer.get("LOAD"), GetParam().winner.empty() ? "0" : "1");
}

TEST_P(GivenFolder, ProceduralLoader)
{
    const ProbeAnswer answer = Probe(host.host(), L"proc-load " + Given() + L" 1");
    ExpectClean(answer);
    EXPECT_EQ(Module(answer), ExpectedModule());
    EXPECT_EQ(answer.get("LOAD"), GetParam().winner.empty() ? "0" : "1");
}

INSTANTIATE_TEST_SUITE_P(Loaders, GivenFolder, ::testing::ValuesIn(kFolderCases));

TEST(BridgePathForms, AFileEndingInDotDllIsLoadedAloneAndCapitalsMeanAFolder)
{
    InstallFolderRegistry registry;
    HostFolder host;
    ASSERT_TRUE(host.ready());
    Place(host.path(), L"Tallyport.dll");
    Place(host.path(), L"Named.dll");
    Place(host.path(), L"Lib.DLL\\Tallyport.dll");
    Place(host.path(), L"odd.dll.d\\Tallyport.dll");

    // The file itself.
    ProbeAnswer answer = Probe(host.host(), L"bridge-load " + Quote(host.path() + L"\\Named.dll"));
    ExpectClean(answer);
    EXPECT_EQ(Module(answer), Expected(host.path() + L"\\Named.dll"));
    EXPECT_EQ(answer.get("LOAD"), "1");

    // A missing file is not followed by any other candidate, not even the
    // library beside the host; nor is a folder whose name holds ".dll".
    for (const wchar_t* missing : {L"\\missing.dll", L"\\odd.dll.d"})
    {
        answer = Probe(host.host(), L"bridge-load " + Quote(host.path() + missing));
        ExpectClean(answer);
        EXPECT_EQ(answer.get("LOAD"), "0") << Utf8(missing);
        EXPECT_EQ(Module(answer), "none") << Utf8(missing);
        EXPECT_EQ(answer.get("SLOT OrvAnalyticsSetProperty"), "0");
    }

    // ".DLL" in capitals is a folder name: its Tallyport.dll is the one loaded.
    answer = Probe(host.host(), L"bridge-load " + Quote(host.path() + L"\\Lib.DLL"));
    ExpectClean(answer);
    EXPECT_EQ(Module(answer), Expected(host.path() + L"\\Lib.DLL\\Tallyport.dll"));
    EXPECT_EQ(answer.get("LOAD"), "1");
}

TEST(BridgeLoad, EverySuccessfulLoadHoldsOneMoreReference)
{
    const ProbeAnswer answer = Probe(Bin(L"analytics_probe.exe"), L"bridge-load-twice " + Quote(Bin(L"Tallyport.dll")));
    ExpectClean(answer);
    EXPECT_EQ(answer.get("LOADS"), "1 1 same=1");
    EXPECT_EQ(answer.get("AFTER_ONE_FREE"), "1");
    EXPECT_EQ(answer.get("AFTER_UNLOAD"), "0");
}

namespace {

struct BadLibraryCase
{
    const char* name;
    std::function<void(const HostFolder&)> place; // lays out F\Tallyport.dll
    EnvList env;
    std::map<std::string, std::string> bridge;     // expected lines of bridge-load F
    std::map<std::string, std::string> procedural; // expected lines of proc-load F 1
};

void PrintTo(const BadLibraryCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<BadLibraryCase> BadLibraries()
{
    const std::map<std::string, std::string> notLoaded = {{"LOAD", "0"},
                                                          {"MODULE", "none"},
                                                          {"SLOT OrvAnalyticsSetProperty", "0"},
                                                          {"SLOT OrvAnalyticsLogEventWithProperties", "0"}};
    return {
        {"not a DLL", [](const HostFolder& h) { h.write(L"F\\Tallyport.dll", "this is not a library\r\n"); }, {},
         notLoaded, notLoaded},
        {"a 32-bit DLL", [](const HostFolder& h) { h.write(L"F\\Tallyport.dll", ThirtyTwoBitDll()); }, {}, notLoaded,
         notLoaded},
        {"absent", [](const HostFolder&) {}, {}, notLoaded, notLoaded},
        {"missing a required export of each loader",
         [](const HostFolder& h) { Place(h.path(), L"F\\Tallyport.dll", L"TallyportPartial.dll"); },
         {},
         {{"LOAD", "0"},
          {"SLOT OrvAnalyticsLogEventWithPropertiesV2", "0"},
          {"SLOT OrvAnalyticsSetProperty", "1"},
          {"SLOT OrvAnalyticsForceLogEvent", "1"}},
         {{"LOAD", "0"}, {"SLOT OrvAnalyticsSetProperty", "1"}, {"SLOT DecodeKVZToken", "1"}}},
        {"missing only optional exports",
         [](const HostFolder& h) { Place(h.path(), L"F\\Tallyport.dll", L"TallyportNoForce.dll"); },
         {},
         {{"LOAD", "1"},
          {"SLOT OrvAnalyticsForceLogEvent", "0"},
          {"SLOT OrvAnalyticsLogEventWithKvz", "0"},
          {"SLOT OrvAnalyticsLogEventWithPropertiesV2", "1"}},
         {{"LOAD", "1"}, {"SLOT OrvAnalyticsLogEventWithKvz", "0"}, {"SLOT OrvAnalyticsGetCachedZubConnectivity", "1"}}},
        {"answering 0 to everything",
         [](const HostFolder& h) { Place(h.path(), L"F\\Tallyport.dll"); },
         {{L"TALLYPORT_ANSWER", L"0"}},
         {{"LOAD", "1"}, {"SLOT OrvAnalyticsLogEventWithPropertiesV2", "0"}, {"SLOT OrvAnalyticsSetProperty", "0"}},
         {{"LOAD", "1"}, {"SLOT OrvAnalyticsLogEventWithProperties", "0"}}},
    };
}

class BadLibrary : public ::testing::TestWithParam<BadLibraryCase>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(host.ready());
        host.sub(L"F");
        GetParam().place(host);
    }
    InstallFolderRegistry registry;
    HostFolder host;
};

} // namespace

TEST_P(BadLibrary, BothLoadersAnswerAsTheRulesSayWithoutCrashing)
{
    const std::wstring folder = Quote(host.path() + L"\\F");
    const ProbeAnswer bridge = Probe(host.host(), L"bridge-load " + folder, GetParam().env);
    ExpectClean(bridge);
    for (const auto& [key, value] : GetParam().bridge)
        EXPECT_EQ(bridge.get(key), value) << "bridge " << key;
    const ProbeAnswer procedural = Probe(host.host(), L"proc-load " + folder + L" 1", GetParam().env);
    ExpectClean(procedural);
    for (const auto& [key, value] : GetParam().procedural)
        EXPECT_EQ(procedural.get(key), value) << "procedural " << key;
}

INSTANTIATE_TEST_SUITE_P(Loaders, BadLibrary, ::testing::ValuesIn(BadLibraries()));

TEST(ProceduralLoader, BeforeAnyLoadEverythingAnswersZero)
{
    const ProbeAnswer answer = Probe(Bin(L"analytics_probe.exe"), L"proc-unloaded");
    ExpectClean(answer);
    EXPECT_EQ(answer.get("RESOLVE"), "0");
    for (const auto& [key, value] : answer.lines)
    {
        if (key.rfind("SLOT ", 0) == 0 && key != "SLOT GetCustomerIdFromKVZToken")
        {
            EXPECT_EQ(value, "0") << key;
        }
    }
    EXPECT_EQ(answer.get("SEND"), "0");
}

TEST(ProceduralLoader, ResolveRebindsWhatTheLoadFound)
{
    InstallFolderRegistry registry;
    HostFolder host;
    ASSERT_TRUE(host.ready());
    Place(host.path(), L"full\\Tallyport.dll");
    Place(host.path(), L"partial\\Tallyport.dll", L"TallyportPartial.dll");
    ProbeAnswer answer = Probe(host.host(), L"proc-load-resolve " + Quote(host.path() + L"\\full"));
    ExpectClean(answer);
    EXPECT_EQ(answer.get("LOAD"), "1");
    EXPECT_EQ(answer.get("RESOLVE"), "1");
    answer = Probe(host.host(), L"proc-load-resolve " + Quote(host.path() + L"\\partial"));
    ExpectClean(answer);
    EXPECT_EQ(answer.get("LOAD"), "0");
    EXPECT_EQ(answer.get("RESOLVE"), "0");

    // A failed load drops the module but not what an earlier one bound: the
    // re-binder, with nothing to look in, still finds the required exports.
    answer = Probe(host.host(), L"proc-load-resolve " + Quote(host.path() + L"\\full") + L" " +
                                    Quote(host.path() + L"\\missing"));
    ExpectClean(answer);
    EXPECT_EQ(answer.get("LOAD"), "1 0");
    EXPECT_EQ(answer.get("MODULE"), "none");
    EXPECT_EQ(answer.get("RESOLVE"), "1");
    EXPECT_EQ(answer.get("SLOT OrvAnalyticsSetProperty"), "1");
}

TEST(ProceduralLoader, ACandidateThatJustFitsItsBufferIsTried)
{
    // The folder's own candidate, F\Tallyport.dll, of 259 characters: with
    // its terminator it fills the 260-byte buffer exactly.
    InstallFolderRegistry registry;
    HostFolder host;
    ASSERT_TRUE(host.ready());
    const std::wstring library = L"\\Tallyport.dll";
    const std::size_t folderLength = 259 - library.size();
    ASSERT_LT(host.path().size() + 1, folderLength);
    const std::wstring folder = host.sub(std::wstring(folderLength - host.path().size() - 1, L'f'));
    ASSERT_EQ(folder.size(), folderLength);
    Place(folder, L"Tallyport.dll");

    const ProbeAnswer answer = Probe(host.host(), L"proc-load " + Quote(folder) + L" 1");
    ExpectClean(answer);
    EXPECT_EQ(answer.get("LOAD"), "1");
    EXPECT_EQ(Module(answer), Expected(folder + library));
}

TEST(ProceduralLoader, ACandidateTooLongForItsBufferIsNotTried)
{
    const std::wstring folder = L"C:\\" + std::wstring(250, L'x');
    const ProbeAnswer answer = Probe(Bin(L"analytics_probe.exe"), L"proc-load " + Quote(folder) + L" 1");
    ExpectClean(answer);
    EXPECT_EQ(answer.get("LOAD"), "0");
    EXPECT_EQ(answer.get("MODULE"), "none");
}

TEST(BridgeConfiguration, OnlyTheFirstCompleteRecordConfiguresTheInstance)
{
    TallyportRecording recording;
    const ProbeAnswer answer = Probe(Bin(L"analytics_probe.exe"), L"bridge-configure");
    ExpectClean(answer);
    std::string transcript;
    for (const std::string& line : answer.run.lines)
        transcript += line + "\n";
    SCOPED_TRACE(transcript);

    // The incomplete record was copied (its empty device identifier as null)
    // but configured nothing; a record with a null string copies nothing.
    EXPECT_EQ(answer.get("HELD"), "incomplete applicationId=app-A deviceId=(null) productVersion=version-A dimensions=0");
    EXPECT_EQ(answer.get("SAME"), "withNull 1");
    std::vector<std::string> held = answer.run.LinesStartingWith("HELD ");
    ASSERT_EQ(held.size(), 5u);
    EXPECT_EQ(held[1], "HELD withNull applicationId=app-A deviceId=(null) productVersion=version-A dimensions=0");
    EXPECT_EQ(held[2], "HELD complete applicationId=app-B deviceId=device-B productVersion=version-B dimensions=2");
    EXPECT_EQ(held[3], "HELD other applicationId=app-B deviceId=device-B productVersion=version-B dimensions=2");
    EXPECT_EQ(held[4], "HELD afterUnload applicationId=(null) deviceId=(null) productVersion=(null) dimensions=0");
    EXPECT_EQ(answer.run.LinesStartingWith("SAME "),
              (std::vector<std::string>{"SAME withNull 1", "SAME complete 1", "SAME other 1", "SAME afterUnload 1"}));
    EXPECT_EQ(answer.get("IFENABLED"), "off 1");
    EXPECT_EQ(answer.run.LinesStartingWith("IFENABLED on"), std::vector<std::string>{"IFENABLED on 1"});
    EXPECT_EQ(answer.get("DEFAULT"), "distinct=1 same=1 module=none applicationId=(null)");
    EXPECT_EQ(answer.get("OWNED_DELETED"), "flags=1");
    EXPECT_EQ(answer.get("OWNED_DELETIONS"), "1");
    for (const auto& [key, value] : answer.lines)
    {
        if (key.rfind("SLOT ", 0) == 0)
        {
            EXPECT_EQ(value, "0") << key << " after Unload";
        }
    }

    // What the library received with each V2 call.
    const std::vector<TallyportCall> v2 =
        tallytest::CallsTo(recording.calls(), {"OrvAnalyticsLogEventWithPropertiesV2"});
    ASSERT_EQ(v2.size(), 4u);
    EXPECT_EQ(v2[0].text("client.deviceId"), std::nullopt);
    EXPECT_EQ(v2[0].text("client.applicationId"), "app-A");
    EXPECT_EQ(v2[0].number("dimensionCount"), 0);
    for (int i : {1, 2})
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(v2[i].text("client.applicationId"), "app-B");
        EXPECT_EQ(v2[i].text("client.deviceId"), "device-B");
        EXPECT_EQ(v2[i].text("client.productVersion"), "version-B");
        EXPECT_NE(v2[i].pointer("client.ownedObject"), 0u);
        EXPECT_EQ(v2[i].number("client.customDimensionCount"), 0) << "the bridge's record keeps its own fields zero";
        EXPECT_EQ(v2[i].number("dimensionCount"), 2);
        EXPECT_EQ(v2[i].pairs("dimension"),
                  (std::vector<std::pair<std::string, std::string>>{{"tenant", "t-1"}, {"ring", ""}}));
    }
    // Reloaded after Unload: still configured, so no record is copied again.
    EXPECT_EQ(v2[3].text("client.applicationId"), std::nullopt);
    EXPECT_EQ(v2[3].pointer("dimensions"), 0u);
}

TEST(BridgeConfiguration, ARecordWithoutDimensionsConfiguresOnceToo)
{
    TallyportRecording recording;
    const ProbeAnswer answer = Probe(Bin(L"analytics_probe.exe"), L"bridge-configure-plain");
    ExpectClean(answer);
    EXPECT_EQ(answer.run.LinesStartingWith("HELD "),
              (std::vector<std::string>{
                  "HELD first applicationId=app-A deviceId=device-A productVersion=version-A dimensions=0",
                  "HELD second applicationId=app-A deviceId=device-A productVersion=version-A dimensions=0"}));
    EXPECT_EQ(answer.get("SAME"), "second 1");
    const std::vector<TallyportCall> v2 =
        tallytest::CallsTo(recording.calls(), {"OrvAnalyticsLogEventWithPropertiesV2"});
    ASSERT_EQ(v2.size(), 1u);
    EXPECT_EQ(v2[0].text("client.deviceId"), "device-A");
    EXPECT_EQ(v2[0].text("client.productVersion"), "version-A");
}

// Sinks of different configurations deliver from many threads at once while
// the bridge stays unconfigured (an empty product version), so every event
// hands the bridge its own record: what the library gets with each event is
// that event's sender's record, whole. Only a run in which two sends met
// shows that; one whose senders went one after the other is made again.
TEST(BridgeFromManyThreads, EachDeliveredEventCarriesItsOwnSendersRecord)
{
    constexpr int kThreads = 16;
    constexpr int kEvents = 25;
    TallyportRecording recording;
    ProbeAnswer answer;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        recording.clear();
        answer = Probe(Bin(L"analytics_probe.exe"),
                       L"sink-threads " + std::to_wstring(kThreads) + L" " + std::to_wstring(kEvents));
        if (answer.run.exitCode != 0 || answer.run.crashed || std::atoi(answer.get("ATONCE").c_str()) > 1)
            break;
    }
    ExpectClean(answer);
    ASSERT_TRUE(answer.run.exitCode == 0 && !answer.run.crashed) << "the probe did not end cleanly";
    ASSERT_GT(std::atoi(answer.get("ATONCE").c_str()), 1) << "in five clean runs no two sends met";
    EXPECT_EQ(answer.get("SENT"), std::to_string(kThreads * kEvents) + " 0");

    const std::vector<TallyportCall> calls = recording.calls();
    EXPECT_EQ(calls.size(), static_cast<std::size_t>(kThreads * kEvents));
    std::vector<int> perSender(kThreads, 0);
    const std::vector<std::string> differing = tallytest::DifferingCalls(calls, [&](const TallyportCall& call) {
        const std::string sender = call.text("property0.value").value_or("(null)");
        const int index = std::atoi(sender.c_str());
        if (index >= 0 && index < kThreads && sender == std::to_string(index))
            ++perSender[index];
        const std::string tag = (index < 10 ? "0" : "") + std::to_string(index);
        return tallytest::FieldValues{
            {"(export)", index % 2 == 1 ? "OrvAnalyticsForceLogEvent" : "OrvAnalyticsLogEventWithPropertiesV2"},
            {"event.name", "probe.crowd"},
            {"event.propertyCount", "1"},
            {"property0.key", "sender"},
            {"client.applicationId", "app-probe"},
            {"client.platform", "Windows"},
            {"client.deviceId", "device-" + tag},
            {"client.keyLength", "32"},
            {"client.key", tallytest::KeyFingerprint("probe-service-key-00000000000000")},
            {"client.discoveryFilePath", "C:\\probe\\sender-" + tag + "\\zubDiscovery.txt"},
            {"client.endpointUrl", "https://telemetry.example/telemetry/app-probe/"},
            {"client.productName", "product-probe"},
            {"client.productVersion", "(null)"},
            {"client.extra", "(null)"},
        };
    });
    EXPECT_TRUE(differing.empty()) << differing.size() << " records differ from their sender's, the first: "
                                   << differing.front();
    EXPECT_EQ(perSender, std::vector<int>(kThreads, kEvents));
}

TEST(InstallFolder, BothReadersTakeTheMachineValueElseTheUsers)
{
    struct Row
    {
        const char* name;
        const wchar_t* machine; // null: absent
        DWORD machineType;
        const wchar_t* user;
        const char* size;
        std::string expectedProcedural;
        std::string expectedBridge;
    };
    const std::string shortText = "C:\\a";
    const std::vector<Row> rows = {
        {"machine", L"C:\\Machine", REG_SZ, L"C:\\User", "260", "C:\\Machine", "C:\\Machine"},
        {"user", nullptr, REG_SZ, L"C:\\User", "260", "C:\\User", "C:\\User"},
        {"machine empty", L"", REG_SZ, L"C:\\User", "260", "C:\\User", "C:\\User"},
        {"machine of another type", L"C:\\Machine", REG_MULTI_SZ, L"C:\\User", "260", "C:\\User", "C:\\User"},
        {"neither", nullptr, REG_SZ, nullptr, "260", "", ""},
        {"the machine value does not fit the caller's size", L"C:\\Longer machine folder", REG_SZ, L"C:\\a", "5",
         shortText, "C:\\Longer machine folder"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        InstallFolderRegistry registry;
        if (row.machine)
        {
            ASSERT_TRUE(InstallFolderRegistry::Set(HKEY_LOCAL_MACHINE, row.machine, row.machineType));
        }
        if (row.user)
        {
            ASSERT_TRUE(InstallFolderRegistry::Set(HKEY_CURRENT_USER, row.user));
        }
        const ProbeAnswer answer =
            Probe(Bin(L"analytics_probe.exe"), L"install-folder " + std::wstring(row.size, row.size + std::strlen(row.size)));
        ExpectClean(answer);
        EXPECT_EQ(answer.get("PROC"), probe::Hex(row.expectedProcedural));
        EXPECT_EQ(answer.get("BRIDGE"), probe::Hex(row.expectedBridge));
    }

    // A size of 0 leaves the buffer alone; a folder name the ANSI code page
    // holds arrives in it.
    InstallFolderRegistry registry;
    ASSERT_TRUE(InstallFolderRegistry::Set(HKEY_LOCAL_MACHINE, L"C:\\Caf\u00e9"));
    ProbeAnswer answer = Probe(Bin(L"analytics_probe.exe"), L"install-folder 0");
    ExpectClean(answer);
    EXPECT_EQ(answer.get("PROC"), "untouched=1");
    EXPECT_EQ(answer.get("BRIDGE"), probe::Hex(Ansi(L"C:\\Caf\u00e9")));
}
