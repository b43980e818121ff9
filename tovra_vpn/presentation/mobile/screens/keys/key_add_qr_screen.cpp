/*
 * Shows a random code as a QR picture with a countdown, and polls the backend until it hands over
 * a key for that code. A round begins at the first show, when the code runs out, or on "try
 * again": it sets a new code and deadline, starts a chain of ticks and launches a detached session
 * that registers the code and then polls. A received key passes checkKeyBeforeAdd and goes to the
 * keys notifier. The counters _timer and _transfer tie ticks and sessions to their round, and
 * _stopped ends polling; code resuming after a request compares them before it touches the screen.
 */
#include "tovra_vpn/presentation/mobile/screens/keys/key_add_qr_screen.h"

#include "async/caught.h"
#include "async/next_turn.h"
#include "async/start_detached.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/data/datasources/remote/api_client.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_frame.h"
#include "tovra_vpn/presentation/common/frame/ui_clock.h"
#include "tovra_vpn/presentation/common/widgets/dialog_body_text.h"
#include "tovra_vpn/presentation/common/widgets/pixel_result_dialog.h"
#include "tovra_vpn/presentation/common/widgets/shrink_to_fit_text.h"
#include "tovra_vpn/presentation/mobile/screens/keys/key_add_checks.h"
#include "tovra_vpn/presentation/mobile/screens/keys/qr_code_view.h"
#include "tovra_vpn/presentation/mobile/widgets/key_setup_header.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/providers/api_client_provider.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"

#include <QCryptographicHash>
#include <QHBoxLayout>
#include <QPainter>
#include <QRandomGenerator>
#include <QScrollArea>
#include <QVBoxLayout>

#include <array>

namespace tovra {

namespace {

constexpr int kColumnMaxWidth = 361;

// Gives nothing for a body that is no object, a missing member or a value that is not a string.
// The type is tested first because get<std::string>() throws on other types.
std::optional<std::string> textMember(const nlohmann::ordered_json& data, const char* name) {
    if (!data.is_object()) return std::nullopt;
    const auto found = data.find(name);
    if (found == data.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

class CountdownDisplay::DigitBox : public QWidget {
public:
    DigitBox() { setFixedSize(50, 50); }
    void setDigit(QChar digit) {
        // Skips the repaint for an unchanged digit, so on most ticks only the last box is drawn
        // again.
        if (digit == _digit) return;
        _digit = digit;
        update();
    }
    QChar digit() const { return _digit; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintPixelFrame(painter, rect(), PixelFrame::knob());
        painter.setPen(AppColors::color(AppColors::inkDark));
        painter.setFont(AppFonts::font(AppFonts::tovra, 20));
        painter.drawText(rect(), Qt::AlignCenter, QString(_digit));
    }

private:
    QChar _digit = '0';
};

CountdownDisplay::CountdownDisplay(int remainingSeconds, QWidget* parent) : QWidget(parent) {
    setObjectName("CountdownDisplay");
    // Times read left to right in every language.
    setLayoutDirection(Qt::LeftToRight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    // Box 2 is the first digit of the seconds, so the colon goes in front of it with 8 pixels on
    // both sides. Boxes 1 and 3 end a pair and get a 4 pixel gap.
    for (int i = 0; i < 4; ++i) {
        _digits[i] = new DigitBox;
        if (i == 1) row->addSpacing(4);
        if (i == 2) {
            row->addSpacing(8);
            row->addWidget(new PaintedText(":", {AppFonts::font(AppFonts::tovra, 24), AppColors::color(AppColors::inkDark),
                                                 Qt::AlignCenter, false, 1}));
            row->addSpacing(8);
        }
        if (i == 3) row->addSpacing(4);
        row->addWidget(_digits[i]);
    }
    row->addStretch(1);
    // Must follow the loop, because it writes into all four boxes.
    setRemaining(remainingSeconds);
}

// Splits the time into four digits, minutes first: 125 seconds become "0205", shown as 02:05.
// Negative values show 00:00. The value must stay below 6000 seconds, as 100 minutes would need a
// fifth digit.
void CountdownDisplay::setRemaining(int seconds) {
    seconds = std::max(0, seconds);
    const QString text = QStringLiteral("%1%2").arg(seconds / 60, 2, 10, QChar('0')).arg(seconds % 60, 2, 10, QChar('0'));
    for (int i = 0; i < 4; ++i) _digits[i]->setDigit(text.at(i));
}

QString CountdownDisplay::shownText() const {
    return QString(_digits[0]->digit()) + _digits[1]->digit() + ':' + _digits[2]->digit() + _digits[3]->digit();
}

// Draws 16 words of 4 bytes, 64 random bytes, from the system generator and returns their SHA-512
// hash as 128 hex characters.
QString KeyAddQrScreen::generateQrSec() {
    std::array<quint32, 16> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char*>(words.data()), static_cast<int>(sizeof(words)));
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha512).toHex());
}

KeyAddQrScreen::KeyAddQrScreen(const ScreenContext& context, QWidget* parent) : ScreenPage(context, parent) {
    setObjectName("KeyAddQrScreen");
    rebuild();
}

KeyAddQrScreen::~KeyAddQrScreen() {
    // Requests still under way finish without this view.
    _stopped = true;
    ++_timer;
}

void KeyAddQrScreen::showEvent(QShowEvent* event) {
    ScreenPage::showEvent(event);
    // A later show, after the screen was hidden, keeps the running code instead of replacing it.
    if (_opened) return;
    _opened = true;
    // After the first frame.
    onNextTurn(this, [this] { _startFresh(); });
}

QWidget* KeyAddQrScreen::build() {
    const auto& t = AppLocalizations::of();
    auto* page = filledPage(AppColors::faceGrey);
    auto* layout = columnOn(page);
    _header = new KeySetupHeader("key-add.exe", [this] { _close(); });
    layout->addWidget(_header);

    auto* column = new QWidget;
    auto* items = columnOn(column, QMargins(20, 0, 20, 0));
    // The picture and the countdown are filled from the members, so widgets built again during a
    // round show the same code and time.
    _qr = new QrCodeView(_qrSec);
    items->addWidget(_qr, 0, Qt::AlignHCenter);
    items->addSpacing(22);
    auto* validFor = new ShrinkToFitText(t.qrCodeValidFor(), AppFonts::dialogBody(), 14, 2);
    validFor->setObjectName("validFor");
    validFor->setColor(AppColors::color(AppColors::black));
    validFor->setAlignment(Qt::AlignCenter);
    // The window is never narrower than the column, so its width is known.
    const bool oneLine = ShrinkToFitText::fits(t.qrCodeValidFor(), AppFonts::dialogBody(), kColumnMaxWidth - 40);
    // The text has 361 - 40 = 321 pixels, the column less its margin of 20 on each side. If it
    // does not fit there on one line, room for two is reserved.
    validFor->setFixedHeight(static_cast<int>(AppFonts::kBodyLineHeight) * (oneLine ? 1 : 2));
    items->addWidget(validFor);
    items->addSpacing(12);
    _countdown = new CountdownDisplay(_remainingSeconds);
    items->addWidget(_countdown);
    items->addSpacing(22);
    auto* instruction = new DialogBodyText(t.qrAuthInstruction());
    instruction->setObjectName("instruction");
    items->addWidget(instruction);

    auto* area = new QWidget;
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    // The equal stretches above and below centre the column while there is height to spare.
    areaLayout->addStretch(1);
    areaLayout->addWidget(centredColumn(column, kColumnMaxWidth));
    areaLayout->addStretch(1);
    layout->addWidget(verticalScroll(area), 1);
    return page;
}

// Starts a round and retires the one before it. Raising _timer makes the old tick chain end at its
// next callback, and raising _transfer makes an old session return after its current wait.
// _stopped is cleared and both counters are raised before the session starts, because the session
// compares itself with them.
void KeyAddQrScreen::_startFresh() {
    _stopped = false;
    _qrSec = generateQrSec();
    _expiresAt = context().clock().now().addSecs(kTransferPeriod.count());
    _remainingSeconds = static_cast<int>(kTransferPeriod.count());
    if (_qr) _qr->setText(_qrSec);
    if (_countdown) _countdown->setRemaining(_remainingSeconds);
    _scheduleTick(++_timer);
    const std::uint64_t transfer = ++_transfer;
    startDetached(_startSession(transfer, _qrSec.toStdString(), _expiresAt), "KeyAddQrScreen session");
}

void KeyAddQrScreen::_scheduleTick(std::uint64_t timer) {
    context().clock().schedule(kTick, this, [this, timer] {
        if (timer != _timer) return;
        _tick();
        // _tick() may have begun a new round with its own chain, so this one is continued only if
        // its number still holds.
        if (timer == _timer) _scheduleTick(timer);
    });
}

void KeyAddQrScreen::_tick() {
    // The time left is worked out from the deadline and not counted down, so late ticks add up to
    // no error. With 61900 ms left the display shows 01:01; below 1000 ms a new code replaces the
    // old one.
    const qint64 leftMs = context().clock().now().msecsTo(_expiresAt);
    if (leftMs < 1000) {
        _startFresh();
        return;
    }
    _remainingSeconds = static_cast<int>(leftMs / 1000);
    if (_countdown) _countdown->setRemaining(_remainingSeconds);
}

// Registers the code and polls only after a 200 answer. The code and deadline are taken by value,
// since the coroutine can outlive the call that started it. A thrown error is logged and leaves
// the response empty, which ends in the same dialog as a bad status.
QCoro::Task<void> KeyAddQrScreen::_startSession(std::uint64_t transfer, std::string code, QDateTime expiresAt) {
    QPointer<KeyAddQrScreen> self(this);
    const std::shared_ptr<ApiClient> api = context().container().read(apiClientProvider);
    std::optional<HttpResponse> response;
    if (auto sent = co_await caught(api->newQrConnect(code))) {
        response = std::move(sent).value();
    } else {
        AppLogger::error("newQrConnect failed", kTag, sent.error());
    }
    // self has to be tested first, because the other two are members of a screen that may be gone.
    if (!self || _stopped || transfer != _transfer) co_return;
    if (!response || response->status != 200) {
        _showError();
        co_return;
    }
    co_await _pollForKey(transfer, std::move(code), std::move(expiresAt));
}

QCoro::Task<void> KeyAddQrScreen::_pollForKey(std::uint64_t transfer, std::string code, QDateTime expiresAt) {
    QPointer<KeyAddQrScreen> self(this);
    const ScreenContext screen = context();
    const std::shared_ptr<ApiClient> api = screen.container().read(apiClientProvider);
    // Reaching the deadline ends the loop without a dialog, as the countdown brings the next code
    // by itself.
    while (self && !_stopped && transfer == _transfer && screen.clock().now() < expiresAt) {
        std::optional<HttpResponse> response;
        if (auto sent = co_await caught(api->getQrConnect(code))) {
            response = std::move(sent).value();
        } else {
            AppLogger::error("getQrConnect failed", kTag, sent.error());
        }
        if (!self || _stopped || transfer != _transfer) co_return;
        // One failed request ends the polling; there is no second try within the round.
        if (!response) {
            _showError();
            co_return;
        }
        if (response->status == 200) {
            co_await _handleReceivedKey(response->json);
            co_return;
        }
        // 425 is the one status that means "ask again"; anything else but 200 is an error.
        if (response->status != 425) {
            _showError();
            co_return;
        }
        // Two seconds after the answer, not after the request.
        co_await screen.clock().sleep(kPollWait);
    }
}

QCoro::Task<void> KeyAddQrScreen::_handleReceivedKey(nlohmann::ordered_json data) {
    QPointer<KeyAddQrScreen> self(this);
    const ScreenContext screen = context();
    // Set before the first wait. From here on only self is tested, as _stopped is now true for a
    // living screen too.
    _stopped = true;
    const std::optional<std::string> value = textMember(data, "key_value");
    const std::optional<std::string> name = textMember(data, "key_name");
    // The value is required, while a missing name is passed on as empty.
    if (!value || value->empty()) {
        _showError();
        co_return;
    }
    const KeyAddCheck check = co_await checkKeyBeforeAdd(self.data(), screen, *value);
    if (!self) co_return;
    if (check == KeyAddCheck::duplicate || check == KeyAddCheck::declined) {
        // screen is a copy of the context taken before the waits. The alert or consent dialog has
        // already told the user why, so the screen just leaves.
        if (screen.navigator().canPop()) screen.navigator().pop();
        co_return;
    }
    // What remains here is gone, where there is no view left to report to.
    if (check != KeyAddCheck::proceed) co_return;
    auto add = screen.container().notifier(vpnKeysProvider).addKey(*value, name);
    const bool added = co_await std::move(add);
    if (!self) co_return;
    if (added)
        _showSuccess();
    else
        _showError();
}

void KeyAddQrScreen::_showSuccess() {
    const auto& t = AppLocalizations::of();
    QPointer<KeyAddQrScreen> self(this);
    startDetached(showPixelResultDialog(
                      this, t.qrKeysAddedSuccess(), t.continueAction(),
                      [self] {
                          // The dialog's callback may run after the screen was destroyed, hence
                          // the guarded pointer.
                          if (self) self->context().navigator().go("/home");
                      },
                      true),
                  "KeyAddQrScreen success");
}

void KeyAddQrScreen::_showError() {
    // Ends the polling of this round; _startFresh() clears the flag again.
    _stopped = true;
    const auto& t = AppLocalizations::of();
    QPointer<KeyAddQrScreen> self(this);
    startDetached(showPixelResultDialog(
                      this, t.qrKeysAddError(), t.tryAgain(),
                      [self] {
                          if (self) self->_startFresh();
                      },
                      false),
                  "KeyAddQrScreen error");
}

// Does nothing when there is no screen beneath to return to.
void KeyAddQrScreen::_close() {
    Navigator& navigator = context().navigator();
    if (navigator.canPop()) navigator.pop();
}

}  // namespace tovra
