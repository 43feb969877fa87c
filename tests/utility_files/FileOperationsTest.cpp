// Whole-file reads and writes through FileOperations, over real files.
#include "FileOperations.h"

#include "Scoped.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <ios>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using qztest::ScratchFolder;

constexpr int kReadBinary = std::ios::in | std::ios::binary;
constexpr int kReadText = std::ios::in;
constexpr int kWriteBinary = std::ios::out | std::ios::binary;
constexpr int kWriteText = std::ios::out;

// FileOperations takes narrow paths; the scratch folder lives under an ASCII
// temporary folder.
std::string Narrow(const std::wstring& path)
{
    return std::string(path.begin(), path.end());
}

std::vector<char> Bytes(const std::string& text)
{
    return std::vector<char>(text.begin(), text.end());
}

std::string Text(const std::vector<char>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    std::uint32_t state = 2463534242u;
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state);
    }
    return bytes;
}

// Another holder of the file, opened with the given sharing.
Scoped::Handle Hold(const std::wstring& path, DWORD access, DWORD share)
{
    return Scoped::Handle(CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, 0, nullptr));
}

class WholeFile : public ::testing::Test
{
protected:
    ScratchFolder folder;
    FileOperations files;
};

TEST_F(WholeFile, BinaryReadGivesEveryByte)
{
    const std::string content = "a\0b\r\nc\x1A\xFF\r\n"s;
    ASSERT_EQ(content.size(), 10u);
    const std::wstring path = folder.write(L"ten.bin", content);
    std::vector<char> out;
    EXPECT_TRUE(files.ReadAll(Narrow(path), kReadBinary, out));
    EXPECT_EQ(Text(out), content);
}

TEST_F(WholeFile, TextReadKeepsTheByteSizeWithAZeroTail)
{
    const std::wstring path = folder.write(L"ten.txt", "ab\r\ncd\r\nef");
    std::vector<char> out;
    EXPECT_TRUE(files.ReadAll(Narrow(path), kReadText, out));
    EXPECT_EQ(Text(out), "ab\ncd\nef\0\0"s);
}

TEST_F(WholeFile, ReadResizesWhatTheCallerHeld)
{
    const std::wstring path = folder.write(L"four.bin", "wxyz");
    std::vector<char> longer = Bytes("0123456789");
    EXPECT_TRUE(files.ReadAll(Narrow(path), kReadBinary, longer));
    EXPECT_EQ(Text(longer), "wxyz");

    // Text mode over a longer vector: what was there before is overwritten
    // from the start, the undelivered tail stays as it was.
    const std::wstring text = folder.write(L"crlf.txt", "a\r\nb");
    std::vector<char> held = Bytes("QRST");
    EXPECT_TRUE(files.ReadAll(Narrow(text), kReadText, held));
    EXPECT_EQ(Text(held), "a\nbT");
}

TEST_F(WholeFile, EmptyFileLeavesTheOutputAlone)
{
    const std::wstring path = folder.write(L"empty.bin", "");
    std::vector<char> out = Bytes("keep");
    EXPECT_TRUE(files.ReadAll(Narrow(path), kReadBinary, out));
    EXPECT_EQ(Text(out), "keep");
}

TEST_F(WholeFile, LargeFileReadAndWrittenWhole)
{
    const std::string content = Pattern(8 * 1024 * 1024 + 3);
    const std::wstring path = folder.file(L"large.bin");
    EXPECT_TRUE(files.WriteAll(Narrow(path), Bytes(content), kWriteBinary));
    std::string onDisk;
    ASSERT_TRUE(qztest::ReadWholeFile(path, onDisk));
    EXPECT_TRUE(onDisk == content) << "written " << onDisk.size() << " bytes";

    std::vector<char> out;
    EXPECT_TRUE(files.ReadAll(Narrow(path), kReadBinary, out));
    EXPECT_TRUE(Text(out) == content) << "read " << out.size() << " bytes";
}

TEST_F(WholeFile, OneObjectServesCallAfterCall)
{
    const std::wstring first = folder.write(L"first.bin", "one");
    const std::wstring second = folder.write(L"second.bin", "two!");
    std::vector<char> out;
    EXPECT_TRUE(files.ReadAll(Narrow(first), kReadBinary, out));
    EXPECT_EQ(Text(out), "one");
    EXPECT_TRUE(files.ReadAll(Narrow(second), kReadBinary, out));
    EXPECT_EQ(Text(out), "two!");

    // A failed open leaves nothing behind for the next call.
    EXPECT_FALSE(files.ReadAll(Narrow(folder.file(L"missing.bin")), kReadBinary, out));
    EXPECT_TRUE(files.ReadAll(Narrow(first), kReadBinary, out));
    EXPECT_EQ(Text(out), "one");

    // Each call closes its file: another holder can take it exclusively.
    EXPECT_TRUE(files.WriteAll(Narrow(second), Bytes("new"), kWriteBinary));
    EXPECT_TRUE(Hold(second, GENERIC_READ | GENERIC_WRITE, 0));
    EXPECT_TRUE(files.ReadAll(Narrow(second), kReadBinary, out));
    EXPECT_EQ(Text(out), "new");
}

TEST_F(WholeFile, OpensWithoutDenyingOthers)
{
    // A holder with write access and full sharing: an open that denied writers
    // would be refused.
    const std::wstring path = folder.write(L"shared.bin", "shared");
    const Scoped::Handle writer = Hold(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_TRUE(writer);
    std::vector<char> out;
    EXPECT_TRUE(files.ReadAll(Narrow(path), kReadBinary, out));
    EXPECT_EQ(Text(out), "shared");
    EXPECT_TRUE(files.WriteAll(Narrow(path), Bytes("again"), kWriteBinary));
}

// Files that cannot be read: false, the output untouched, no exception.
TEST_F(WholeFile, UnreadableFilesAnswerFalse)
{
    const std::wstring locked = folder.write(L"locked.bin", "secret");
    const Scoped::Handle exclusive = Hold(locked, GENERIC_READ | GENERIC_WRITE, 0);
    ASSERT_TRUE(exclusive);

    // A pipe opens but has no size to take.
    const std::wstring pipeName = L"\\\\.\\pipe\\qz_whole_file_" + std::to_wstring(GetCurrentProcessId());
    const Scoped::Handle pipe(CreateNamedPipeW(pipeName.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 4096, 4096, 0,
                                               nullptr));
    ASSERT_TRUE(pipe);

    const struct
    {
        const char* name;
        std::string path;
    } cases[] = {
        {"missing file", Narrow(folder.file(L"missing.bin"))},
        {"missing folder", Narrow(folder.file(L"nowhere\\file.bin"))},
        {"held exclusively", Narrow(locked)},
        {"a folder", Narrow(folder.path())},
        {"a pipe", Narrow(pipeName)},
        {"path over 260 characters", Narrow(folder.file(std::wstring(300, L'x')))},
        {"empty path", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<char> out = Bytes("untouched");
        bool result = true;
        EXPECT_NO_THROW(result = files.ReadAll(c.path, kReadBinary, out));
        EXPECT_FALSE(result);
        EXPECT_EQ(Text(out), "untouched");
    }
}

TEST_F(WholeFile, BinaryWriteGivesTheBytesUnchanged)
{
    const std::string content = "\0\0x\r\n\n\x1A\xFF\0"s;
    const std::wstring path = folder.write(L"out.bin", "previous content, longer than the new one");
    EXPECT_TRUE(files.WriteAll(Narrow(path), Bytes(content), kWriteBinary));
    std::string onDisk;
    ASSERT_TRUE(qztest::ReadWholeFile(path, onDisk));
    EXPECT_EQ(onDisk, content);
}

TEST_F(WholeFile, WriteTakesTheModeAsGiven)
{
    const std::wstring text = folder.file(L"out.txt");
    EXPECT_TRUE(files.WriteAll(Narrow(text), Bytes("a\nb"), kWriteText));
    std::string onDisk;
    ASSERT_TRUE(qztest::ReadWholeFile(text, onDisk));
    EXPECT_EQ(onDisk, "a\r\nb");

    const std::wstring appended = folder.write(L"append.bin", "head;");
    EXPECT_TRUE(files.WriteAll(Narrow(appended), Bytes("tail"), std::ios::out | std::ios::app | std::ios::binary));
    ASSERT_TRUE(qztest::ReadWholeFile(appended, onDisk));
    EXPECT_EQ(onDisk, "head;tail");

    const std::wstring empty = folder.file(L"empty.bin");
    EXPECT_TRUE(files.WriteAll(Narrow(empty), {}, kWriteBinary));
    ASSERT_TRUE(qztest::ReadWholeFile(empty, onDisk));
    EXPECT_EQ(onDisk, "");
}

TEST_F(WholeFile, RefusedWritesAnswerFalse)
{
    const std::wstring locked = folder.write(L"locked.bin", "keep");
    const std::wstring plain = folder.write(L"plain.bin", "keep");
    {
        const Scoped::Handle exclusive = Hold(locked, GENERIC_READ | GENERIC_WRITE, 0);
        ASSERT_TRUE(exclusive);
        const struct
        {
            const char* name;
            std::string path;
            int mode;
        } cases[] = {
            {"held exclusively", Narrow(locked), kWriteBinary},
            {"missing folder", Narrow(folder.file(L"nowhere\\file.bin")), kWriteBinary},
            {"a folder", Narrow(folder.path()), kWriteBinary},
            // Opened for reading only: nothing can be written.
            {"input mode", Narrow(plain), kReadBinary},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            bool result = true;
            EXPECT_NO_THROW(result = files.WriteAll(c.path, Bytes("data"), c.mode));
            EXPECT_FALSE(result);
        }
    }
    for (const std::wstring& path : {locked, plain}) {
        std::string onDisk;
        ASSERT_TRUE(qztest::ReadWholeFile(path, onDisk));
        EXPECT_EQ(onDisk, "keep");
    }
}

// A write the device refuses only shows when the buffer is flushed; the answer
// must not be taken before that.
TEST_F(WholeFile, WriteToAFullDeviceAnswersFalse)
{
    const std::string full = "Z:\\dev\\full";
    if (!Scoped::Handle(CreateFileA(full.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr))) {
        GTEST_SKIP() << "no full device under this prefix";
    }
    EXPECT_FALSE(files.WriteAll(full, Bytes("small enough to sit in the buffer"), kWriteBinary));
}

} // namespace
