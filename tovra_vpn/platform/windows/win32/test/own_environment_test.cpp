// Under wine: a program the client starts gets the system's variables and
// its own temporary folder, never one of the user's; the client's own
// variables that name code for it to load are cleared.
#include "own_environment.h"

#include "win32_test_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tovra::win32 {
namespace {

using test::readWhole;
using test::suiteFolder;
using test::wide;

// The user's variable, as `setx` writes it, and the same in this process;
// both put back as they were.
class PlantedVariable {
public:
    // Keeps what both places hold before either is written. The value goes into both so that it
    // would show up whichever of them an environment is built from.
    PlantedVariable(const wchar_t* name, const wchar_t* value) : _name(name) {
        wchar_t before[32768];
        const DWORD length = GetEnvironmentVariableW(name, before, 32768);
        if (length > 0 && length < 32768) _process = std::wstring(before, length);
        // The registry counts in bytes, not in characters as the call above does.
        DWORD size = sizeof before;
        // The text is read without expanding references such as %USERPROFILE%, and its type is
        // kept, so the destructor can write back exactly what was there.
        if (RegGetValueW(HKEY_CURRENT_USER, L"Environment", name, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                         &_type, before, &size) == ERROR_SUCCESS)
            _registry = std::wstring(before);
        SetEnvironmentVariableW(name, value);
        // The size includes the terminating null: 23 characters take (23 + 1) * 2 = 48 bytes.
        _planted = RegSetKeyValueW(HKEY_CURRENT_USER, L"Environment", name, REG_SZ, value,
                                   static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    ~PlantedVariable() {
        // A null value removes the variable, which is right where there was none before.
        SetEnvironmentVariableW(_name, _process ? _process->c_str() : nullptr);
        if (_registry)
            RegSetKeyValueW(HKEY_CURRENT_USER, L"Environment", _name, _type, _registry->c_str(),
                            static_cast<DWORD>((_registry->size() + 1) * sizeof(wchar_t)));
        else
            RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Environment", _name);
    }
    PlantedVariable(const PlantedVariable&) = delete;
    PlantedVariable& operator=(const PlantedVariable&) = delete;
    bool planted() const { return _planted; }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const wchar_t* _name;
    std::optional<std::wstring> _process;
    std::optional<std::wstring> _registry;
    DWORD _type = REG_SZ;
    bool _planted = false;
};

// Starts print_environment with `environment` as CreateProcess' block, as
// the client starts a core; the lines it saw.
std::vector<std::string> environmentOfChild(const std::vector<std::string>& environment) {
    // Each entry ends with a null and one more ends the block: A=1, null, B=2, null, null.
    std::wstring block;
    for (const std::string& entry : environment) block += wide(entry) + L'\0';
    block += L'\0';
    const std::wstring output = suiteFolder() + L"\\environment-" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    std::wstring command = L"\"" + suiteFolder() + L"\\tovra_print_environment.exe\" \"" + output + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // The flag tells the system that the block is in wide characters; without it the bytes would
    // be read as ANSI text.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                        nullptr, &startup, &started))
        return {"CreateProcess failed"};
    CloseHandle(started.hThread);
    // The child has to finish before its file is read.
    WaitForSingleObject(started.hProcess, 60000);
    CloseHandle(started.hProcess);
    std::vector<std::string> lines;
    // A missing file gives no lines, which the caller's check for an empty result reports.
    std::istringstream text(readWhole(output).value_or(""));
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    DeleteFileW(output.c_str());
    return lines;
}

// Windows ignores case in variable names, so "PATH" finds "Path=C:\Windows". The "=" must follow
// the name directly, which keeps PATHEXT from passing for PATH.
bool hasName(const std::vector<std::string>& lines, const std::string& name) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.size() > name.size() && line[name.size()] == '=' &&
               CompareStringOrdinal(wide(line.substr(0, name.size())).c_str(), -1, wide(name).c_str(), -1, TRUE) ==
                   CSTR_EQUAL;
    });
}

TEST(OwnEnvironment, AStartedProgramGetsTheSystemsVariablesAndNoneOfTheUsers) {
    // Both live to the end of the test, so the variables are put back even when an assertion
    // leaves early.
    const PlantedVariable confdir(L"XRAY_LOCATION_CONFDIR", L"C:\\Users\\Public\\planted");
    const PlantedVariable temp(L"TEMP", L"C:\\Users\\Public\\planted");
    ASSERT_TRUE(confdir.planted() && temp.planted());
    std::string warning;
    const std::vector<std::string> environment = ownEnvironment("C:\\ProgramData\\Tovra VPN\\own\\runtime", warning);
    EXPECT_TRUE(warning.empty()) << warning;

    const std::vector<std::string> seen = environmentOfChild(environment);
    ASSERT_FALSE(seen.empty());
    EXPECT_FALSE(hasName(seen, "XRAY_LOCATION_CONFDIR"));
    // Searches the whole line, so the planted folder is also found under another name or inside a
    // longer list.
    for (const std::string& line : seen) EXPECT_EQ(line.find("planted"), std::string::npos) << line;
    // Exactly one entry each: a second TEMP beside the right one would leave it open which the
    // program uses.
    for (const char* name : {"TEMP", "TMP"})
        EXPECT_EQ(std::count(seen.begin(), seen.end(), std::string(name) + "=C:\\ProgramData\\Tovra VPN\\own\\runtime"),
                  1)
            << name;
    for (const char* name : {"SystemRoot", "windir", "PATH"}) EXPECT_TRUE(hasName(seen, name)) << name;
}

TEST(OwnEnvironment, VariablesThatNameCodeAreClearedForTheClientItself) {
    // Sets the C runtime's copy and the system's together. The two can differ afterwards, which is
    // why both are read back below.
    for (const char* name : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "OPENSSL_CONF"})
        _putenv_s(name, "C:\\Users\\Public\\planted");
    const std::vector<std::string> dropped = dropCodeLoadingVariables();
    for (const char* name : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "OPENSSL_CONF"}) {
        EXPECT_EQ(std::count(dropped.begin(), dropped.end(), name), 1) << name;
        EXPECT_EQ(std::getenv(name), nullptr) << name;
        // Asked without a buffer, the call returns the size needed. A variable set to nothing
        // would still need 1 for its null, so 0 means that it is gone.
        EXPECT_EQ(GetEnvironmentVariableW(wide(name).c_str(), nullptr, 0), 0u) << name;
    }
}

}  // namespace
}  // namespace tovra::win32
