#pragma once

#include <QString>
#include <QWidget>

#include <functional>

namespace tovra {

class HeaderIconButton;

// The 81 px windowNavy bar of the sign-in screens, measured as the key-setup
// bar: a picture (on its teal tile unless `plainIcon`), the window title at
// the reading start and a close cross at the end. Without `onClose` there is
// no cross.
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
