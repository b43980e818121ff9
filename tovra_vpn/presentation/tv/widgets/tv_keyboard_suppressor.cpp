/*
 * Answers an accepted tap with a burst of hide requests, a flag swallowing further taps meanwhile,
 * and supplies the platform's do-nothing channel.
 */
#include "tovra_vpn/presentation/tv/widgets/tv_keyboard_suppressor.h"

#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "tovra_vpn/presentation/tv/widgets/text_input_channel.h"

#include <QWidget>

namespace tovra {

namespace {

class NoTextInputChannel : public TextInputChannel {
public:
    void hide() override {}
};

}  // namespace

TextInputChannel& TextInputChannel::platform() {
    static NoTextInputChannel channel;
    return channel;
}

TvKeyboardSuppressor::TvKeyboardSuppressor(QWidget* entry, UiClock& clock, TextInputChannel& channel)
    : QObject(entry), _clock(clock), _channel(channel) {}

void TvKeyboardSuppressor::hideSystemKeyboard() {
    if (_hiding) return;
    _hiding = true;
    _channel.hide();
    // Scheduled on this object: sends stop with the entry, and the flag dies with it.
    for (const auto delay : kLaterSends) _clock.schedule(delay, this, [this] { _channel.hide(); });
    // Outlasts the last send at 350 ms, so bursts do not overlap: a tap at 200 ms is dropped, one
    // at 450 ms starts anew.
    _clock.schedule(kHidingFor, this, [this] { _hiding = false; });
}

}  // namespace tovra
