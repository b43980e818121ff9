#include "platform/program_module.h"

#include <QCoreApplication>
#include <QLibrary>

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
    // QLibrary unloads only when asked, so the module stays loaded.
    QLibrary module(path);
    if (!module.load()) return {nullptr, what + " did not load: " + module.errorString().toStdString()};
    const QFunctionPointer entry = module.resolve(symbol);
    if (!entry) return {nullptr, what + " has no entry point: " + path.toStdString()};
    return {entry, {}};
}

}  // namespace tovra
