#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace tovra {

// One button of an alert: a push button, or a link row when it has an icon.
// Its onTap decides itself whether the alert closes and with which value.
struct PixelAlertAction {
    QString label;
    std::optional<QString> iconAsset;
    std::function<void()> onTap;
};

}  // namespace tovra
