#pragma once

#include <QPointer>
#include <QRectF>
#include <QWidget>

namespace tovra {

class WindowsUpdater;

// The download's progress as 20 blue segments in a sunken frame, 30 px high;
// repainted whenever more bytes arrive.
class WindowsUpdateProgressBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSegments = 20;
    static constexpr int kHeight = 30;

    explicit WindowsUpdateProgressBar(WindowsUpdater* updater, QWidget* parent = nullptr);

    // Segment k is lit once the percentage has passed 5·k.
    static bool segmentFilled(int k, int percent) { return 5 * k < percent; }
    int filledCount() const;
    // Where segment k is painted, gap excluded.
    QRectF segmentRect(int k) const;

    QSize sizeHint() const override { return {200, kHeight}; }
    QSize minimumSizeHint() const override { return {kSegments * 3 + 12, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int percent() const;

    QPointer<WindowsUpdater> _updater;
};

}  // namespace tovra
