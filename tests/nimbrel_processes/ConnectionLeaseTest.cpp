// Expired connection leases counted over real lease files in the prefix's
// local application-data folder.
#include "QWMHelper.h"

#include "Scoped.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

std::wstring LocalAppData()
{
    wchar_t folder[MAX_PATH] = {};
    EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, folder, CSIDL_LOCAL_APPDATA, FALSE));
    return folder;
}

// The lease folder of a pair of folder names of this object's own; everything
// made for it goes at the end.
class LeaseFolder
{
public:
    LeaseFolder()
        : first(L"QzLeaseTest-" + std::to_wstring(GetCurrentProcessId())),
          second(L"store" + std::to_wstring(++instances) + L".example")
    {
        const std::wstring base = LocalAppData();
        std::wstring path = base;
        for (const std::wstring& part :
             {std::wstring(L"Orvanta"), std::wstring(L"Pickwell"), std::wstring(L"ConnectionLeases"), first, second,
              std::wstring(L"leases")}) {
            path += L"\\" + part;
            if (CreateDirectoryW(path.c_str(), nullptr) && made.empty()) {
                made = path;
            }
        }
        leases = path;
    }
    ~LeaseFolder()
    {
        if (!made.empty()) {
            qztest::RemoveTree(made);
        }
    }
    LeaseFolder(const LeaseFolder&) = delete;
    LeaseFolder& operator=(const LeaseFolder&) = delete;

    std::wstring Write(const std::wstring& name, const std::string& bytes) const
    {
        const std::wstring path = leases + L"\\" + name;
        EXPECT_TRUE(qztest::WriteWholeFile(path, bytes));
        return path;
    }

    std::string Count() const { return QWMHelper().CountExpiredConnectionLeases(first, second); }

    const std::wstring first;
    const std::wstring second;
    std::wstring leases;

private:
    static inline int instances = 0;
    std::wstring made; // the first folder this object created
};

// As the lease writer stores it: compact JSON, the time in UTC.
std::string Lease(const std::string& validTo)
{
    return "{\"id\":\"CL-1\",\"validFrom\":\"2019-12-01T00:00:00Z\",\"validTo\":\"" + validTo +
           "\",\"payload\":\"abc\"}";
}

std::string UtcText(std::time_t when, const char* format)
{
    std::tm broken{};
    gmtime_s(&broken, &when);
    char text[64];
    std::strftime(text, sizeof text, format, &broken);
    return text;
}

std::string UnpaddedUtcText(std::time_t when)
{
    std::tm broken{};
    gmtime_s(&broken, &when);
    char text[64];
    std::snprintf(text, sizeof text, "%d-%d-%dT%d:%d:%dZ", broken.tm_year + 1900, broken.tm_mon + 1, broken.tm_mday,
                  broken.tm_hour, broken.tm_min, broken.tm_sec);
    return text;
}

// Hours of local time ahead of UTC now.
int LocalHoursAheadOfUtc(std::time_t when)
{
    std::tm local{};
    std::tm utc{};
    localtime_s(&local, &when);
    gmtime_s(&utc, &when);
    const int days = local.tm_yday - utc.tm_yday;
    const int wrapped = days > 1 ? -1 : days < -1 ? 1 : days; // across a year end
    return wrapped * 24 + local.tm_hour - utc.tm_hour;
}

TEST(NimbrelConnectionLeases, ExpiryIsComparedInUtcEastAndWestOfIt)
{
    const std::time_t now = std::time(nullptr);
    const std::time_t tenMinutes = 10 * 60;
    struct Zone
    {
        const char* tz;
        int hoursAhead;
    };
    for (const Zone zone : {Zone{"JST-9", 9}, Zone{"PST8", -8}}) {
        SCOPED_TRACE(zone.tz);
        const qztest::ScopedTimeZone local(zone.tz);
        ASSERT_EQ(LocalHoursAheadOfUtc(now), zone.hoursAhead) << "the C runtime did not take the zone";
        LeaseFolder folder;
        // Read as local time, the first would count as ended east of UTC and
        // the second as still running west of it.
        folder.Write(L"ends-soon.json", Lease(UtcText(now + tenMinutes, "%Y-%m-%dT%H:%M:%SZ")));
        folder.Write(L"just-ended.json", Lease(UtcText(now - tenMinutes, "%Y-%m-%dT%H:%M:%SZ")));
        EXPECT_EQ(folder.Count(), "1/2");
    }
}

TEST(NimbrelConnectionLeases, EmptyAndMissingFolders)
{
    {
        LeaseFolder folder;
        EXPECT_EQ(folder.Count(), "0/0");
    }
    QWMHelper helper;
    EXPECT_EQ(helper.CountExpiredConnectionLeases(L"QzLeaseTest-none", L"nowhere"), " ");
    EXPECT_EQ(helper.CountExpiredConnectionLeases(std::wstring(300, L'x'), L"y"), " ") << "a path over 260 characters";
}

TEST(NimbrelConnectionLeases, OnlyCompanionFilesGiveNothingToCount)
{
    LeaseFolder folder;
    folder.Write(L"CL-Comp-1.json", Lease("2020-01-01T00:00:00Z"));
    folder.Write(L"CL-Comp-", Lease("2020-01-01T00:00:00Z"));
    EXPECT_EQ(folder.Count(), "0/0");
}

TEST(NimbrelConnectionLeases, ExpiredAndFreshLeasesAndWhatIsNotALease)
{
    const std::time_t now = std::time(nullptr);
    const std::time_t day = 24 * 60 * 60;
    struct Entry
    {
        const wchar_t* name;
        std::string bytes;
        bool expired;
    };
    const std::vector<Entry> entries = {
        {L"expired.json", Lease("2020-01-01T00:00:00Z"), true},
        {L"fresh.json", Lease(UtcText(now + day, "%Y-%m-%dT%H:%M:%SZ")), false},
        {L"yesterday.json", Lease(UtcText(now - day, "%Y-%m-%dT%H:%M:%SZ")), true},
        {L"yesterday-unpadded.json", Lease(UnpaddedUtcText(now - day)), true},
        {L"tomorrow-unpadded.json", Lease(UnpaddedUtcText(now + day)), false},
        {L"lines.json", "{\"validTo\":\"2020-01-01\nT00:00:00Z\"}\n", true},
        {L"cl-comp-lower.json", Lease("2020-01-01T00:00:00Z"), true},
        {L"CL-Comp", Lease("2020-01-01T00:00:00Z"), true},
        {L"no-label.json", "{\"id\":\"CL-2\",\"validUntil\":\"2020-01-01T00:00:00Z\"}", false},
        {L"short.json", "{\"validTo", false},
        {L"label-at-end.json", "{\"validTo\":\"", true},
        {L"cut-time.json", "{\"validTo\":\"20", true},
        {L"empty.json", "", false},
        {L"binary.bin", std::string("\x00\xff\x1a\r\n\x00validTo", 14), false},
    };
    LeaseFolder folder;
    std::map<std::wstring, std::string> before;
    int expired = 0;
    for (const Entry& e : entries) {
        folder.Write(e.name, e.bytes);
        before[e.name] = e.bytes;
        expired += e.expired ? 1 : 0;
    }
    ASSERT_TRUE(CreateDirectoryW((folder.leases + L"\\a-folder").c_str(), nullptr));
    const std::string counted = folder.Count();
    EXPECT_EQ(counted, std::to_string(expired) + "/" + std::to_string(entries.size() + 1));

    // Each on its own, so that a wrong answer names its file.
    for (const Entry& e : entries) {
        SCOPED_TRACE(qztest::Utf8(e.name));
        LeaseFolder alone;
        alone.Write(e.name, e.bytes);
        const bool companion = std::wstring(e.name).rfind(L"CL-Comp-", 0) == 0;
        EXPECT_EQ(alone.Count(), companion ? "0/0" : std::string(e.expired ? "1/1" : "0/1"));
    }

    // Opened for writing, never written.
    for (const auto& [name, bytes] : before) {
        std::string after;
        ASSERT_TRUE(qztest::ReadWholeFile(folder.leases + L"\\" + name, after));
        EXPECT_EQ(after, bytes) << qztest::Utf8(name);
    }
}

TEST(NimbrelConnectionLeases, LeaseLockedByAnotherHandleCountsAsExaminedOnly)
{
    LeaseFolder folder;
    const std::wstring locked = folder.Write(L"locked.json", Lease("2020-01-01T00:00:00Z"));
    const Scoped::Handle lock(
        CreateFileW(locked.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(lock);
    folder.Write(L"open.json", Lease("2020-01-01T00:00:00Z"));
    EXPECT_EQ(folder.Count(), "1/2");
}

TEST(NimbrelConnectionLeases, ReadOnlyLeaseCountsAsExaminedOnlyWhereThePrefixRefusesItsWriting)
{
    LeaseFolder folder;
    const std::wstring readOnly = folder.Write(L"read-only.json", Lease("2020-01-01T00:00:00Z"));
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    folder.Write(L"open.json", Lease("2020-01-01T00:00:00Z"));
    const Scoped::Handle probe(CreateFileW(readOnly.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (probe) {
        // Wine run by root opens read-only files for writing all the same.
        EXPECT_EQ(folder.Count(), "2/2");
        GTEST_SKIP() << "this prefix opens read-only files for writing";
    }
    EXPECT_EQ(folder.Count(), "1/2");
}

TEST(NimbrelConnectionLeases, SharedWithAWriterThatKeepsItOpen)
{
    LeaseFolder folder;
    const std::wstring path = folder.Write(L"busy.json", Lease("2020-01-01T00:00:00Z"));
    const Scoped::Handle writer(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer);
    EXPECT_EQ(folder.Count(), "1/1");
}

TEST(NimbrelConnectionLeases, NameWhoseNarrowFormIsAnotherFileIsNotReadAsThatFile)
{
    // U+0141 keeps the low byte 0x41, "A": read by its narrow name, the fresh
    // lease would be taken for the expired one beside it.
    LeaseFolder folder;
    folder.Write(L"lease-A.json", Lease("2020-01-01T00:00:00Z"));
    folder.Write(L"lease-\u0141.json", Lease("2999-01-01T00:00:00Z"));
    EXPECT_EQ(folder.Count(), "1/2");
}

TEST(NimbrelConnectionLeases, HugeLeaseFile)
{
    LeaseFolder folder;
    std::string bytes(16 * 1024 * 1024, 'x');
    for (std::size_t i = 4096; i < bytes.size(); i += 4096) {
        bytes[i] = '\n';
    }
    folder.Write(L"huge.json", bytes + Lease("2020-01-01T00:00:00Z"));
    folder.Write(L"huge-fresh.json", bytes + Lease("2999-01-01T00:00:00Z"));
    EXPECT_EQ(folder.Count(), "1/2");
}

} // namespace
