#include "TallyportRecord.h"

#include "HashUtility.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tallytest {

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

TallyportCall ParseLine(const std::string& line)
{
    TallyportCall call;
    std::size_t i = line.find(' ');
    call.exportName = line.substr(0, i);
    while (i != std::string::npos && i < line.size())
    {
        ++i; // the blank
        const std::size_t equals = line.find('=', i);
        if (equals == std::string::npos)
            break;
        TallyportCall::Field field;
        field.name = line.substr(i, equals - i);
        std::size_t j = equals + 1;
        if (j < line.size() && line[j] == '"')
        {
            field.quoted = true;
            ++j;
            while (j < line.size() && line[j] != '"')
            {
                if (line[j] == '\\' && j + 1 < line.size())
                {
                    if (line[j + 1] == 'x' && j + 3 < line.size())
                    {
                        field.decoded += static_cast<char>(HexDigit(line[j + 2]) * 16 + HexDigit(line[j + 3]));
                        j += 4;
                    }
                    else
                    {
                        field.decoded += line[j + 1];
                        j += 2;
                    }
                }
                else
                {
                    field.decoded += line[j++];
                }
            }
            ++j; // closing quote
            field.raw = line.substr(equals + 1, j - equals - 1);
        }
        else
        {
            const std::size_t end = line.find(' ', j);
            field.raw = line.substr(j, end == std::string::npos ? std::string::npos : end - j);
            field.null = field.raw == "null";
            j = end == std::string::npos ? line.size() : end;
        }
        call.fields.push_back(field);
        i = j < line.size() ? j : std::string::npos;
    }
    return call;
}

} // namespace

bool TallyportCall::has(const std::string& name) const
{
    for (const Field& f : fields)
    {
        if (f.name == name)
            return true;
    }
    return false;
}

const TallyportCall::Field& TallyportCall::field(const std::string& name) const
{
    for (const Field& f : fields)
    {
        if (f.name == name)
            return f;
    }
    static const Field missing{"", "(missing)", "(missing)", false, false};
    return missing;
}

std::optional<std::string> TallyportCall::text(const std::string& name) const
{
    const Field& f = field(name);
    if (f.null)
        return std::nullopt;
    return f.quoted ? f.decoded : "(not a text: " + f.raw + ")";
}

long long TallyportCall::number(const std::string& name) const
{
    return std::strtoll(field(name).raw.c_str(), nullptr, 10);
}

std::uint64_t TallyportCall::pointer(const std::string& name) const
{
    const Field& f = field(name);
    return f.null ? 0 : std::strtoull(f.raw.c_str(), nullptr, 16);
}

std::vector<unsigned char> TallyportCall::bytes(const std::string& name) const
{
    const std::string& raw = field(name).raw;
    std::vector<unsigned char> out;
    if (raw.rfind("hex:", 0) != 0)
        return out;
    for (std::size_t i = 4; i + 1 < raw.size(); i += 2)
        out.push_back(static_cast<unsigned char>(HexDigit(raw[i]) * 16 + HexDigit(raw[i + 1])));
    return out;
}

std::vector<std::pair<std::string, std::string>> TallyportCall::pairs(const std::string& prefix) const
{
    std::vector<std::pair<std::string, std::string>> out;
    for (int i = 0; has(prefix + std::to_string(i) + ".key"); ++i)
    {
        const std::string name = prefix + std::to_string(i);
        out.emplace_back(text(name + ".key").value_or("(null)"), text(name + ".value").value_or("(null)"));
    }
    return out;
}

FieldValues FieldsLike(const TallyportCall& call, const FieldValues& expected)
{
    FieldValues seen;
    for (const auto& entry : expected)
    {
        if (entry.first == "(export)")
        {
            seen[entry.first] = call.exportName;
            continue;
        }
        const TallyportCall::Field& f = call.field(entry.first);
        seen[entry.first] = f.null ? "(null)" : f.quoted ? f.decoded : f.raw;
    }
    return seen;
}

std::vector<std::string> DifferingCalls(const std::vector<TallyportCall>& calls,
                                        const std::function<FieldValues(const TallyportCall&)>& expected)
{
    std::vector<std::string> differing;
    for (std::size_t i = 0; i < calls.size(); ++i)
    {
        const FieldValues wanted = expected(calls[i]);
        const FieldValues seen = FieldsLike(calls[i], wanted);
        if (seen == wanted)
            continue;
        std::string line = "call " + std::to_string(i) + " (" + calls[i].exportName + "):";
        for (const auto& [name, value] : wanted)
        {
            if (seen.at(name) != value)
                line += " " + name + "=" + seen.at(name) + " (expected " + value + ")";
        }
        differing.push_back(line);
    }
    return differing;
}

std::vector<TallyportCall> CallsTo(const std::vector<TallyportCall>& calls,
                                   std::initializer_list<const char*> exportNames)
{
    std::vector<TallyportCall> out;
    for (const TallyportCall& call : calls)
    {
        for (const char* name : exportNames)
        {
            if (call.exportName == name)
            {
                out.push_back(call);
                break;
            }
        }
    }
    return out;
}

std::vector<TallyportCall> ParseTallyportRecord(const std::string& text)
{
    std::vector<TallyportCall> calls;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            calls.push_back(ParseLine(line));
    }
    return calls;
}

std::string KeyFingerprint(const std::string& key)
{
    return "sha256:" + OrvantaUtility::HashUtility::calculateSha256HashString(key);
}

ScopedEnvironment::ScopedEnvironment(std::wstring name, const std::wstring& value) : name_(std::move(name))
{
    std::wstring buffer(32767, L'\0');
    const DWORD n = GetEnvironmentVariableW(name_.c_str(), &buffer[0], static_cast<DWORD>(buffer.size()));
    had_ = n > 0 && n < buffer.size();
    if (had_)
        old_.assign(buffer.data(), n);
    SetEnvironmentVariableW(name_.c_str(), value.c_str());
}

ScopedEnvironment::~ScopedEnvironment()
{
    SetEnvironmentVariableW(name_.c_str(), had_ ? old_.c_str() : nullptr);
}

namespace {

std::wstring NewRecordFolder()
{
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    static LONG counter = 0;
    const std::wstring folder = std::wstring(temp) + L"qz-tally-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                std::to_wstring(InterlockedIncrement(&counter));
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

} // namespace

TallyportRecording::TallyportRecording()
    : folder_(NewRecordFolder()), path_(folder_ + L"\\record.txt"), env_(L"TALLYPORT_RECORD", path_)
{
    // Wine hands out process ids again, so a program that died before its
    // recording went may have left this very file behind.
    clear();
}

TallyportRecording::~TallyportRecording()
{
    DeleteFileW(path_.c_str());
    RemoveDirectoryW(folder_.c_str());
}

std::vector<TallyportCall> TallyportRecording::calls() const
{
    return Read(path_);
}

std::vector<TallyportCall> TallyportRecording::Read(const std::wstring& path)
{
    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    if (!file)
        return {};
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return ParseTallyportRecord(bytes.str());
}

void TallyportRecording::clear() const
{
    DeleteFileW(path_.c_str());
}

std::string Ansi(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &out[0], n, nullptr, nullptr);
    return out;
}

std::string AnsiBinDir()
{
    wchar_t path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, n);
    return Ansi(folder.substr(0, folder.find_last_of(L'\\')));
}

} // namespace tallytest
