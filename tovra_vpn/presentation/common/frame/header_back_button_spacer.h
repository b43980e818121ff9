#pragma once

#include <QWidget>

namespace tovra {

// An empty 50 px box after the title, so the title stays centred opposite
// the back button.
class HeaderBackButtonSpacer : public QWidget {
    Q_OBJECT
public:
    explicit HeaderBackButtonSpacer(QWidget* parent = nullptr) : QWidget(parent) { setFixedSize(50, 50); }
};

}  // namespace tovra
