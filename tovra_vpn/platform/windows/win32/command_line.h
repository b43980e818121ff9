#pragma once

// The process's command line as UTF-8. Qt-free. On Windows `main`'s argv is
// in the ANSI code page, which loses what it cannot hold, so the wide
// command line is read instead; elsewhere argv already is the text.

#include <string>
#include <vector>

namespace tovra::win32 {

// Every argument, the program first. On Windows from GetCommandLineW split
// by CommandLineToArgvW (argc and argv are not read); elsewhere argv.
std::vector<std::string> commandLineArguments(int argc, char** argv);

}  // namespace tovra::win32
