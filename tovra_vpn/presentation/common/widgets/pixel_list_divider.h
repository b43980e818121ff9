#pragma once

#include <QWidget>

namespace tovra {

// Two full-width 1 px lines: dividerDark above dividerLight.
class PixelListDivider : public QWidget {
    Q_OBJECT
public:
    explicit PixelListDivider(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tovra
