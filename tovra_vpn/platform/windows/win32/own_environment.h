#pragma once

// What the elevated client takes from the environment it was started with:
// nothing that could make it or the programs it starts load or read what an
// unelevated program of the user chose. Any program of the user can write
// the user's variables (HKCU\Environment), and an elevated process is given
// them. Qt-free.

#include <string>
#include <vector>

namespace tovra::win32 {

// The environment of a program the client starts (a core, the installer),
// as "NAME=value" entries: on Windows the system's variables only (those of
// HKLM's Session Manager, SystemRoot, windir, SystemDrive, the system PATH
// and the like), none of the user's and none of the client's own, with TEMP
// and TMP set to `tempFolder` (one only Administrators may write; empty: the
// system's own, %SystemRoot%\TEMP). Where the
// system's block cannot be built, a minimal one from the system folders, and
// why in `warning`. Elsewhere (the stand-ins of this machine) the few
// variables a program needs to run here (PATH, HOME, the locale, the loader's
// and the sanitizers' settings) and the stand-ins' own TOVRA_ ones, with
// TMPDIR, TEMP and TMP set to `tempFolder` (empty: none).
std::vector<std::string> ownEnvironment(const std::string& tempFolder, std::string& warning);

// The variables by which a user's program could make the client load code
// of its choosing (Qt's plugin folders and plugin names), cleared from the
// client's own environment: called first thing in main, before Qt reads
// them. Gives the names that were set.
std::vector<std::string> dropCodeLoadingVariables();

// The names dropCodeLoadingVariables clears.
const std::vector<std::string>& codeLoadingVariables();

}  // namespace tovra::win32
