#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QVariantAnimation;

namespace tovra {

// Pages side by side that the user swipes between, one page wide each. The
// page under the middle of the view is reported whenever it changes, during
// a drag or an animation alike. Right-to-left layouts put page 0 at the right.
class PageView : public QWidget {
    Q_OBJECT
public:
    explicit PageView(std::vector<QWidget*> pages, int initialPage = 0, QWidget* parent = nullptr);

    void animateToPage(int page, int durationMs, const QEasingCurve& curve);
    void jumpToPage(int page);
    int currentPage() const { return _reported; }
    // The position in pages: 0 on the first, 1 on the second.
    qreal position() const { return _position; }
    QWidget* page(int index) const;
    int pageCount() const { return static_cast<int>(_pages.size()); }
    bool isAnimating() const;

signals:
    void pageChanged(int page);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void setPosition(qreal position);
    void place();
    void settle(qreal velocityPagesPerSecond);

    std::vector<QPointer<QWidget>> _pages;
    qreal _position;
    int _reported;
    QVariantAnimation* _animation;
    // Drag state.
    bool _pressed = false;
    bool _dragging = false;
    QPointF _pressAt;
    qreal _pressPosition = 0;
    QPointF _lastAt;
    qint64 _lastTime = 0;
    qreal _velocity = 0;
};

}  // namespace tovra
