#pragma once

#include <QLabel>
#include <QPointer>

namespace tovra {

class WindowsUpdater;

// "Loading 42%..." in the catalogue's language, redrawn on every change of
// the received byte count.
class UpdateProgressText : public QLabel {
    Q_OBJECT
public:
    explicit UpdateProgressText(WindowsUpdater* updater, QWidget* parent = nullptr);

    static QString textFor(int percent);
    // The text, 20 px, then the segment bar: the body of both update views.
    static QWidget* withBar(WindowsUpdater* updater, QWidget* below = nullptr);

private:
    void refresh();

    QPointer<WindowsUpdater> _updater;
};

}  // namespace tovra
