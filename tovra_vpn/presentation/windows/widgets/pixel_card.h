#pragma once

#include <QString>
#include <QWidget>

namespace tovra {

// The raised window of the update views: a 40 px navy bar with the title at
// the start, then the body with 20 px around it (16 px below).
class PixelCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTitleBarHeight = 40;
    static constexpr int kMaxWidth = 480;
    // Kept from the window's sides and from its top and bottom.
    static constexpr QMargins kWindowMargins{20, 60, 20, 60};

    PixelCard(const QString& title, QWidget* body, QWidget* parent = nullptr);

    const QString& title() const { return _title; }
    QWidget* body() const { return _body; }
    QWidget* titleBar() const { return _titleBar; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _title;
    QWidget* _titleBar;
    QWidget* _body;
};

}  // namespace tovra
