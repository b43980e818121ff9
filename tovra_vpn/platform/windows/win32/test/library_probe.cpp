// Loads a library for the suite: library_probe <dll> plain|restricted|module.
// plain: LoadLibraryW as QLibrary does; restricted: the same after the
// client's restriction of the search; module: as the client loads its
// modules. Exits 0 when it loaded, 10 when it did not.
#include "library_search.h"

#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const std::wstring mode = argv[2];
    if (mode == L"restricted" && !tovra::system_support::restrictLibrarySearch()) return 3;
    if (mode == L"module") {
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, nullptr, 0, nullptr, nullptr);
        std::string path(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, path.data(), size, nullptr, nullptr);
        path.resize(path.size() - 1);
        std::string error;
        return tovra::system_support::openModule(path, error) ? 0 : 10;
    }
    return LoadLibraryW(argv[1]) ? 0 : 10;
}
