#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tovra {

// An application offered for split tunnelling; on Windows `id` is its
// executable's file name as found.
struct InstalledApp {
    QString id;
    QString label;
    std::optional<QByteArray> icon;  // PNG

    bool operator==(const InstalledApp&) const = default;
};

}  // namespace tovra
