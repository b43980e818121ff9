#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <vector>

namespace tovra::gallery {

// One picture of the gallery: its file name and how to draw it.
struct Shot {
    QString name;
    std::function<QImage()> render;
};

// Every control in every state and every dialog, in the current language
// (a LocalizationScope must be live) and layout direction.
std::vector<Shot> allShots(Qt::LayoutDirection direction);

}  // namespace tovra::gallery
