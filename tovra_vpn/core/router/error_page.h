#pragma once

#include <QWidget>

class QLabel;

namespace tovra {

class ScreenContext;

// Shown for a location no route takes: an error mark, "Page not found: "
// with the whole location, and a button that goes home (HomeButton).
class ErrorPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIconSize = 64;
    static constexpr int kGap = 16;

    ErrorPage(const ScreenContext& context, const QString& location, QWidget* parent = nullptr);

    QLabel* message() const { return _message; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* _message;
};

}  // namespace tovra
