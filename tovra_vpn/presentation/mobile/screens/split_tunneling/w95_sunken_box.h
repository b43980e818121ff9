#pragma once

#include <QPointer>
#include <QWidget>

namespace tovra {

// One child inside the check-box frame (black and white outside, grey
// inside, white face), filling what the 4 px of edges leave.
class W95SunkenBox : public QWidget {
    Q_OBJECT
public:
    explicit W95SunkenBox(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return _child; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> _child;
};

}  // namespace tovra
