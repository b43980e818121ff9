#pragma once

namespace tovra {

// The system's text-input channel: asks the platform to close its soft
// keyboard ("TextInput.hide"). Windows has no soft keyboard to close, so its
// channel does nothing.
class TextInputChannel {
public:
    virtual ~TextInputChannel() = default;
    virtual void hide() = 0;

    // The channel of this platform: one that does nothing.
    static TextInputChannel& platform();
};

}  // namespace tovra
