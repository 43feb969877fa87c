// Typed registry values with defaults: strings trimmed of white space, success as bool.
#pragma once

#include <windows.h>

#include <string>

class IRegistry
{
public:
    virtual bool GetString(HKEY root, const std::wstring& subKey, const std::wstring& name, std::wstring& out,
                           const std::wstring& defaultValue) = 0;
    virtual bool GetDword(HKEY root, const std::wstring& subKey, const std::wstring& name, DWORD& out,
                          const DWORD& defaultValue) = 0;
    virtual bool GetBool(HKEY root, const std::wstring& subKey, const std::wstring& name, bool& out,
                         const bool& defaultValue) = 0;
    virtual bool SetString(HKEY root, const std::wstring& subKey, const std::wstring& name,
                           const std::wstring& value) = 0;

protected:
    // Not deleted through the interface: holders keep the implementation's own deleter.
    ~IRegistry() = default;
};

// Reads open their key with KEY_READ in the process's default view; the write
// creates the key (and its parents) with KEY_ALL_ACCESS. Every failure answers
// false and leaves the default in the output.
class Registry final : public IRegistry
{
public:
    Registry() = default;

    // Any stored type is taken as text, up to its first NUL, then trimmed.
    bool GetString(HKEY root, const std::wstring& subKey, const std::wstring& name, std::wstring& out,
                   const std::wstring& defaultValue) override;
    // Any stored type of up to 4 bytes (shorter ones zero-extended); longer fails.
    bool GetDword(HKEY root, const std::wstring& subKey, const std::wstring& name, DWORD& out,
                  const DWORD& defaultValue) override;
    // GetDword through the interface; true for any non-zero value.
    bool GetBool(HKEY root, const std::wstring& subKey, const std::wstring& name, bool& out,
                 const bool& defaultValue) override;
    // Writes REG_SZ with its terminator.
    bool SetString(HKEY root, const std::wstring& subKey, const std::wstring& name,
                   const std::wstring& value) override;
};
