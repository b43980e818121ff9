#include "platform/program_module.h"

#include "library_search.h"

#include <QCoreApplication>
#include <QDir>

namespace tovra {

QString programModulePath(const QString& name) {
#ifdef Q_OS_WIN
    const QString suffix = QStringLiteral(".dll");
#else
    const QString suffix = QStringLiteral(".so");
#endif
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name + suffix;
}

ModuleEntry loadModuleEntry(const QString& path, const char* symbol, const std::string& what) {
    // Its own dependencies from its folder and the system's only, never from
    // the current folder or PATH; it stays loaded.
    std::string error;
    void* module = system_support::openModule(QDir::toNativeSeparators(path).toStdString(), error);
    if (!module) return {nullptr, what + " did not load: " + error};
    const auto entry = reinterpret_cast<QFunctionPointer>(system_support::moduleSymbol(module, symbol));
    if (!entry) return {nullptr, what + " has no entry point: " + path.toStdString()};
    return {entry, {}};
}

}  // namespace tovra
