#include "TestSupport.h"

#include <fstream>
#include <sstream>

namespace fftest
{
namespace
{
class Handle
{
public:
    explicit Handle(HANDLE h = nullptr) : m_h(h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return m_h; }
    bool valid() const { return m_h && m_h != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h = nullptr)
    {
        if (valid())
            CloseHandle(m_h);
        m_h = h;
    }

private:
    HANDLE m_h;
};

class Key
{
public:
    Key() = default;
    ~Key()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    HKEY* out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// Sets the variables for the child and clears them again afterwards.
class ScopedEnv
{
public:
    explicit ScopedEnv(const EnvList& env) : m_env(env)
    {
        for (const auto& [name, value] : m_env)
            SetEnvironmentVariableW(name.c_str(), value.c_str());
    }
    ~ScopedEnv()
    {
        for (const auto& item : m_env)
            SetEnvironmentVariableW(item.first.c_str(), nullptr);
    }

private:
    const EnvList& m_env;
};

std::string ReadProcessString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info)
{
    const SIZE_T units = info.nDebugStringLength;
    if (units == 0 || units > 65536)
        return {};
    if (info.fUnicode)
    {
        std::wstring text(units, L'\0');
        SIZE_T got = 0;
        if (!ReadProcessMemory(process, info.lpDebugStringData, &text[0], units * sizeof(wchar_t), &got))
            return "<unreadable>";
        text.resize(got / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0')
            text.pop_back();
        return Utf8(text);
    }
    std::string text(units, '\0');
    SIZE_T got = 0;
    if (!ReadProcessMemory(process, info.lpDebugStringData, &text[0], units, &got))
        return "<unreadable>";
    text.resize(got);
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}
} // namespace

std::wstring BinDir()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    const auto slash = dir.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring(L".") : dir.substr(0, slash);
}

std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::vector<std::string> ProbeRun::LinesStartingWith(const std::string& prefix) const
{
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0)
            out.push_back(line);
    return out;
}

ProbeRun RunProbe(const std::wstring& arguments, const EnvList& env)
{
    ProbeRun run;
    wchar_t tempDir[MAX_PATH] = {};
    wchar_t outPath[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, tempDir);
    if (!GetTempFileNameW(tempDir, L"ffp", 0, outPath))
        return run;

    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    Handle out(CreateFileW(outPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_TEMPORARY, nullptr));
    Handle in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                          nullptr));
    if (!out.valid())
    {
        DeleteFileW(outPath);
        return run;
    }

    const std::wstring exe = BinDir() + L"\\featureflags_probe.exe";
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in.valid() ? in.get() : nullptr;
    si.hStdOutput = out.get();
    si.hStdError = out.get();
    PROCESS_INFORMATION pi = {};
    {
        ScopedEnv scoped(env);
        run.started = CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS,
                                     nullptr, nullptr, &si, &pi) != FALSE;
    }
    out.reset();
    in.reset();
    if (!run.started)
    {
        DeleteFileW(outPath);
        return run;
    }
    Handle process(pi.hProcess);
    Handle thread(pi.hThread);

    bool initialBreak = false;
    for (;;)
    {
        DEBUG_EVENT ev = {};
        if (!WaitForDebugEvent(&ev, 30000))
        {
            run.timedOut = true;
            TerminateProcess(process.get(), 0xDEAD);
            DebugActiveProcessStop(pi.dwProcessId);
            break;
        }
        DWORD continueStatus = DBG_CONTINUE;
        bool finished = false;
        switch (ev.dwDebugEventCode)
        {
        case CREATE_PROCESS_DEBUG_EVENT:
            if (ev.u.CreateProcessInfo.hFile)
                CloseHandle(ev.u.CreateProcessInfo.hFile);
            break;
        case LOAD_DLL_DEBUG_EVENT:
            if (ev.u.LoadDll.hFile)
                CloseHandle(ev.u.LoadDll.hFile);
            break;
        case OUTPUT_DEBUG_STRING_EVENT:
            run.debug.push_back(ReadProcessString(process.get(), ev.u.DebugString));
            break;
        case EXCEPTION_DEBUG_EVENT:
        {
            const DWORD code = ev.u.Exception.ExceptionRecord.ExceptionCode;
            if (code == EXCEPTION_BREAKPOINT && !initialBreak)
            {
                initialBreak = true;
                break;
            }
            continueStatus = DBG_EXCEPTION_NOT_HANDLED;
            if (!ev.u.Exception.dwFirstChance)
            {
                run.crashed = true;
                run.crashCode = code;
            }
            break;
        }
        case EXIT_PROCESS_DEBUG_EVENT:
            run.exitCode = ev.u.ExitProcess.dwExitCode;
            finished = true;
            break;
        default:
            break;
        }
        ContinueDebugEvent(ev.dwProcessId, ev.dwThreadId, continueStatus);
        if (finished)
            break;
    }
    WaitForSingleObject(process.get(), 10000);

    std::ifstream file(outPath, std::ios::binary);
    std::string line;
    while (std::getline(file, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        run.lines.push_back(line);
    }
    file.close();
    DeleteFileW(outPath);
    return run;
}

RegistryValueGuard::RegistryValueGuard(HKEY root, REGSAM view, std::wstring subKey, std::wstring valueName)
    : m_root(root), m_view(view), m_subKey(std::move(subKey)), m_valueName(std::move(valueName))
{
    // Find the first key of the path that is missing; everything from there on is ours.
    std::size_t pos = 0;
    while (pos <= m_subKey.size())
    {
        const std::size_t next = m_subKey.find(L'\\', pos);
        const std::wstring prefix = m_subKey.substr(0, next);
        Key probe;
        if (RegOpenKeyExW(m_root, prefix.c_str(), 0, KEY_READ | m_view, probe.out()) != ERROR_SUCCESS)
        {
            m_firstMissing = prefix;
            return;
        }
        if (next == std::wstring::npos)
            break;
        pos = next + 1;
    }
    Key key;
    if (RegOpenKeyExW(m_root, m_subKey.c_str(), 0, KEY_READ | m_view, key.out()) != ERROR_SUCCESS)
        return;
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), m_valueName.c_str(), nullptr, &m_type, nullptr, &size) == ERROR_SUCCESS)
    {
        m_data.resize(size);
        if (RegQueryValueExW(key.get(), m_valueName.c_str(), nullptr, &m_type, m_data.data(), &size) ==
            ERROR_SUCCESS)
        {
            m_data.resize(size);
            m_hadValue = true;
        }
    }
}

RegistryValueGuard::~RegistryValueGuard()
{
    if (!m_firstMissing.empty())
    {
        // Delete the keys we created, deepest first.
        std::wstring path = m_subKey;
        while (path.size() >= m_firstMissing.size())
        {
            RegDeleteKeyExW(m_root, path.c_str(), m_view, 0);
            const auto slash = path.find_last_of(L'\\');
            if (slash == std::wstring::npos)
                break;
            path.resize(slash);
        }
        return;
    }
    if (m_hadValue)
        WriteValue(m_root, m_view, m_subKey, m_valueName, m_type, m_data.data(), static_cast<DWORD>(m_data.size()));
    else
        DeleteValue(m_root, m_view, m_subKey, m_valueName);
}

bool WriteValue(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& valueName, DWORD type,
                const void* bytes, DWORD size)
{
    Key key;
    if (RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, key.out(), nullptr) !=
        ERROR_SUCCESS)
        return false;
    return RegSetValueExW(key.get(), valueName.c_str(), 0, type, static_cast<const BYTE*>(bytes), size) ==
           ERROR_SUCCESS;
}

bool WriteString(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& valueName,
                 const std::wstring& text, DWORD type)
{
    return WriteValue(root, view, subKey, valueName, type, text.c_str(),
                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

void DeleteValue(HKEY root, REGSAM view, const std::wstring& subKey, const std::wstring& valueName)
{
    Key key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_SET_VALUE | view, key.out()) == ERROR_SUCCESS)
        RegDeleteValueW(key.get(), valueName.c_str());
}

const wchar_t kModuleKey[] = L"Software\\Orvanta\\Tessel\\Modules\\Flagwell.dll";
const wchar_t kPathValue[] = L"X64";
const wchar_t kInstallKey[] = L"SOFTWARE\\Orvanta\\Install";
const wchar_t kPackageTypeValue[] = L"QwmPackageType";

FlagwellRegistry::FlagwellRegistry()
{
    const struct
    {
        HKEY root;
        REGSAM view;
        const wchar_t* key;
        const wchar_t* value;
    } places[] = {
        {HKEY_LOCAL_MACHINE, kNative, kInstallKey, kPackageTypeValue},
        {HKEY_LOCAL_MACHINE, kWow32, kInstallKey, kPackageTypeValue},  // written only to show it is ignored
        {HKEY_LOCAL_MACHINE, kWow32, kModuleKey, kPathValue},
        {HKEY_LOCAL_MACHINE, kNative, kModuleKey, kPathValue},
        {HKEY_CURRENT_USER, kWow32, kModuleKey, kPathValue},
        {HKEY_CURRENT_USER, kNative, kModuleKey, kPathValue},
    };
    for (const auto& place : places)
    {
        m_guards.push_back(std::make_unique<RegistryValueGuard>(place.root, place.view, place.key, place.value));
        DeleteValue(place.root, place.view, place.key, place.value);
    }
}

FlagwellRegistry::~FlagwellRegistry()
{
    // Last snapshot first, so shared parent keys go only once nothing needs them.
    while (!m_guards.empty())
        m_guards.pop_back();
}

bool FlagwellRegistry::SetPath(HKEY root, const std::wstring& path, REGSAM view)
{
    return WriteString(root, view, kModuleKey, kPathValue, path);
}

bool FlagwellRegistry::SetPathRaw(HKEY root, DWORD type, const void* bytes, DWORD size, REGSAM view)
{
    return WriteValue(root, view, kModuleKey, kPathValue, type, bytes, size);
}

bool FlagwellRegistry::SetPackageType(const std::wstring& text)
{
    return WriteString(HKEY_LOCAL_MACHINE, kNative, kInstallKey, kPackageTypeValue, text);
}

bool FlagwellRegistry::SetPackageTypeRaw(DWORD type, const void* bytes, DWORD size, REGSAM view)
{
    return WriteValue(HKEY_LOCAL_MACHINE, view, kInstallKey, kPackageTypeValue, type, bytes, size);
}

void FlagwellRegistry::ClearPackageType()
{
    DeleteValue(HKEY_LOCAL_MACHINE, kNative, kInstallKey, kPackageTypeValue);
}
} // namespace fftest
