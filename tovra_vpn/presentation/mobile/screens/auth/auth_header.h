#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

namespace tovra {

class HeaderIconButton;

// The 81 px windowNavy bar of the sign-in screens: a picture (on a teal box
// unless `plainIcon`), the window title and a close cross at the end. The
// cross is hidden while `onClose` is empty.
class AuthHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 81;

    AuthHeader(const QString& title, const QString& iconAsset, bool plainIcon, std::function<void()> onClose,
               QWidget* parent = nullptr);

    HeaderIconButton* closeButton() const { return _close; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HeaderIconButton* _close = nullptr;
};

}  // namespace tovra
