#pragma once

#include <QRgb>
#include <QWidget>

class QVBoxLayout;

namespace tovra {

class AuthHeader;

// The frame of a sign-in screen: its page colour, the header on top and a
// scrolling body at least as tall as the room, at most 540 px wide, whose
// form sits with `above` parts of the free height over it and `below` parts
// under it.
class AuthPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFormMaxWidth = 540;

    AuthPage(QRgb pageColor, QWidget* parent = nullptr);

    void setHeader(AuthHeader* header);
    void setForm(QWidget* form, int above = 2, int below = 1);
    AuthHeader* header() const { return _header; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRgb _pageColor;
    QVBoxLayout* _column;
    AuthHeader* _header = nullptr;
};

}  // namespace tovra
