/*
 * Builds the environment for started programs from the system's own block, or from the system
 * folders when that block cannot be had, and clears the code-loading variables from this process.
 * Both ways of building fill the same list of UTF-8 "NAME=value" entries, and the temporary folder
 * is put in last so that it wins. Clearing is separate and touches only this process.
 */
#include "own_environment.h"

#include "system_paths.h"
#include "utf16_text.h"

#include <userenv.h>

#include <algorithm>
#include <cwctype>

namespace tovra::win32 {

namespace {

// Windows ignores case in variable names, so "Path=C:\x" is an entry for "PATH": the character at
// index 4 is '=' and the four before it match. The length test comes first to keep that index
// inside the entry.
bool sameName(const std::string& entry, const std::string& name) {
    if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
    return std::equal(name.begin(), name.end(), entry.begin(), [](char a, char b) {
        return std::towupper(static_cast<unsigned char>(a)) == std::towupper(static_cast<unsigned char>(b));
    });
}

// Removes the name in whatever case it was written before appending, so a list never holds both
// "Temp" and "TEMP".
void put(std::vector<std::string>& environment, const std::string& name, const std::string& value) {
    std::erase_if(environment, [&](const std::string& entry) { return sameName(entry, name); });
    environment.push_back(name + "=" + value);
}

// The system's variables as Windows gives them to a process started without
// a user: no token, nothing inherited from this process.
bool systemBlock(std::vector<std::string>& environment, std::string& why) {
    void* block = nullptr;
    if (!CreateEnvironmentBlock(&block, nullptr, FALSE)) {
        why = "the system's environment cannot be read (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // The block is a run of null-terminated strings closed by an empty one. The extra 1 steps over
    // each terminator, and the loop stops at the empty string.
    for (const wchar_t* entry = static_cast<const wchar_t*>(block); *entry; entry += wcslen(entry) + 1) {
        // "=C:=C:\..." entries keep a drive's current folder: not a variable.
        if (*entry != L'=') environment.push_back(toUtf8(entry, static_cast<int>(wcslen(entry))));
    }
    DestroyEnvironmentBlock(block);
    return true;
}

}  // namespace

std::vector<std::string> ownEnvironment(const std::string& tempFolder, std::string& warning) {
    std::vector<std::string> environment;
    if (!systemBlock(environment, warning)) {
        environment.clear();
        if (const auto system32 = systemDirectory()) {
            // From "C:\Windows\System32" this gives "C:\Windows", and the first two characters
            // below give the drive, "C:".
            const std::string windows = system32->substr(0, system32->find_last_of('\\'));
            put(environment, "SystemRoot", windows);
            put(environment, "windir", windows);
            put(environment, "SystemDrive", windows.substr(0, 2));
            put(environment, "ComSpec", *system32 + "\\cmd.exe");
            put(environment, "TEMP", windows + "\\TEMP");
            put(environment, "TMP", windows + "\\TEMP");
            put(environment, "PATH", *system32 + ";" + windows + ";" + *system32 + "\\Wbem;" + *system32 +
                                         "\\WindowsPowerShell\\v1.0");
        }
        // Appended to the reason systemBlock left, so the caller gets one sentence with both cause
        // and effect.
        warning += ": only the system folders are given";
    }
    // Has to follow both branches, since each may already have set TEMP and TMP; put replaces
    // those values.
    if (!tempFolder.empty()) {
        put(environment, "TEMP", tempFolder);
        put(environment, "TMP", tempFolder);
    }
    return environment;
}

std::vector<std::string> dropCodeLoadingVariables() {
    std::vector<std::string> dropped;
    for (const std::string& name : codeLoadingVariables()) {
        const std::wstring wide = toWide(name);
        // With no buffer the call returns the size needed. Zero alone does not prove absence, so
        // only the not-found error skips the variable.
        if (GetEnvironmentVariableW(wide.c_str(), nullptr, 0) == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND)
            continue;
        dropped.push_back(name);
        // A null value deletes the variable; an empty string would leave it set.
        SetEnvironmentVariableW(wide.c_str(), nullptr);
        // The C library keeps a copy of its own, which Qt reads.
        _wputenv_s(wide.c_str(), L"");
    }
    return dropped;
}

}  // namespace tovra::win32
