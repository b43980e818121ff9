// The system folders, the debugger output, local time and children held
// until resumed, under wine.
#include "debug_output.h"
#include "local_time.h"
#include "suspended_start.h"
#include "system_paths.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

namespace tovra::win32 {
namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

bool isDirectory(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool isFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(SystemPaths, TheSystemFolderIsSystem32AndExists) {
    const auto folder = systemDirectory();
    ASSERT_TRUE(folder);
    EXPECT_TRUE(lower(*folder).ends_with("\\system32")) << *folder;
    EXPECT_TRUE(isDirectory(*folder)) << *folder;
}

TEST(SystemPaths, TheExecutableIsThisTestProgram) {
    const auto path = executablePath();
    ASSERT_TRUE(path);
    EXPECT_TRUE(lower(*path).ends_with("\\tovra_win32_support_tests.exe")) << *path;
    EXPECT_TRUE(isFile(*path)) << *path;
}

TEST(DebugOutput, AnyTextIsAcceptedWithoutThrowing) {
    // Valid UTF-8, nothing, and broken bytes: none may fail the caller.
    for (const std::string& text : {std::string("[Tag] сообщение\n"), std::string(), std::string("\xff\xfe broken\n")})
        EXPECT_NO_THROW(writeDebugOutput(text));
}

// Local time with the time zone set through the C library's TZ: one hour
// east of UTC, no daylight saving.
class LocalTime : public ::testing::Test {
protected:
    void SetUp() override {
        _putenv_s("TZ", "XYZ-1");
        _tzset();
    }
    void TearDown() override {
        _putenv_s("TZ", "");
        _tzset();
    }
};

TEST_F(LocalTime, ConvertsInTheLocalZone) {
    struct Case {
        std::time_t time;
        int year, month, day, hour, minute;
    };
    const Case cases[] = {
        {0, 1970, 1, 1, 1, 0},
        {1738328709, 2025, 1, 31, 14, 5},
        {951782400, 2000, 2, 29, 1, 0},
    };
    for (const auto& c : cases) {
        std::tm local{};
        ASSERT_TRUE(toLocalTime(c.time, local)) << c.time;
        EXPECT_EQ(local.tm_year + 1900, c.year) << c.time;
        EXPECT_EQ(local.tm_mon + 1, c.month) << c.time;
        EXPECT_EQ(local.tm_mday, c.day) << c.time;
        EXPECT_EQ(local.tm_hour, c.hour) << c.time;
        EXPECT_EQ(local.tm_min, c.minute) << c.time;
    }
}

TEST_F(LocalTime, ATimeTheLibraryCannotPlaceIsRefused) {
    // The Windows C library ends at the year 3000.
    std::tm local{};
    EXPECT_FALSE(toLocalTime(std::time_t(64) << 40, local));
    EXPECT_FALSE(toLocalTime(std::time_t(-1) << 40, local));
}

// A core is put into the job object before it runs its first instruction:
// held by the creation flags, it neither runs nor ends until resumed.
TEST(SuspendedStart, AChildRunsOnlyOnceResumed) {
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    std::wstring command = L"\"" + std::wstring(system) + L"\\cmd.exe\" /c exit 7";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION information{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                               CREATE_NO_WINDOW | suspendedCreationFlags(), nullptr, nullptr, &startup, &information));
    // The suspend count says it is held (and is given back at once).
    EXPECT_EQ(SuspendThread(information.hThread), 1u);
    EXPECT_EQ(ResumeThread(information.hThread), 2u);
    EXPECT_EQ(WaitForSingleObject(information.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT));

    EXPECT_EQ(resumeSuspendedProcess(&information), std::nullopt);
    ASSERT_EQ(WaitForSingleObject(information.hProcess, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(information.hProcess, &code));
    EXPECT_EQ(code, 7u);
    CloseHandle(information.hThread);
    CloseHandle(information.hProcess);
    EXPECT_EQ(resumeSuspendedProcess(nullptr), "no thread to resume");
}

}  // namespace
}  // namespace tovra::win32
