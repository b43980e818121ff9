#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace tovra {

class ScreenContext;

// Shown for a location no route takes: an error mark, "Page not found: "
// with the whole location, and a button that goes home.
class ErrorPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIconSize = 64;
    static constexpr int kGap = 16;

    ErrorPage(const ScreenContext& context, const QString& location, QWidget* parent = nullptr);

    QLabel* message() const { return _message; }
    QPushButton* homeButton() const { return _home; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* _message;
    QPushButton* _home;
};

}  // namespace tovra
