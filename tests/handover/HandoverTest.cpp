// Hand-over of launch-file text and the viewer's start, end to end with the real
// stand-in viewer; every traced failure is injected through the call table.
#include "Handover.h"
#include "Scoped.h"
#include "SessionSwitches.h"
#include "StandinViewer.h"
#include "TestSupport.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using qztest::ViewerRecord;

// Each value names one point of the launch where a fake refuses or distorts its call. Most go
// through Fails, which answers with the injected error. SizeZero, InvalidSid, WriteNoProgress and
// PartialWrite are tested by their fakes directly, because they need a particular outcome and not
// just an error code.
enum class Fault
{
    None,
    OpenToken,
    SizeQuery,
    SizeZero,
    ReadUser,
    InvalidSid,
    SidString,
    Sddl,
    Mapping,
    View,
    Pipe,
    HandleFlag,
    Write,
    WriteNoProgress,
    PartialWrite,
    AttributeList,
    HandleListAttribute,
    Foreground,
    CreateProcess,
};

// What the fake table saw, and which call it makes fail.
struct Spy
{
    // These two are inputs, set through Inject; the fields below are what the fakes record.
    Fault fault = Fault::None;
    DWORD error = 0;

    // This count also steers FakeGetTokenInformation, which tells the size query from the read by
    // it, so the token faults need a fresh Spy before the launch they are meant for.
    int tokenInfoCalls = 0;
    int mappingCalls = 0;
    int pipeCalls = 0;
    int writeCalls = 0;
    int processCalls = 0;

    HANDLE mapping = nullptr;
    DWORD mappingSizeLow = 0;
    DWORD mappingSizeHigh = 0;
    DWORD mappingProtect = 0;
    bool mappingPagingFile = false;
    bool mappingHadDescriptor = false;
    // Starts as the opposite of the expected value, like pipeBufferSize and creationFlags at 1, so
    // that a check cannot pass when the fake was never called.
    bool mappingNamed = true;
    HANDLE pipeRead = nullptr;
    HANDLE pipeWrite = nullptr;
    DWORD pipeBufferSize = 1;

    int attributeListCalls = 0;
    std::vector<HANDLE> handleList; // what the handle-list attribute was given

    bool applicationNameNull = false;
    BOOL inheritHandles = FALSE;
    DWORD creationFlags = 1;
    LPPROC_THREAD_ATTRIBUTE_LIST attributeList = nullptr; // from the extended startup information
    bool environmentNull = false;
    bool folderNull = false;
    STARTUPINFOW startup{};
    std::wstring commandLine;
    // 0xFFFFFFFF is also what FlagsOf answers for a null or closed handle. It has the inherit bit
    // set, so a test of that bit means something only once this value is ruled out.
    DWORD mappingFlagsAtStart = 0xFFFFFFFF; // HANDLE_FLAG_* of the mapping when the viewer starts
    DWORD readFlagsAtStart = 0xFFFFFFFF;
    DWORD writeFlagsAtStart = 0xFFFFFFFF;
    bool writeEndOpenAtStart = false;
};

// Global because the call table holds plain function pointers, which leave the fakes no other
// place to find their state.
Spy gSpy;

// Taken from the platform table and not from the hook: while a test runs the hook holds the fakes,
// and forwarding through it would bring a fake back to itself.
const HandoverCalls& Real()
{
    return PlatformHandoverCalls();
}

// Sets the injected error as its last act, so the fake must return at once for the caller to read
// it. The fault stays armed: each later call of the same function fails too.
bool Fails(Fault fault)
{
    if (gSpy.fault != fault) {
        return false;
    }
    SetLastError(gSpy.error);
    return true;
}

BOOL WINAPI FakeOpenProcessToken(HANDLE process, DWORD access, PHANDLE token)
{
    if (Fails(Fault::OpenToken)) {
        return FALSE;
    }
    return Real().openProcessToken(process, access, token);
}

// Reading a token's user takes two calls, one for the size and one for the data. Counting from the
// last reset of gSpy, call 1 can be refused or given a zero size and call 2 refused; the rest
// reach the platform.
BOOL WINAPI FakeGetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS what, LPVOID buffer, DWORD size,
                                    PDWORD needed)
{
    const int call = ++gSpy.tokenInfoCalls;
    if (call == 1 && Fails(Fault::SizeQuery)) {
        return FALSE;
    }
    // A normal size query also fails with ERROR_INSUFFICIENT_BUFFER, so here the error looks right
    // and the zero size is the sole sign of trouble.
    if (call == 1 && gSpy.fault == Fault::SizeZero) {
        *needed = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    if (call == 2 && Fails(Fault::ReadUser)) {
        return FALSE;
    }
    return Real().getTokenInformation(token, what, buffer, size, needed);
}

// Leaves the last error alone, and the matching case injects 0 while expecting 1337 in the trace,
// so that value has to come from the code under test.
BOOL WINAPI FakeIsValidSid(PSID sid)
{
    if (gSpy.fault == Fault::InvalidSid) {
        return FALSE;
    }
    return Real().isValidSid(sid);
}

BOOL WINAPI FakeSidToString(PSID sid, LPWSTR* text)
{
    if (Fails(Fault::SidString)) {
        return FALSE;
    }
    return Real().convertSidToStringSid(sid, text);
}

BOOL WINAPI FakeSddl(LPCWSTR sddl, DWORD revision, PSECURITY_DESCRIPTOR* descriptor, PULONG size)
{
    if (Fails(Fault::Sddl)) {
        return FALSE;
    }
    return Real().convertStringSecurityDescriptor(sddl, revision, descriptor, size);
}

// The arguments are recorded before the fault is considered, so a refused call still shows what
// was asked for. The handle is stored after it, so gSpy.mapping stays null when the mapping is
// refused.
HANDLE WINAPI FakeCreateFileMapping(HANDLE file, LPSECURITY_ATTRIBUTES attributes, DWORD protect, DWORD high,
                                    DWORD low, LPCWSTR name)
{
    ++gSpy.mappingCalls;
    gSpy.mappingPagingFile = file == INVALID_HANDLE_VALUE;
    // True only when all parts are there together: a descriptor, the right structure length and
    // the inherit flag. Without that flag the viewer could not receive the mapping handle.
    gSpy.mappingHadDescriptor = attributes && attributes->lpSecurityDescriptor &&
                                attributes->nLength == sizeof(SECURITY_ATTRIBUTES) && attributes->bInheritHandle;
    gSpy.mappingProtect = protect;
    gSpy.mappingSizeHigh = high;
    gSpy.mappingSizeLow = low;
    gSpy.mappingNamed = name != nullptr;
    if (Fails(Fault::Mapping)) {
        return nullptr;
    }
    gSpy.mapping = Real().createFileMapping(file, attributes, protect, high, low, name);
    return gSpy.mapping;
}

LPVOID WINAPI FakeMapView(HANDLE mapping, DWORD access, DWORD high, DWORD low, SIZE_T bytes)
{
    if (Fails(Fault::View)) {
        return nullptr;
    }
    return Real().mapViewOfFile(mapping, access, high, low, bytes);
}

// The two ends are noted only when the pipe was made. After an injected failure they stay null,
// FlagsOf answers its marker for them and writeEndOpenAtStart comes out false.
BOOL WINAPI FakeCreatePipe(PHANDLE read, PHANDLE write, LPSECURITY_ATTRIBUTES attributes, DWORD size)
{
    ++gSpy.pipeCalls;
    gSpy.pipeBufferSize = size;
    if (Fails(Fault::Pipe)) {
        return FALSE;
    }
    const BOOL ok = Real().createPipe(read, write, attributes, size);
    if (ok) {
        gSpy.pipeRead = *read;
        gSpy.pipeWrite = *write;
    }
    return ok;
}

BOOL WINAPI FakeSetHandleInformation(HANDLE handle, DWORD mask, DWORD flags)
{
    if (Fails(Fault::HandleFlag)) {
        return FALSE;
    }
    return Real().setHandleInformation(handle, mask, flags);
}

BOOL WINAPI FakeWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped)
{
    ++gSpy.writeCalls;
    if (Fails(Fault::Write)) {
        return FALSE;
    }
    // Success with nothing written would keep a loop that continues partial writes running
    // forever. The matching case expects the launcher to stop and trace ERROR_WRITE_FAULT.
    if (gSpy.fault == Fault::WriteNoProgress) {
        *written = 0;
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    // Three bytes is an odd number, so a write can end in the middle of a two-byte character. The
    // continuation is right only if it counts in bytes.
    if (gSpy.fault == Fault::PartialWrite) {
        size = std::min<DWORD>(size, 3);
    }
    return Real().writeFile(file, data, size, written, overlapped);
}

// The usual size query answers FALSE as well but leaves the size needed; zeroing the size makes
// this a real failure that cannot be taken for that query.
BOOL WINAPI FakeInitializeAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD count, DWORD flags, PSIZE_T size)
{
    ++gSpy.attributeListCalls;
    if (Fails(Fault::AttributeList)) {
        *size = 0;
        return FALSE;
    }
    return Real().initializeProcThreadAttributeList(list, count, flags, size);
}

BOOL WINAPI FakeUpdateAttribute(LPPROC_THREAD_ATTRIBUTE_LIST list, DWORD flags, DWORD_PTR attribute, PVOID value,
                                SIZE_T size, PVOID previous, PSIZE_T returned)
{
    // The size is in bytes: with 8-byte handles, 16 bytes are two entries. The list is copied here
    // because the array belongs to the caller, and before the fault check so that a refused call
    // is recorded too.
    if (attribute == PROC_THREAD_ATTRIBUTE_HANDLE_LIST) {
        const auto* handles = static_cast<const HANDLE*>(value);
        gSpy.handleList.assign(handles, handles + size / sizeof(HANDLE));
    }
    if (Fails(Fault::HandleListAttribute)) {
        return FALSE;
    }
    return Real().updateProcThreadAttribute(list, flags, attribute, value, size, previous, returned);
}

// Answers the handle's flags, or 0xFFFFFFFF when it is null or no longer open, which lets the
// tests use it to ask whether the launcher has closed a handle.
DWORD FlagsOf(HANDLE handle)
{
    DWORD flags = 0xFFFFFFFF;
    if (handle && !GetHandleInformation(handle, &flags)) {
        flags = 0xFFFFFFFF;
    }
    return flags;
}

// Takes its picture at the moment of the start, because the launcher closes the mapping and both
// pipe ends before it returns. The command line is copied before the real call, since
// CreateProcessW may change that buffer.
BOOL WINAPI FakeCreateProcess(LPCWSTR application, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                              LPSECURITY_ATTRIBUTES threadAttributes, BOOL inherit, DWORD flags, LPVOID environment,
                              LPCWSTR folder, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information)
{
    ++gSpy.processCalls;
    gSpy.applicationNameNull = application == nullptr;
    gSpy.commandLine = commandLine ? commandLine : L"";
    gSpy.inheritHandles = inherit;
    gSpy.creationFlags = flags;
    gSpy.environmentNull = environment == nullptr;
    gSpy.folderNull = folder == nullptr;
    gSpy.startup = *startup;
    // The larger structure is present only when this flag is given; without it the cast would read
    // past a plain STARTUPINFOW. The list pointer is kept for a null check and must not be
    // followed after the launch.
    if (flags & EXTENDED_STARTUPINFO_PRESENT) {
        gSpy.attributeList = reinterpret_cast<const STARTUPINFOEXW*>(startup)->lpAttributeList;
    }
    gSpy.mappingFlagsAtStart = FlagsOf(gSpy.mapping);
    gSpy.readFlagsAtStart = FlagsOf(gSpy.pipeRead);
    gSpy.writeFlagsAtStart = FlagsOf(gSpy.pipeWrite);
    gSpy.writeEndOpenAtStart = gSpy.writeFlagsAtStart != 0xFFFFFFFF;
    if (Fails(Fault::CreateProcess)) {
        return FALSE;
    }
    return Real().createProcess(application, commandLine, processAttributes, threadAttributes, inherit, flags,
                                environment, folder, startup, information);
}

// Answering TRUE whatever the platform says keeps trace 40 out of the runs that do not inject this
// failure.
BOOL WINAPI FakeAllowForeground(DWORD processId)
{
    if (Fails(Fault::Foreground)) {
        return FALSE;
    }
    // Wine may not let a background test take the foreground; only the injected
    // failure is of interest here.
    Real().allowSetForegroundWindow(processId);
    return TRUE;
}

// The entries fill the members of HandoverCalls by position, so their order must follow that
// structure.
const HandoverCalls kSpyCalls = {
    &FakeOpenProcessToken,       &FakeGetTokenInformation, &FakeIsValidSid,    &FakeSidToString,
    &FakeSddl,                   &FakeCreateFileMapping,   &FakeMapView,       &FakeCreatePipe,
    &FakeSetHandleInformation,   &FakeWriteFile,           &FakeInitializeAttributeList,
    &FakeUpdateAttribute,        &FakeCreateProcess,       &FakeAllowForeground,
};

const wchar_t kLaunchFileText[] = L"screen mode id:i:2\r\nfull address:s:desk.example\r\n[Panorel]\r\n"
                                  L"connectionbar=1\r\n";

// The command line holds what the builder has to change: the inline contents, which must vanish, a
// hexadecimal session id (0x2a becomes 42) and a mixed-case option name. The text is also set as
// launchFileText, against which the tests compare the mapping.
LaunchRequest InlineRequest(const std::wstring& text = kLaunchFileText)
{
    LaunchRequest request;
    request.commandLine = L"/KUAContents:\"" + text + L"\" /extsessionid:0x2a /ClSessionId:Cl-1 "
                          L"\"/resourceid:My Desk\" /storeurl:https://store.example/";
    request.launchFileText = text;
    request.inlineMode = true;
    return request;
}

// The handle is a signed decimal number, so it is passed as long long; a narrower type could cut a
// 64-bit value.
std::wstring StandardInputFor(DWORD bytes, long long handle)
{
    return L"/kuacontentsize:" + std::to_wstring(bytes) + L" /kuafilecontent:" + std::to_wstring(handle);
}

// Puts the fakes in place, captures the traces and names the file in which the viewer leaves its
// record. A test launches through Launch and then compares three views of the same start: gSpy,
// the traces and the record.
class Handover : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The tests share one process and so one gSpy; without this, calls and faults of an
        // earlier test would carry over.
        gSpy = Spy{};
        capture_.enable();
        record_ = folder_.file(L"viewer-record.txt");
        // The viewer is started with a null environment pointer and so inherits this process's
        // variables, which is how it learns where to write.
        SetEnvironmentVariableW(L"QZ_VIEWER_RECORD", record_.c_str());
    }
    void TearDown() override { SetEnvironmentVariableW(L"QZ_VIEWER_RECORD", nullptr); }

    // Changes the two inputs and leaves the counts as they are. A test that wants counts for one
    // launch out of several assigns a fresh Spy first.
    void Inject(Fault fault, DWORD error = 0)
    {
        gSpy.fault = fault;
        gSpy.error = error;
    }

    // Hands over, waits for the viewer and reads what it recorded.
    bool Launch(const LaunchRequest& request, ViewerRecord* record = nullptr,
                const std::wstring& viewer = qztest::CurrentViewerPath())
    {
        // A record left by an earlier launch must go, or it could be read as the answer of this
        // one.
        DeleteFileW(record_.c_str());
        commandLine_ = BuildViewerCommandLine(viewer, request);
        const bool answer = HandOverAndStartViewer(commandLine_, request);
        if (record) {
            // The process id needed for waiting comes from the trace of the start. A test that
            // asks for a second record clears the capture first, so that the id belongs to the new
            // viewer.
            const CapturedTrace* created = capture_.find(LaunchTrace::ViewerProcessCreated);
            EXPECT_NE(created, nullptr);
            if (created) {
                EXPECT_TRUE(qztest::AwaitViewerRecord(created->dword(), record_, *record)) << "viewer left no record";
            }
        }
        return answer;
    }

    std::vector<USHORT> Traces() const { return capture_.launcherNumbers(); }
    // A missing trace answers 0xDEADBEEF and not 0, because 0 is a value a trace may carry, as in
    // the case of a zero token size.
    DWORD TraceDword(USHORT number) const
    {
        const CapturedTrace* t = capture_.find(number);
        return t ? t->dword() : 0xDEADBEEF;
    }
    std::string TraceText(USHORT number) const
    {
        const CapturedTrace* t = capture_.find(number);
        return t ? t->text() : "<none>";
    }

    TraceCapture capture_;
    qztest::ScratchFolder folder_;
    std::wstring record_;
    std::wstring commandLine_;
    // Lives as long as the fixture, so the fakes are in place before SetUp runs. A test that wants
    // the platform's calls lays a second override over this one.
    Seam::ScopedOverride<HandoverCalls> spy_{HandoverCallsHook(), kSpyCalls};
};

// The DACL, as the viewer read it back, grants generic file read and write to
// the launching user and nothing to anyone else.
void ExpectCurrentUserOnly(const std::string& sddlUtf8)
{
    // A failed ASSERT leaves this helper only; the calling test goes on with its next line.
    ASSERT_FALSE(sddlUtf8.empty());
    // Widening byte by byte is enough because SDDL text is ASCII.
    const std::wstring sddl(sddlUtf8.begin(), sddlUtf8.end());
    Scoped::SecurityDescriptor descriptor;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, descriptor.put(),
                                                                     nullptr))
        << sddlUtf8;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor.get(), &control, &revision));
    // A protected DACL takes no entries from a parent, so the single entry checked below is the
    // whole of the access granted.
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << sddlUtf8;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted));
    ASSERT_TRUE(present);
    ASSERT_NE(dacl, nullptr);
    ASSERT_EQ(dacl->AceCount, 1) << sddlUtf8;
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, 0, &ace));
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
    EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
    EXPECT_EQ(allowed->Mask, static_cast<DWORD>(FILE_GENERIC_READ | FILE_GENERIC_WRITE));
    Scoped::LocalMemory<PSID> user;
    ASSERT_TRUE(ConvertStringSidToSidW(qztest::CurrentUserSid().c_str(), user.put()));
    // The SID lies inside the entry and begins at SidStart. EqualSid takes non-const pointers
    // though it only reads, hence the cast.
    EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&allowed->SidStart), user.get())) << sddlUtf8;
}

TEST_F(Handover, InlineTextReachesTheViewerThroughTheMapping)
{
    ViewerRecord record;
    ASSERT_TRUE(Launch(InlineRequest(), &record));

    const std::wstring viewer = qztest::CurrentViewerPath();
    // Two spaces follow the viewer's path: inline mode leaves empty the place where file mode puts
    // the launch file.
    EXPECT_EQ(record.commandLine(),
              L"\"" + viewer + L"\"  /extsessionid:42 /clsessionid:Cl-1 \"/resourceid:My Desk\" "
                               L"/storeurl:https://store.example/");
    EXPECT_EQ(record.get("usestdhandles"), "1");
    EXPECT_EQ(record.get("stdineof"), "1") << "the pipe's write end reached the viewer";

    // Two bytes for each character and two for the terminating null: the 77 characters of
    // kLaunchFileText give 156 bytes.
    const DWORD bytes = static_cast<DWORD>(std::wstring(kLaunchFileText).size() * 2 + 2);
    const long long handle = reinterpret_cast<std::intptr_t>(gSpy.mapping);
    EXPECT_EQ(record.standardInput(), qztest::BytesOfWide(StandardInputFor(bytes, handle), false));
    EXPECT_EQ(record.get("filecontent"), std::to_string(handle)) << "the viewer inherits the mapping's handle value";
    EXPECT_EQ(record.mapping(), qztest::BytesOfWide(kLaunchFileText, true));
    EXPECT_EQ(record.get("handleinherit"), "1");
    ExpectCurrentUserOnly(record.get("dacl"));

    // Comparing the whole list, in order, also shows that no failure was traced.
    EXPECT_EQ(Traces(), (std::vector<USHORT>{LaunchTrace::InlineMode, LaunchTrace::ViewerProcessCreated}));
    EXPECT_EQ(TraceText(LaunchTrace::InlineMode), "true");
}

// Runs with the platform's own table, so gSpy records nothing and the proof is what the viewer
// wrote. StartViewer is given the viewer's path and has to arrive at the same command line as
// BuildViewerCommandLine.
TEST_F(Handover, PlatformCallsStartTheViewer)
{
    Seam::ScopedOverride<HandoverCalls> real(HandoverCallsHook(), PlatformHandoverCalls());
    LaunchRequest request = InlineRequest();
    ViewerRecord record;
    DeleteFileW(record_.c_str());
    ASSERT_TRUE(StartViewer(qztest::CurrentViewerPath(), request));
    const CapturedTrace* created = capture_.find(LaunchTrace::ViewerProcessCreated);
    ASSERT_NE(created, nullptr);
    ASSERT_TRUE(qztest::AwaitViewerRecord(created->dword(), record_, record));
    EXPECT_EQ(record.commandLine(), BuildViewerCommandLine(qztest::CurrentViewerPath(), request));
    EXPECT_EQ(record.mapping(), qztest::BytesOfWide(kLaunchFileText, true));
    EXPECT_EQ(record.get("stdineof"), "1");
    ExpectCurrentUserOnly(record.get("dacl"));
    EXPECT_EQ(Traces(), (std::vector<USHORT>{LaunchTrace::InlineMode, LaunchTrace::ViewerProcessCreated}));
}

// An inheritable handle of the host's own, with a value well above the few the
// viewer opens for itself, so that only inheritance can put one there.
class HostHandleProbe
{
public:
    HostHandleProbe()
    {
        // Handle values are multiples of 4, so with 512 events open at once the next handle is
        // above 2048. The fillers close when the constructor ends, while the probe keeps its high
        // value.
        std::vector<Scoped::Handle> filler;
        for (int i = 0; i < 512; ++i) {
            filler.emplace_back(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        }
        SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
        event_.reset(CreateEventW(&inheritable, TRUE, FALSE, nullptr));
        value_ = std::to_wstring(reinterpret_cast<std::intptr_t>(event_.get()));
        // The viewer cannot know the number by itself; it reads it here and reports whether that
        // handle is open on its side.
        SetEnvironmentVariableW(L"QZ_VIEWER_PROBE_HANDLE", value_.c_str());
    }
    ~HostHandleProbe() { SetEnvironmentVariableW(L"QZ_VIEWER_PROBE_HANDLE", nullptr); }
    HostHandleProbe(const HostHandleProbe&) = delete;
    HostHandleProbe& operator=(const HostHandleProbe&) = delete;

    bool held() const { return static_cast<bool>(event_); }
    const std::wstring& value() const { return value_; }

private:
    Scoped::Handle event_;
    std::wstring value_;
};

// The control run comes first because "closed" alone would prove nothing: a probe that never
// worked would give the same answer. Once the control viewer has seen the handle as open, "closed"
// means the handle list kept it out.
TEST_F(Handover, ViewerInheritsOnlyTheMappingAndTheReadEnd)
{
    Seam::ScopedOverride<HandoverCalls> real(HandoverCallsHook(), PlatformHandoverCalls());
    const HostHandleProbe probe;
    ASSERT_TRUE(probe.held());

    // The probe itself: a viewer started with every inheritable handle sees it.
    const std::wstring controlRecord = folder_.file(L"control-record.txt");
    const qztest::ProgramRun control = qztest::RunProgram(
        qztest::CurrentViewerPath(), L"", {{L"QZ_VIEWER_RECORD", controlRecord}, {L"QZ_VIEWER_PROBE_HANDLE", probe.value()}});
    ASSERT_TRUE(control.started);
    ViewerRecord seen;
    ASSERT_TRUE(qztest::AwaitViewerRecord(0, controlRecord, seen));
    ASSERT_EQ(seen.get("probehandle"), "open") << "the probe cannot tell an inherited handle";

    // Inline: standard input and mapping still arrive, the host's event does not.
    ViewerRecord record;
    ASSERT_TRUE(Launch(InlineRequest(), &record));
    EXPECT_EQ(record.get("probehandle"), "closed");
    EXPECT_EQ(record.get("stdineof"), "1");
    EXPECT_EQ(record.mapping(), qztest::BytesOfWide(kLaunchFileText, true));

    // File mode: nothing at all is inherited.
    const std::wstring launchFile = folder_.write(L"desk.kua", "[Panorel]\r\nconnectionbar=1\r\n");
    LaunchRequest file;
    file.commandLine = L"/signedkuafile:" + launchFile;
    file.signedPath = launchFile;
    file.inlineMode = false;
    // Drops the trace of the inline viewer, whose process id could otherwise be taken for that of
    // the file-mode viewer.
    capture_.clear();
    ViewerRecord fileRecord;
    ASSERT_TRUE(Launch(file, &fileRecord));
    EXPECT_EQ(fileRecord.get("probehandle"), "closed");
    EXPECT_EQ(fileRecord.get("usestdhandles"), "0");
}

TEST_F(Handover, InlineStartUsesTheDocumentedCalls)
{
    // 1000 characters make the size easy to check by hand: 1000 * 2 + 2 = 2002 bytes. No record is
    // asked for, since all the facts checked here come from gSpy.
    ASSERT_TRUE(Launch(InlineRequest(std::wstring(1000, L'k'))));
    EXPECT_TRUE(gSpy.mappingPagingFile);
    EXPECT_TRUE(gSpy.mappingHadDescriptor);
    EXPECT_FALSE(gSpy.mappingNamed);
    EXPECT_EQ(gSpy.mappingProtect, static_cast<DWORD>(PAGE_READWRITE));
    EXPECT_EQ(gSpy.mappingSizeHigh, 0u);
    EXPECT_EQ(gSpy.mappingSizeLow, 2002u);
    EXPECT_EQ(gSpy.pipeBufferSize, 0u);
    EXPECT_EQ(gSpy.writeCalls, 1);

    EXPECT_TRUE(gSpy.applicationNameNull);
    EXPECT_EQ(gSpy.commandLine, commandLine_);
    // Inheritance on, limited to a list of exactly the mapping and the read end.
    EXPECT_TRUE(gSpy.inheritHandles);
    EXPECT_EQ(gSpy.creationFlags, static_cast<DWORD>(EXTENDED_STARTUPINFO_PRESENT));
    EXPECT_NE(gSpy.attributeList, nullptr);
    EXPECT_EQ(gSpy.handleList, (std::vector<HANDLE>{gSpy.mapping, gSpy.pipeRead}));
    EXPECT_TRUE(gSpy.environmentNull);
    EXPECT_TRUE(gSpy.folderNull);
    // With EXTENDED_STARTUPINFO_PRESENT, cb has to be the size of the larger structure.
    EXPECT_EQ(gSpy.startup.cb, static_cast<DWORD>(sizeof(STARTUPINFOEXW)));
    EXPECT_EQ(gSpy.startup.dwFlags, static_cast<DWORD>(STARTF_USESTDHANDLES));
    EXPECT_EQ(gSpy.startup.hStdInput, gSpy.pipeRead);
    EXPECT_EQ(gSpy.startup.hStdOutput, nullptr);
    EXPECT_EQ(gSpy.startup.hStdError, nullptr);
    // Inherited: the mapping and the read end; not the write end.
    EXPECT_EQ(gSpy.mappingFlagsAtStart & HANDLE_FLAG_INHERIT, static_cast<DWORD>(HANDLE_FLAG_INHERIT));
    EXPECT_EQ(gSpy.readFlagsAtStart & HANDLE_FLAG_INHERIT, static_cast<DWORD>(HANDLE_FLAG_INHERIT));
    // First that the end was open at all, then that it was not inheritable. A viewer holding its
    // own copy of the write end would never reach the end of its standard input.
    ASSERT_TRUE(gSpy.writeEndOpenAtStart);
    EXPECT_EQ(gSpy.writeFlagsAtStart & HANDLE_FLAG_INHERIT, 0u);
    // After the call nothing of it is left open in the launcher.
    EXPECT_EQ(FlagsOf(gSpy.mapping), 0xFFFFFFFFu);
    EXPECT_EQ(FlagsOf(gSpy.pipeRead), 0xFFFFFFFFu);
    EXPECT_EQ(FlagsOf(gSpy.pipeWrite), 0xFFFFFFFFu);
}

TEST_F(Handover, StandardInputTextShape)
{
    // The three handles cover a small value, one that does not fit in 32 bits and must not be cut,
    // and one that shows the number is written as signed.
    EXPECT_EQ(FormatStandardInputText(2002, reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(1234))),
              L"/kuacontentsize:2002 /kuafilecontent:1234");
    EXPECT_EQ(FormatStandardInputText(2, reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(0x7FFFFFFFFFFF))),
              L"/kuacontentsize:2 /kuafilecontent:140737488355327");
    EXPECT_EQ(FormatStandardInputText(2, INVALID_HANDLE_VALUE), L"/kuacontentsize:2 /kuafilecontent:-1");
    // Empty text still needs 2 bytes for its terminating null. The largest accepted length is
    // 0x3FFFFFFE: doubled plus 2 it gives 0x7FFFFFFE. One character more would give 0x80000000,
    // and no size is answered.
    EXPECT_EQ(MappingSizeForText(0).value_or(0), 2u);
    EXPECT_EQ(MappingSizeForText(1000).value_or(0), 2002u);
    EXPECT_EQ(MappingSizeForText(0x3FFFFFFE).value_or(0), 0x7FFFFFFEu);
    EXPECT_FALSE(MappingSizeForText(0x3FFFFFFF).has_value());
    // In 32-bit arithmetic twice this length wraps to 0 and the size would come out as 2, so the
    // length must be refused before it is multiplied.
    EXPECT_FALSE(MappingSizeForText(static_cast<std::size_t>(0x80000000u)).has_value());
}

TEST_F(Handover, PartialWritesAreContinued)
{
    Inject(Fault::PartialWrite);
    ViewerRecord record;
    ASSERT_TRUE(Launch(InlineRequest(), &record));
    const DWORD bytes = static_cast<DWORD>(std::wstring(kLaunchFileText).size() * 2 + 2);
    const std::wstring expected = StandardInputFor(bytes, reinterpret_cast<std::intptr_t>(gSpy.mapping));
    EXPECT_EQ(record.standardInput(), qztest::BytesOfWide(expected, false));
    // Adding 2 before dividing by 3 rounds up. A text of 40 characters is 80 bytes: 26 writes of 3
    // bytes and a last one of 2, so 27 calls, and (80 + 2) / 3 is 27. No terminating null is sent
    // through the pipe.
    EXPECT_EQ(gSpy.writeCalls, static_cast<int>((expected.size() * 2 + 2) / 3));
    EXPECT_EQ(record.mapping(), qztest::BytesOfWide(kLaunchFileText, true));
    EXPECT_EQ(Traces(), (std::vector<USHORT>{LaunchTrace::InlineMode, LaunchTrace::ViewerProcessCreated}));
}

TEST_F(Handover, FileModePassesThePathAndNothingElse)
{
    const std::wstring launchFile = folder_.file(L"Signed Desktop.kua");
    ASSERT_TRUE(qztest::WriteWholeFile(launchFile, "[Panorel]\r\nconnectionbar=1\r\n"));
    LaunchRequest request;
    // The path holds a space and stands in the command line without an option name; the viewer
    // must still get it as one quoted argument.
    request.commandLine = L"\"" + launchFile + L"\" /extsessionid:9 /gatewayurl:https://gw.example";
    request.signedPath = launchFile;
    request.inlineMode = false;

    ViewerRecord record;
    ASSERT_TRUE(Launch(request, &record, qztest::LegacyViewerPath()));
    EXPECT_EQ(record.commandLine(), L"\"" + qztest::LegacyViewerPath() + L"\" " + QuotedLongPath(launchFile) +
                                        L" /extsessionid:9 /gatewayurl:https://gw.example");
    EXPECT_EQ(record.get("usestdhandles"), "0");
    EXPECT_FALSE(record.has("stdin"));
    EXPECT_FALSE(record.has("mapping"));
    EXPECT_EQ(gSpy.tokenInfoCalls, 0);
    EXPECT_EQ(gSpy.mappingCalls, 0);
    EXPECT_EQ(gSpy.pipeCalls, 0);
    EXPECT_EQ(gSpy.startup.dwFlags, 0u);
    EXPECT_EQ(gSpy.startup.hStdInput, nullptr);
    // Nothing to hand over, nothing inherited: the plain startup information.
    EXPECT_FALSE(gSpy.inheritHandles);
    EXPECT_EQ(gSpy.creationFlags, 0u);
    // 104 is the size of the plain STARTUPINFOW in a 64-bit program, so the extended form was not
    // used.
    EXPECT_EQ(gSpy.startup.cb, 104u);
    EXPECT_EQ(gSpy.attributeListCalls, 0);
    EXPECT_EQ(Traces(), (std::vector<USHORT>{LaunchTrace::InlineMode, LaunchTrace::ViewerProcessCreated}));
    EXPECT_EQ(TraceText(LaunchTrace::InlineMode), "false");
}

TEST_F(Handover, FileModeWithAPathOverMaxPath)
{
    std::wstring deep = folder_.path();
    // Each turn adds 31 characters, which takes the path past the 260 of MAX_PATH. The folders are
    // made one at a time because CreateDirectoryW creates only the last part of a path.
    while (deep.size() < 280) {
        deep += L"\\" + std::wstring(30, L'p');
        CreateDirectoryW(deep.c_str(), nullptr);
    }
    const std::wstring launchFile = deep + L"\\desk.kua";
    ASSERT_TRUE(qztest::WriteWholeFile(launchFile, "[Panorel]\r\n"));
    LaunchRequest request;
    request.commandLine = L"/signedkuafile:" + launchFile;
    request.signedPath = launchFile;
    request.inlineMode = false;
    ViewerRecord record;
    ASSERT_TRUE(Launch(request, &record));
    // The request names no session id, yet the option is expected, with nothing after its colon.
    EXPECT_EQ(record.commandLine(),
              L"\"" + qztest::CurrentViewerPath() + L"\" " + QuotedLongPath(launchFile) + L" /extsessionid:");
    // The check above uses QuotedLongPath for its expected text; this one does not depend on it.
    // The last 60 characters take in the file name and the deepest folder, so a path cut short
    // would show.
    EXPECT_NE(record.commandLine().find(launchFile.substr(launchFile.size() - 60)), std::wstring::npos);
}

TEST_F(Handover, MegabytesOfInlineText)
{
    std::wstring text;
    // Each line carries its own offset, so a block that is missing, repeated or out of place
    // changes the text. The two characters beyond ASCII show that whole UTF-16 units arrive.
    while (text.size() < 1200000) {
        text += L"line " + std::to_wstring(text.size()) + L" \x00e9\x4e2d\r\n";
    }
    ViewerRecord record;
    ASSERT_TRUE(Launch(InlineRequest(text), &record));
    const DWORD bytes = static_cast<DWORD>(text.size() * 2 + 2);
    EXPECT_EQ(gSpy.mappingSizeLow, bytes);
    EXPECT_EQ(record.get("contentsize"), std::to_string(bytes));
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both texts, megabytes each, on a
    // mismatch.
    EXPECT_TRUE(record.mapping() == qztest::BytesOfWide(text, true)) << "mapping text differs";
}

// One failure before the start: what is traced, and what the viewer gets.
struct FaultCase
{
    const char* name;
    Fault fault;
    DWORD error;
    // Trace numbers in the order they are written; 35 is the inline-mode trace and 39 the viewer's
    // start.
    std::vector<USHORT> traces;
    USHORT failure;        // the trace that carries the error, 0 when none
    DWORD tracedValue;     // its DWORD argument
    bool standardInput;    // the viewer reads the hand-over from its standard input
    bool mappingInherited; // a mapping handle is open and inheritable when the viewer starts
    bool inherits;         // the viewer is started with the handle list
    // What the launch answers: false just for the failed process start, where there is no viewer
    // to leave a record.
    bool answer;
};

// The order of the numbers shows the order of the steps. A token or descriptor failure gives its
// own number and then 32, and like a failed mapping or view it comes before 35. Pipe, flag and
// write failures come after 35, when the mapping exists, so the viewer is still started with a
// list holding the mapping.
const FaultCase kFaultCases[] = {
    {"open token", Fault::OpenToken, ERROR_ACCESS_DENIED,
     {17, 32, 35, 39}, 17, ERROR_ACCESS_DENIED, false, false, false, true},
    {"token size query", Fault::SizeQuery, ERROR_INVALID_HANDLE,
     {18, 32, 35, 39}, 18, ERROR_INVALID_HANDLE, false, false, false, true},
    {"token size zero", Fault::SizeZero, 0, {19, 32, 35, 39}, 19, 0, false, false, false, true},
    {"token user read", Fault::ReadUser, ERROR_NOACCESS,
     {20, 32, 35, 39}, 20, ERROR_NOACCESS, false, false, false, true},
    {"invalid sid", Fault::InvalidSid, 0, {21, 32, 35, 39}, 21, 1337, false, false, false, true},
    {"sid to string", Fault::SidString, ERROR_NOT_ENOUGH_MEMORY,
     {22, 32, 35, 39}, 22, ERROR_NOT_ENOUGH_MEMORY, false, false, false, true},
    {"sddl", Fault::Sddl, ERROR_INVALID_PARAMETER,
     {23, 32, 35, 39}, 23, ERROR_INVALID_PARAMETER, false, false, false, true},
    {"mapping", Fault::Mapping, ERROR_COMMITMENT_LIMIT,
     {33, 35, 39}, 33, ERROR_COMMITMENT_LIMIT, false, false, false, true},
    {"view", Fault::View, ERROR_NOT_ENOUGH_MEMORY,
     {34, 35, 39}, 34, ERROR_NOT_ENOUGH_MEMORY, false, false, false, true},
    {"pipe", Fault::Pipe, ERROR_TOO_MANY_OPEN_FILES,
     {35, 36, 39}, 36, ERROR_TOO_MANY_OPEN_FILES, false, true, true, true},
    {"handle flag", Fault::HandleFlag, ERROR_INVALID_HANDLE,
     {35, 37, 39}, 37, ERROR_INVALID_HANDLE, false, true, true, true},
    {"write", Fault::Write, ERROR_NO_DATA, {35, 38, 39}, 38, ERROR_NO_DATA, false, true, true, true},
    {"write without progress", Fault::WriteNoProgress, 0,
     {35, 38, 39}, 38, ERROR_WRITE_FAULT, false, true, true, true},
    // No handle list: nothing is inherited, so the hand-over is lost as without a mapping.
    {"attribute list", Fault::AttributeList, ERROR_NOT_ENOUGH_MEMORY, {35, 39}, 0, 0, false, true, false, true},
    {"handle list attribute", Fault::HandleListAttribute, ERROR_INVALID_PARAMETER,
     {35, 39}, 0, 0, false, true, false, true},
    {"foreground", Fault::Foreground, ERROR_ACCESS_DENIED,
     {35, 39, 40}, 40, ERROR_ACCESS_DENIED, true, true, true, true},
    {"process", Fault::CreateProcess, ERROR_FILE_NOT_FOUND, {35}, 0, 0, true, true, true, false},
};

TEST_F(Handover, EachTracedFailureLetsTheLaunchGoOn)
{
    for (const FaultCase& c : kFaultCases) {
        SCOPED_TRACE(c.name);
        // Brings the call counts back to zero, on which the token faults depend, and clears the
        // handles of the previous case.
        gSpy = Spy{};
        Inject(c.fault, c.error);
        capture_.clear();
        ViewerRecord record;
        const bool answer = Launch(InlineRequest(), c.answer ? &record : nullptr);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(Traces(), c.traces);
        if (c.failure) {
            EXPECT_EQ(TraceDword(c.failure), c.tracedValue);
        }
        EXPECT_EQ(TraceText(LaunchTrace::InlineMode), "true");
        // A failure on the way must change how the viewer is started and must not cause a second
        // start.
        EXPECT_EQ(gSpy.processCalls, 1);
        EXPECT_EQ(gSpy.inheritHandles != FALSE, c.inherits);
        EXPECT_EQ(gSpy.creationFlags, c.inherits ? static_cast<DWORD>(EXTENDED_STARTUPINFO_PRESENT) : 0u);
        if (c.inherits) {
            // The mapping comes first, and the read end follows only when the hand-over text was
            // written. After a pipe, flag or write failure the list therefore has one entry.
            std::vector<HANDLE> listed = {gSpy.mapping};
            if (c.standardInput) {
                listed.push_back(gSpy.pipeRead);
            }
            EXPECT_EQ(gSpy.handleList, listed);
        }
        EXPECT_EQ(gSpy.commandLine, commandLine_);
        EXPECT_EQ(gSpy.startup.dwFlags != 0, c.standardInput);
        EXPECT_EQ(gSpy.startup.hStdInput != nullptr, c.standardInput);
        // The second half is needed because the marker 0xFFFFFFFF contains the inherit bit and
        // would pass the first half. In the two attribute-list cases the handle is inheritable and
        // yet not inherited, as the start itself has inheritance off.
        EXPECT_EQ((gSpy.mappingFlagsAtStart & HANDLE_FLAG_INHERIT) == HANDLE_FLAG_INHERIT &&
                      gSpy.mappingFlagsAtStart != 0xFFFFFFFF,
                  c.mappingInherited);
        if (!c.standardInput) {
            // Without the pipe no end of it is left for the viewer.
            EXPECT_FALSE(gSpy.writeEndOpenAtStart);
        }
        if (c.answer) {
            EXPECT_EQ(record.get("usestdhandles"), c.standardInput ? "1" : "0");
            EXPECT_EQ(record.commandLine(), commandLine_);
            if (c.standardInput) {
                EXPECT_EQ(record.mapping(), qztest::BytesOfWide(kLaunchFileText, true));
            }
        }
    }
}

TEST_F(Handover, SecurityDescriptorGrantsTheCurrentUserOnly)
{
    Scoped::SecurityDescriptor descriptor;
    ASSERT_TRUE(BuildCurrentUserSecurityDescriptor(descriptor.put()));
    Scoped::LocalMemory<LPWSTR> sddl;
    ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.get(), SDDL_REVISION_1,
                                                                     DACL_SECURITY_INFORMATION, sddl.put(), nullptr));
    const std::wstring text = sddl.get();
    ExpectCurrentUserOnly(std::string(text.begin(), text.end()));

    Scoped::Token token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()));
    EXPECT_EQ(GetTokenUserSidString(token.get()), qztest::CurrentUserSid());
    // Success must be silent. This has to stand before the null token below, which adds trace 18.
    EXPECT_TRUE(Traces().empty());

    // A handle without query access gives an empty answer and trace 18.
    EXPECT_EQ(GetTokenUserSidString(nullptr), L"");
    EXPECT_EQ(Traces(), (std::vector<USHORT>{LaunchTrace::TokenUserSizeQueryFailed}));
    EXPECT_FALSE(BuildCurrentUserSecurityDescriptor(nullptr));
}

TEST_F(Handover, FailureTracesAreGatedByTheSession)
{
    // With the info flag alone the failed mapping leaves no trace: the same fault gives 33, 35 and
    // 39 in kFaultCases and here just 35 and 39.
    capture_.enable(9, KTF_INFO);
    Inject(Fault::Mapping, ERROR_COMMITMENT_LIMIT);
    ViewerRecord record;
    ASSERT_TRUE(Launch(InlineRequest(), &record));
    EXPECT_EQ(Traces(), (std::vector<USHORT>{35, 39}));
    capture_.clear();
    capture_.enable(8, KTF_ERROR | KTF_INFO);
    // The fault is still armed and the launch must succeed all the same. No record is requested,
    // because without the trace of the start there is no process id to wait for.
    EXPECT_TRUE(Launch(InlineRequest()));
    EXPECT_TRUE(Traces().empty());
}

TEST_F(Handover, NoHandleIsLeftBehind)
{
    // Undoes what SetUp did, so the many viewers started here get no record file to write.
    SetEnvironmentVariableW(L"QZ_VIEWER_RECORD", nullptr);
    LaunchRequest file;
    file.commandLine = L"/signedkuafile:c:\\missing\\desk.kua /extsessionid:1";
    file.signedPath = L"c:\\missing\\desk.kua";
    file.inlineMode = false;

    // One round launches with each entry of kFaultCases, then once inline without a fault and once
    // in file mode, so the early exits and the full path all count towards the handles compared
    // below.
    auto round = [&] {
        for (const FaultCase& c : kFaultCases) {
            Inject(c.fault, c.error);
            capture_.clear();
            Launch(InlineRequest());
            // The failed process start leaves no such trace, and then there is nothing to wait
            // for.
            if (const CapturedTrace* created = capture_.find(LaunchTrace::ViewerProcessCreated)) {
                qztest::WaitForProcessExit(created->dword(), 10000);
            }
        }
        Inject(Fault::None);
        Launch(InlineRequest());
        Launch(file);
    };
    round(); // first use sets up what the system keeps for the process
    const DWORD before = qztest::HandleCount();
    ASSERT_GT(before, 0u);
    // Three rounds make a leak add up: a single handle lost per round would end at before + 3.
    for (int i = 0; i < 3; ++i) {
        round();
    }
    EXPECT_EQ(qztest::HandleCount(), before);
}

} // namespace
