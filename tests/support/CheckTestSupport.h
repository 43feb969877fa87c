// Helpers of the check-path tests on top of the shared ones: the trace capture
// as a fixture, a guard for the per-user viewer switch and a swap of one import
// slot of this program.
#pragma once

#include "TestSupport.h"
#include "Trace.h"
#include "TraceCapture.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace checktest {

// Sample requests. Inline text must end with CRLF: the two characters before
// the closing quote are dropped.
inline const std::wstring kInlineOn =
    L"viewer.exe /KUAContents:\"[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nConnectionBar=1\r\n\" /clsessionid:42";
inline const std::wstring kInlineOff =
    L"viewer.exe /KUAContents:\"[ApplicationServers]\r\nDesk=\r\n[Desk]\r\nConnectionBar=0\r\n\" /clsessionid:42";

// ---------------------------------------------------------------- traces

// The shared trace capture for each test: a test enables it with any level and
// flags; everything TraceEvent gets is kept.
class TracedTest : public ::testing::Test
{
public:
    static constexpr TRACEHANDLE kSession = TraceCapture::kSession;
    static constexpr TRACEHANDLE kRegistration = TraceCapture::kRegistration;

protected:
    void SetUp() override
    {
        capture_.emplace();
        ASSERT_NE(gTraceControlBlock.load(), nullptr);
    }
    void TearDown() override { capture_.reset(); }

    void enableTracing(UCHAR level = 9, ULONG flags = KTF_ERROR | KTF_INFO)
    {
        ULONG sizeLeft = 1;
        ASSERT_EQ(capture_->enable(level, flags, &sizeLeft), 0u);
        ASSERT_EQ(sizeLeft, 0u);
    }

    void clearRecords() { capture_->clear(); }
    std::vector<CapturedTrace> records() const { return capture_->records(); }

    // Launcher message numbers, in the order written.
    std::vector<USHORT> launcherNumbers() const { return capture_->launcherNumbers(); }

    // The only record with this launcher number; fails the test otherwise.
    CapturedTrace launcherRecord(USHORT number) const
    {
        const std::vector<CapturedTrace> found = capture_->launcherRecords(number);
        EXPECT_EQ(found.size(), 1u) << "launcher message " << number;
        return found.empty() ? CapturedTrace{} : found.back();
    }

private:
    std::optional<TraceCapture> capture_;
};

// ---------------------------------------------------------------- text

inline std::wstring Lower(std::wstring text)
{
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') {
            c = static_cast<wchar_t>(c - L'A' + L'a');
        }
    }
    return text;
}

// Replaces every "{dir}" with the folder.
inline std::wstring Expand(std::wstring text, const std::wstring& folder)
{
    const std::wstring mark = L"{dir}";
    for (std::size_t at = text.find(mark); at != std::wstring::npos; at = text.find(mark, at + folder.size())) {
        text.replace(at, mark.size(), folder);
    }
    return text;
}

// ---------------------------------------------------------------- registry

// HKCU\SOFTWARE\Orvanta\Halvane\Panorel "PanorelEnabled": remembers what was
// there and puts it back, removing the keys it had to create.
class ViewerSwitchGuard
{
public:
    static constexpr const wchar_t* kKey = L"SOFTWARE\\Orvanta\\Halvane\\Panorel";
    static constexpr const wchar_t* kValue = L"PanorelEnabled";

    ViewerSwitchGuard() : guard_(HKEY_CURRENT_USER, 0, kKey, kValue) {}

    void set(DWORD type, const void* data, DWORD size) const
    {
        ASSERT_TRUE(qztest::WriteValue(HKEY_CURRENT_USER, 0, kKey, kValue, type, data, size));
    }
    void setDword(DWORD value) const { set(REG_DWORD, &value, sizeof value); }

    void createKeyOnly() const
    {
        removeValue();
        ASSERT_TRUE(qztest::CreateKey(HKEY_CURRENT_USER, 0, kKey));
    }

    void removeValue() const { qztest::DeleteValue(HKEY_CURRENT_USER, 0, kKey, kValue); }

private:
    qztest::RegistryValueGuard guard_;
};

// ---------------------------------------------------------------- imports

// Swaps one import slot of this program for the life of the object. The
// launcher core is linked into the test program, so its calls go through it.
template <typename Function>
class ImportSwap
{
public:
    ImportSwap(Function* slot, Function replacement) : slot_(slot) { previous_ = write(replacement); }
    ~ImportSwap() { write(previous_); }
    ImportSwap(const ImportSwap&) = delete;
    ImportSwap& operator=(const ImportSwap&) = delete;

    Function original() const { return previous_; }

private:
    Function write(Function value)
    {
        DWORD protection = 0;
        VirtualProtect(slot_, sizeof *slot_, PAGE_READWRITE, &protection);
        const Function old = *slot_;
        *slot_ = value;
        VirtualProtect(slot_, sizeof *slot_, protection, &protection);
        return old;
    }

    Function* slot_;
    Function previous_{};
};

} // namespace checktest
