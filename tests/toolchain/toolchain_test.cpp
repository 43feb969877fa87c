#include <gtest/gtest.h>
#include <windows.h>

// The test programs really run as 64-bit Windows programs.
TEST(Toolchain, RunsAsWin64Process)
{
    BOOL wow = TRUE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow));
    EXPECT_FALSE(wow);
    EXPECT_EQ(sizeof(void*), 8u);
    wchar_t path[MAX_PATH] = {};
    EXPECT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
}
