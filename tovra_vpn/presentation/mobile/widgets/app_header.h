#pragma once

#include <QWidget>

namespace tovra {

// The main shell's 81 px windowNavy bar with the product name.
class AppHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 81;

    explicit AppHeader(QWidget* parent = nullptr);
    static QFont titleFont();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace tovra
