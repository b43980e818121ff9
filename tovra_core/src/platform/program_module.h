#pragma once

#include <QString>
#include <QtGlobal>

#include <string>

namespace tovra {

// Parts of the client that pull in large libraries are modules installed
// beside the program and loaded at their first use.

// The full path of module `name` (no suffix) in the program's own folder: a
// module is never looked for along a search path.
QString programModulePath(const QString& name);

// The entry point `symbol` of the module at `path`, which stays loaded for
// the life of the process; null with `failure` ("<what> did not load: ...")
// when there is none. Any thread.
struct ModuleEntry {
    QFunctionPointer entry = nullptr;
    std::string failure;
};
ModuleEntry loadModuleEntry(const QString& path, const char* symbol, const std::string& what);

}  // namespace tovra
