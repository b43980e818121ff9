#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace tovra {

// The system's dialog for opening one file of a named group of extensions
// ("Programs", {"exe"}). Completes with the chosen path, or nothing when the
// user closed the dialog without a choice.
class FilePicker {
public:
    virtual ~FilePicker() = default;
    virtual QCoro::Task<std::optional<QString>> pickFile(QString groupLabel, QStringList extensions) = 0;
};

}  // namespace tovra
