#pragma once

#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"

#include "tovra_vpn/presentation/mobile/screens/keys/qr_code_view.h"
#include "tovra_vpn/presentation/mobile/widgets/key_setup_header.h"

#include <nlohmann/json.hpp>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <string>

namespace tovra {

// Minutes and seconds of a remaining time as four raised digit boxes with a
// colon between the pairs, always left to right.
class CountdownDisplay : public QWidget {
    Q_OBJECT
public:
    explicit CountdownDisplay(int remainingSeconds = 0, QWidget* parent = nullptr);
    void setRemaining(int seconds);
    // "MM:SS" as shown.
    QString shownText() const;

private:
    class DigitBox;
    DigitBox* _digits[4];
};

// "/keys/qr-add": receives a key from another device. Shows a one-off
// transfer code as a QR code for ten minutes, opens the transfer at the
// backend and asks every 2 s whether a key arrived; a key that arrives is
// added the way a typed one is. A code that runs out is replaced by a fresh one.
class KeyAddQrScreen : public ScreenPage {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kTransferPeriod{600};
    static constexpr std::chrono::seconds kPollWait{2};
    static constexpr std::chrono::seconds kTick{1};
    static constexpr const char* kTag = "QR_ADD";

    explicit KeyAddQrScreen(const ScreenContext& context, QWidget* parent = nullptr);
    ~KeyAddQrScreen() override;

    // 128 lowercase hexadecimal digits: the SHA-512 digest of 64 bytes from
    // the system's cryptographic generator.
    static QString generateQrSec();

    const QString& qrSec() const { return _qrSec; }
    int remainingSeconds() const { return _remainingSeconds; }
    CountdownDisplay* countdown() const { return _countdown; }
    KeySetupHeader* header() const { return _header; }

protected:
    QWidget* build() override;
    void showEvent(QShowEvent* event) override;

private:
    void _startFresh();
    void _scheduleTick(std::uint64_t timer);
    void _tick();
    QCoro::Task<void> _startSession(std::uint64_t transfer, std::string code, QDateTime expiresAt);
    QCoro::Task<void> _pollForKey(std::uint64_t transfer, std::string code, QDateTime expiresAt);
    QCoro::Task<void> _handleReceivedKey(nlohmann::ordered_json data);
    void _showSuccess();
    void _showError();
    void _close();

    QString _qrSec;
    QDateTime _expiresAt;
    int _remainingSeconds = static_cast<int>(kTransferPeriod.count());
    bool _stopped = false;
    bool _opened = false;
    // Which transfer and which countdown are current; older ones stop.
    std::uint64_t _transfer = 0;
    std::uint64_t _timer = 0;
    QPointer<QrCodeView> _qr;
    QPointer<CountdownDisplay> _countdown;
    QPointer<KeySetupHeader> _header;
};

}  // namespace tovra
