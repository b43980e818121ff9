#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tovra {

struct WindowsRunningApp {
    QString exeName;  // file name as found
    QString path;     // full image path
    QString label;
    std::optional<QByteArray> icon;  // PNG

    bool operator==(const WindowsRunningApp&) const = default;
};

}  // namespace tovra
