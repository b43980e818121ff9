/*
 * Carries sign-in links to the link sign-in holder and shows that holder's state as a layer over
 * the child page. Data runs one way: onLink hands the code over, the holder signals changed, and
 * refresh rebuilds the layer from a fresh view. Dialog buttons do not touch the layer themselves;
 * they call the holder, directly or through finishSuccess, which also leads home. The gate keeps
 * no copy of the sign-in state, so what it shows follows from the latest view alone.
 */
#include "tovra_vpn/presentation/windows/gates/deeplink_auth_gate.h"

#include "async/next_turn.h"
#include "tovra_vpn/core/router/deep_link_handler.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/core/router/root_navigator_key.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/frame/circular_progress.h"
#include "tovra_vpn/presentation/common/platform/deep_link_receiver.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/windows/gates/deeplink_auth_control.h"
#include "tovra_vpn/presentation/windows/gates/gate_layer.h"
#include "tovra_vpn/presentation/common/widgets/pixel_alert_dialog.h"
#include "tovra_vpn/presentation/common/widgets/email_auth_errors.h"

#include <QVBoxLayout>

namespace tovra {

namespace {

constexpr const char* kTag = "DeeplinkAuth";
const QMargins kAlertMargins{15, 60, 15, 60};
constexpr int kAlertMaxWidth = 540;
constexpr int kSpinnerSize = 40;


// Puts a blank line between the two parts, as the dialog takes a single text.
QString joined(const std::pair<QString, QString>& content) {
    return content.first + QStringLiteral("\n\n") + content.second;
}

}  // namespace

// One dialog of the outcome: its texts and buttons, or none; `autoFinish`
// leads home without a dialog.
struct DeeplinkAuthGate::Message {
    QString title;
    QString text;
    QList<PixelAlertAction> actions;
    bool autoFinish = false;
};

// A null child is replaced by an empty widget. Without a receiver no links arrive by signal, but
// onLink can still be called directly.
DeeplinkAuthGate::DeeplinkAuthGate(DeeplinkAuthControl& auth, DeepLinkReceiver* links, QWidget* child,
                                   std::function<void()> goHome, QWidget* parent)
    : QWidget(parent), _auth(auth), _links(links), _child(child ? child : new QWidget), _goHome(std::move(goHome)),
      _layer(new GateLayer(this, kLayerLevel, AppColors::barrierDim)) {
    if (!_goHome) {
        _goHome = [] {
            if (Navigator* navigator = rootNavigatorKey().currentNavigator()) navigator->go(QStringLiteral("/home"));
        };
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_child);
    if (_links) connect(_links, &DeepLinkReceiver::linkReceived, this, &DeeplinkAuthGate::onLink);
    connect(&_auth, &DeeplinkAuthControl::changed, this, &DeeplinkAuthGate::refresh);
    // Shows what the holder already has, since changed only reports what happens after the
    // connection is made.
    refresh();
}

// The layer may have been destroyed already; its QPointer is then null and the delete does
// nothing.
DeeplinkAuthGate::~DeeplinkAuthGate() { delete _layer.data(); }

bool DeeplinkAuthGate::isBlocking() const { return _layer && _layer->isActive(); }

QWidget* DeeplinkAuthGate::shown() const { return _layer ? _layer->content() : nullptr; }

void DeeplinkAuthGate::onLink(const QUrl& link) {
    // Qt does not support exceptions leaving a slot through the signal that called it, so a
    // failure ends here in the log.
    try {
        if (!DeepLinkHandler::canHandle(link)) return;
        const std::optional<DeepLinkAction> action = DeepLinkHandler::parse(link);
        // Only sign-in links act here; add-key, connect and settings links do not.
        if (!action) return;
        if (const auto* auth = std::get_if<AuthByCodeAction>(&*action)) _auth.handleCode(auth->code);
    } catch (...) {
        AppLogger::error("поток диплинков упал", kTag, std::current_exception());
    }
}

void DeeplinkAuthGate::finishSuccess() {
    // The outcome is consumed before the pages change, so the holder is already done with it when
    // home opens.
    _auth.consume();
    if (_goHome) _goHome();
}

// Picks at most one message, an error before an existing sign-in before a result, and then sets
// the layer's content, its active state and the focus, in that order.
void DeeplinkAuthGate::refresh() {
    if (!_layer) return;
    const DeeplinkAuthView state = _auth.view();
    const auto& texts = AppLocalizations::of();
    // Button and next-turn callbacks can run after the gate is gone; the guarded pointer turns
    // them into no-ops.
    QPointer<DeeplinkAuthGate> self(this);
    DeeplinkAuthControl* auth = &_auth;
    const PixelAlertAction close{texts.closeAction(), std::nullopt, [self] {
                                     if (self) self->finishSuccess();
                                 }};
    const PixelAlertAction retryKeys{texts.tryAgain(), std::nullopt, [auth] { auth->retryKeys(); }};

    std::optional<Message> message;
    if (state.error) {
        Message shown{texts.alertTitle(), joined(emailAuthErrorContent(*state.error, texts)), {}};
        // Trying again needs the code, so an error without one offers only the close button.
        if (state.code) shown.actions << PixelAlertAction{texts.tryAgain(), std::nullopt, [auth] { auth->retry(); }};
        // Closing an error only clears it: the user stays where they are.
        shown.actions << PixelAlertAction{texts.closeAction(), std::nullopt, [auth] { auth->consume(); }};
        message = shown;
    } else if (state.alreadySignedIn) {
        message = Message{texts.alertTitle(), texts.deeplinkAlreadySignedIn(), {close}};
    } else if (state.result) {
        const ApplyTvTokenResult& r = *state.result;
        // Nothing got through at all: 2 failed with 0 added and 0 duplicates lands here, while 2
        // failed with 1 duplicate falls to the partial message below.
        if (r.failed > 0 && r.added == 0 && r.duplicates == 0) {
            message = Message{texts.alertTitle(),
                              joined(emailAuthErrorContent(EmailAuthError(EmailAuthError::Kind::somethingWentWrong), texts)),
                              {retryKeys, close}};
        } else if (r.failed > 0) {
            message = Message{texts.alertTitle(), texts.keysPartlyFailedMessage(), {retryKeys, close}};
        } else if (r.added > 0 && r.hadKeys) {
            // From here on nothing failed. With 2 added the message appears only if the user had
            // keys before; otherwise the last branch leads home.
            message = Message{texts.keysAddedTitle(), texts.keysAddedMessage(), {close}};
        } else if (r.added == 0 && r.duplicates > 0) {
            message = Message{texts.alertTitle(),
                              joined(emailAuthErrorContent(EmailAuthError(EmailAuthError::Kind::keyAlreadyAdded), texts)),
                              {close}};
        } else {
            // First keys of this user, or an account without keys: straight home.
            message = Message{{}, {}, {}, true};
        }
    }

    if (message && message->autoFinish) {
        // Waits for the next turn so that consuming the outcome cannot re-enter this refresh
        // halfway. If the gate is not visible by then, the outcome stays unconsumed.
        onNextTurn(this, [self] {
            if (self && self->isVisible()) self->finishSuccess();
        });
        // Cleared before blocking is worked out, so going home by itself does not raise an empty
        // layer.
        message.reset();
    }

    const bool blocking = state.busy || message.has_value();
    // A message wins over the spinner when the holder is busy as well.
    if (message) {
        _layer->setContent(new PixelAlertDialog(message->title, message->text, message->actions, true), kAlertMargins,
                           kAlertMaxWidth);
    } else if (state.busy) {
        auto* spinner = new CircularProgress(kSpinnerSize, 4, AppColors::color(AppColors::accentBlue));
        spinner->setObjectName(QStringLiteral("deeplinkSpinner"));
        _layer->setContent(spinner, QMargins(), kSpinnerSize);
    } else {
        _layer->clearContent();
    }
    _layer->setActive(blocking);
    // Moves the keyboard focus onto the dialog or spinner, so that key presses do not keep going
    // to the page beneath.
    if (QWidget* content = _layer->content(); content && blocking) content->setFocus(Qt::OtherFocusReason);
}

}  // namespace tovra
