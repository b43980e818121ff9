#pragma once

#include <QObject>

#include <chrono>

class QWidget;

namespace tovra {

class TextInputChannel;
class UiClock;

// The tap handler of a television text entry: keeps the soft keyboard
// closed by asking the channel to hide it at once and 50, 150 and 350 ms
// later, while the entry is still there. Taps in the 400 ms after an
// accepted one start no second burst. Lives as a child of its entry.
class TvKeyboardSuppressor : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kLaterSends[] = {std::chrono::milliseconds(50),
                                                                std::chrono::milliseconds(150),
                                                                std::chrono::milliseconds(350)};
    static constexpr std::chrono::milliseconds kHidingFor{400};

    TvKeyboardSuppressor(QWidget* entry, UiClock& clock, TextInputChannel& channel);

    // Installed as the entry's tap handler.
    void hideSystemKeyboard();
    bool isHiding() const { return _hiding; }

private:
    UiClock& _clock;
    TextInputChannel& _channel;
    bool _hiding = false;
};

}  // namespace tovra
