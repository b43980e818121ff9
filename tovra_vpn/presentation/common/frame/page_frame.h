#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QHBoxLayout;

namespace tovra {

class HeaderBackButton;
class HeaderTitle;

// The frame of every pushed screen: the page colour (accentBlue unless the
// screen names another), the 81 px windowNavy app bar (back button, title,
// spacer or an action) and the body below it, centred and at most 540 px
// wide unless the screen lays it out itself.
class PageFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAppBarHeight = 81;
    static constexpr int kBodyMaxWidth = 540;

    explicit PageFrame(const QString& title, QString iconAsset = {}, qreal iconSize = 0, QWidget* parent = nullptr);

    // The body below the bar; `maxWidth` 0 gives it the full width.
    void setBody(QWidget* body, int maxWidth = kBodyMaxWidth);
    // Replaces the spacer at the end of the bar (a HeaderIconButton with
    // alignEnd, as a rule).
    void setTrailing(QWidget* action);
    void setPageColor(QColor color);
    // The bar is named AppBar, its back button BackButton.

    HeaderTitle* headerTitle() const { return _title; }
    QWidget* body() const { return _body; }
    QWidget* trailing() const { return _trailing; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeBody();

    QColor _pageColor;
    QWidget* _appBar;
    QHBoxLayout* _barRow;
    HeaderBackButton* _back;
    HeaderTitle* _title;
    QPointer<QWidget> _trailing;
    QPointer<QWidget> _body;
    int _bodyMaxWidth = kBodyMaxWidth;
};

}  // namespace tovra
