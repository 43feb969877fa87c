// Reading what the stand-in analytics library recorded, and steering it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tallytest {

// One call the stand-in received: its export and its fields in order.
struct TallyportCall
{
    struct Field
    {
        std::string name;
        std::string raw;     // as written
        std::string decoded; // a quoted text without its quotes and escapes
        bool quoted = false;
        bool null = false;
    };

    std::string exportName;
    std::vector<Field> fields;

    bool has(const std::string& name) const;
    // A missing field reads as "(missing)", so that comparisons name it.
    const Field& field(const std::string& name) const;
    // A text field; nullopt for null.
    std::optional<std::string> text(const std::string& name) const;
    long long number(const std::string& name) const;
    std::uint64_t pointer(const std::string& name) const; // 0 for null
    std::vector<unsigned char> bytes(const std::string& name) const;
    // name0.key/name0.value ... as pairs, in order.
    std::vector<std::pair<std::string, std::string>> pairs(const std::string& prefix) const;
};

std::vector<TallyportCall> ParseTallyportRecord(const std::string& text);

using FieldValues = std::map<std::string, std::string>;

// The fields named in `expected`, read from the call the way a test writes
// them down: a text as itself, null as "(null)", any other value as written;
// the name "(export)" stands for the call's export.
FieldValues FieldsLike(const TallyportCall& call, const FieldValues& expected);

// One line for each call whose fields differ from what `expected` gives for
// it, naming the call and each differing field; empty when all match.
std::vector<std::string> DifferingCalls(const std::vector<TallyportCall>& calls,
                                        const std::function<FieldValues(const TallyportCall&)>& expected);

// The calls of the named exports, in the order they came.
std::vector<TallyportCall> CallsTo(const std::vector<TallyportCall>& calls,
                                   std::initializer_list<const char*> exportNames);

// How the stand-in records a service key: "sha256:" and the key's SHA-256 as
// 64 lower-case hexadecimal digits.
std::string KeyFingerprint(const std::string& key);

// Sets an environment variable of this process for the guard's life (children
// inherit it) and puts back what was there.
class ScopedEnvironment
{
public:
    ScopedEnvironment(std::wstring name, const std::wstring& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::wstring name_;
    bool had_ = false;
    std::wstring old_;
};

// A fresh record file named by TALLYPORT_RECORD while the object lives.
class TallyportRecording
{
public:
    TallyportRecording();
    ~TallyportRecording();
    TallyportRecording(const TallyportRecording&) = delete;
    TallyportRecording& operator=(const TallyportRecording&) = delete;

    const std::wstring& path() const { return path_; }
    std::vector<TallyportCall> calls() const;
    // The calls recorded in any record file; none when it cannot be read.
    static std::vector<TallyportCall> Read(const std::wstring& path);
    void clear() const;

private:
    std::wstring folder_;
    std::wstring path_;
    ScopedEnvironment env_;
};

// The folder of the running program as 8-bit ANSI text, as the loaders take it.
std::string AnsiBinDir();
std::string Ansi(const std::wstring& text);

} // namespace tallytest
