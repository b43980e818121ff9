/*
 * Adds a new key or edits a stored one, depending on whether `_keyId` was given. Changes in the
 * watched providers go to _onKeysChanged and _showMaskState, which rebuild the page when another
 * layout is wanted and otherwise only update the toggle and the mask rows. Typed text is mirrored
 * in `_nameText` and `_linkText`, from which a rebuild fills its new fields. Saving, deleting and
 * picking a mask are coroutines started detached; after a wait they check a QPointer before they
 * touch the screen, which may be gone by then.
 */
#include "tovra_vpn/presentation/mobile/screens/keys/add_key_screen.h"

#include "async/next_turn.h"
#include "async/start_detached.h"
#include "tovra_vpn/core/errors/failures.h"
#include "tovra_vpn/core/router/navigator.h"
#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/presentation/common/view_helpers/effective_mask.h"
#include "tovra_vpn/presentation/common/key_feedback/key_reissue_ui.h"
#include "tovra_vpn/presentation/common/frame/page_frame.h"
#include "tovra_vpn/presentation/common/platform/clipboard.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/common/styles/pixel_chevron.h"
#include "tovra_vpn/presentation/common/styles/pixel_frame.h"
#include "tovra_vpn/presentation/common/styles/rtl_mirror.h"
#include "tovra_vpn/presentation/common/widgets/app_dialogs.h"
#include "tovra_vpn/presentation/common/widgets/email_auth_errors.h"
#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/shrink_to_fit_text.h"
#include "tovra_vpn/presentation/common/widgets/w95_toggle.h"
#include "tovra_vpn/presentation/mobile/screens/keys/add_key_form.h"
#include "tovra_vpn/presentation/mobile/screens/keys/key_add_checks.h"
#include "tovra_vpn/presentation/mobile/screens/masks/mask_select_screen.h"
#include "tovra_vpn/presentation/mobile/widgets/key_setup_header.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/providers/keys/connection_provider.h"
#include "tovra_vpn/presentation/providers/keys/traffic_mask_providers.h"
#include "tovra_vpn/presentation/providers/keys/vpn_keys_provider.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovra {

using key_form::fieldFont;
using key_form::fieldLabel;
using key_form::lightGrey;
using key_form::makeTransparent;
using key_form::pixelInput;

namespace {

constexpr int kFormMaxWidth = 540;
// Fills the name field of a new key; left as it is, it goes to addKey as the title.
const QString kDefaultName = QStringLiteral("My VPN key");

// The subscription link goes first, then the link of the first server. A key with several servers
// and no subscription link thus shows just one of them, and a key with neither gives an empty
// field.
QString keyLinkText(const VpnKey& key) {
    if (key.subscriptionLink() && !key.subscriptionLink()->empty()) return QString::fromStdString(*key.subscriptionLink());
    if (!key.vlessStatics().empty()) return QString::fromStdString(key.vlessStatics().front().staticLink());
    return {};
}

// The alert that answers a failed add, chosen by the failure's type.
std::optional<EmailAuthError> addFailureError(const FailurePtr& failure) {
    using Kind = EmailAuthError::Kind;
    // No alert of this kind: the empty result sends _showAddFailure on to the reissue feedback.
    if (isFailure<KeyReissuedFailure>(failure)) return std::nullopt;
    // The first match wins, so a narrower failure type has to stand above a broader one.
    if (isFailure<SubscriptionExpiredFailure>(failure)) return EmailAuthError(Kind::noSubscription);
    if (isFailure<DuplicateKeyFailure>(failure)) return EmailAuthError(Kind::keyAlreadyAdded);
    if (isFailure<AuthFailure>(failure)) return EmailAuthError(Kind::authRetry);
    if (isFailure<ServerFailure>(failure)) return EmailAuthError(Kind::generic);
    if (isFailure<NetworkFailure>(failure)) return EmailAuthError(Kind::network);
    // The key was fine; the disk did not take it.
    if (isFailure<StorageFailure>(failure)) return EmailAuthError(Kind::somethingWentWrong);
    // Whatever is not named above is put down to the key itself.
    return EmailAuthError(Kind::invalidKey);
}

}  // namespace

MaskField::MaskField(std::function<void()> onTap, QWidget* parent) : TapArea(std::move(onTap), parent) {
    setObjectName("MaskField");
    setFixedHeight(50);
}

void MaskField::setSni(const QString& sni) {
    // _showMaskState calls this after every change it watches, mostly with the same name; the
    // check saves the repaint.
    if (sni == _sni) return;
    _sni = sni;
    update();
}

QString MaskField::shownText() const { return _sni.isEmpty() ? AppLocalizations::of().maskAuto() : _sni; }

void MaskField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect inner = paintPixelFrame(painter, rect(), PixelFrame::sunken(AppColors::fieldGrey));
    // QRect::right() is one less than the true edge, hence the +1. With an inner left of 2 and a
    // width of 100, right() is 101 and the chevron spans 80 to 90, which leaves 12 to the edge at
    // 102.
    const QRectF chevron(inner.right() - 12 - 10 + 1, inner.center().y() - 8.5, 10, 17);
    // Places are worked out left to right and then mirrored inside the frame, so the numbers exist
    // only once.
    const QRectF placed = RtlMirror::place(chevron, QRectF(inner), layoutDirection());
    RtlMirror::paint(painter, placed, layoutDirection(),
                     [](QPainter& p, const QRectF& r) { PixelChevron::paintShape(p, r, Qt::black); });
    // The right side gives up the chevron's margin of 12, its width of 10 and a gap of 8: an inner
    // width of 100 leaves 58 for the text.
    QRectF textRect = QRectF(inner).adjusted(12, 0, -12 - 10 - 8, 0);
    textRect = RtlMirror::place(textRect, QRectF(inner), layoutDirection());
    const QFont font = AppFonts::font(AppFonts::tovra, 18);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // "auto" reads in the language's direction; a server name always left to right.
    const Qt::LayoutDirection direction = _sni.isEmpty() ? layoutDirection() : Qt::LeftToRight;
    const QString text = QFontMetricsF(font).elidedText(shownText(), Qt::ElideRight, textRect.width());
    painter.setLayoutDirection(direction);
    // Absolute: the painter's own direction would turn the side round again.
    const Qt::Alignment side = layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    painter.drawText(textRect, side | Qt::AlignAbsolute | Qt::AlignVCenter, text);
}

AddKeyScreen::AddKeyScreen(const ScreenContext& context, std::optional<QString> keyId, QString prefill, QWidget* parent)
    : ScreenPage(context, parent), _keyId(std::move(keyId)) {
    setObjectName("AddKeyScreen");
    // The prefill is for a new key only; when editing, _initFromKey takes both texts from the
    // stored key.
    if (!_keyId) {
        _nameText = kDefaultName;
        _linkText = prefill;
    }
    auto& container = this->context().container();
    _keysWatch = container.listen(vpnKeysProvider, [this](const VpnKeysState*, const VpnKeysState&) { _onKeysChanged(); });
    if (_keyId) {
        _connectionWatch = container.listen(
            connectionProvider, [this](const VpnConnectionState*, const VpnConnectionState&) { _showMaskState(); });
        _masksWatch = container.listen(
            trafficMasksProvider,
            [this](const AsyncValue<std::vector<TrafficMask>>*, const AsyncValue<std::vector<TrafficMask>>& next) {
                _masks = next;
                _showMaskState();
            },
            true);
    }
    _layout = Layout::add;
    if (_keyId) {
        // Nothing is built yet, so this call only loads the key with its texts and starts the mask
        // watch. The layout is chosen after it, with the key known, and the form is built once in
        // the right shape.
        _onKeysChanged();
        _layout = _wantedLayout();
    }
    rebuild();
}

AddKeyScreen::~AddKeyScreen() = default;

bool AddKeyScreen::_showMaskFields() const {
    // The user's mask is read by subscription token, so a key without a token has no mask to show
    // or pick.
    return _isEditing() && _editedKey && _editedKey->subscriptionToken().has_value();
}

AddKeyScreen::Layout AddKeyScreen::_wantedLayout() const {
    if (!_isEditing()) return Layout::add;
    // While the edited key has not been found yet this gives the plain layout; _onKeysChanged
    // switches once a key with a token arrives.
    return _showMaskFields() ? Layout::editWithMask : Layout::editPlain;
}

void AddKeyScreen::_onKeysChanged() {
    if (!_keyId) return;
    const VpnKeysState state = context().container().read(vpnKeysProvider);
    // If the key has left the list, the last copy stays and the form keeps its content.
    if (auto key = state.keyById(_keyId->toStdString())) {
        _editedKey = std::move(key);
        // The texts are taken from the key once; later changes of the stored key must not
        // overwrite what the user is typing.
        if (!_filled) _initFromKey(*_editedKey);
    }
    _watchMask();
    if (!content()) return;
    if (_wantedLayout() != _layout) {
        _layout = _wantedLayout();
        rebuild();
        // build() ends with _showMaskState, so a rebuilt page is already up to date.
        return;
    }
    _showMaskState();
}

void AddKeyScreen::_initFromKey(const VpnKey& key) {
    _nameText = QString::fromStdString(key.title());
    _linkText = keyLinkText(key);
    _filled = true;
    // The fields exist only after the first build; a key that comes earlier leaves its texts in
    // the members, and build() reads them there.
    if (_nameField) {
        _nameField->setText(_nameText);
        _nameField->setCursorPosition(0);
    }
    if (_linkField) _linkField->setPlainText(_linkText);
    _retryMaskReadIfFailed();
}

void AddKeyScreen::_watchMask() {
    const auto token = _editedKey ? _editedKey->subscriptionToken() : std::nullopt;
    // This runs on every change of the key list. Without the comparison each one would drop the
    // known mask and start the watch again.
    if (!token || token == _watchedToken) return;
    _watchedToken = token;
    // The mask of the earlier token must not show under the new one.
    _userMask.reset();
    _userMaskWatch = context().container().listen(
        userTrafficMaskProvider(*token),
        [this](const AsyncValue<UserTrafficMask>*, const AsyncValue<UserTrafficMask>& next) {
            // A state without a value, such as loading or an error, keeps the last known mask, so
            // the rows do not vanish during a reload.
            if (const UserTrafficMask* value = next.valueOrNull()) _userMask = *value;
            _showMaskState();
        },
        true);
}

void AddKeyScreen::_retryMaskReadIfFailed() {
    const auto token = _editedKey ? _editedKey->subscriptionToken() : std::nullopt;
    if (!token) return;
    QPointer<AddKeyScreen> self(this);
    // _onKeysChanged starts the watch only after this call returns, so the look at the result
    // waits for the next turn. Only a failed read is thrown away to be made again; one that is
    // loading or has a value is left alone.
    onNextTurn(this, [self, token = *token] {
        if (!self) return;
        auto& container = self->context().container();
        if (container.read(userTrafficMaskProvider(token)).hasError()) container.invalidate(userTrafficMaskProvider(token));
    });
}


void AddKeyScreen::_showMaskState() {
    if (!_editedKey) return;
    auto& container = context().container();
    if (_defaultToggle) {
        const auto defaultKey = container.read(vpnKeysProvider).defaultKey();
        const bool isDefault = defaultKey && defaultKey->id() == _editedKey->id();
        // A switch just built shows the stored value in place; a change the
        // user sees slides.
        if (_defaultToggle->isVisible())
            _defaultToggle->setValue(isDefault);
        else
            _defaultToggle->setValueWithoutSlide(isDefault);
    }
    // These widgets exist in the mask layout only, and the rows stay hidden until a user mask has
    // been read.
    if (!_maskRows || !_watchedToken) return;
    _maskRows->setVisible(_userMask.has_value());
    const VpnConnectionState connection = container.read(connectionProvider);
    // The current location belongs to whichever key is connected; this flag tells maskSniToShow
    // whether that is the edited one.
    const bool connectedKey = connection.status() == VpnConnectionStatus::connected && connection.currentKey() &&
                              connection.currentKey()->id() == _editedKey->id();
    const AsyncValue<UserTrafficMask> loaded = container.read(userTrafficMaskProvider(*_watchedToken));
    const std::optional<std::string> sni =
        maskSniToShow(connection.currentLocation(), *_editedKey, connectedKey, _masks.valueOrNull(), loaded.valueOrNull());
    // No name becomes an empty string, which the field shows as its automatic text.
    if (_maskField) _maskField->setSni(sni ? QString::fromStdString(*sni) : QString());
}

QWidget* AddKeyScreen::build() {
    const auto& t = AppLocalizations::of();
    auto* page = filledPage(AppColors::accentBlue);
    auto* layout = columnOn(page);
    _header = new KeySetupHeader("key-setup.exe", [this] { startDetached(_close(), "AddKeyScreen close"); });
    layout->addWidget(_header);

    // Not every layout makes these, and the rest of the class reads null as "not on this page".
    // The name and link fields are left out because each layout creates them.
    _saveButton = nullptr;
    _deleteButton = nullptr;
    _defaultToggle = nullptr;
    _maskRows = nullptr;
    _maskField = nullptr;
    _pasteButton = nullptr;

    auto* form = new QWidget;
    form->setObjectName("form");
    auto* column = columnOn(form);
    // Taken from `_layout`, so a caller sets that before it asks for a rebuild.
    const bool withMask = _layout == Layout::editWithMask;

    // This layout has no save button: the default toggle acts at once, and the name is saved when
    // its field loses focus or the screen closes.
    if (withMask) {
        auto* defaultRow = new QHBoxLayout;
        defaultRow->setSpacing(12);
        auto* defaultText = new ShrinkToFitText(t.keyMakeDefault(), AppFonts::smallLabel(), 11, 2);
        defaultText->setColor(lightGrey());
        defaultRow->addWidget(defaultText, 1);
        // Starts off; the _showMaskState call at the end of build() sets the stored value.
        _defaultToggle = new W95Toggle(false, [this](bool on) { _onDefaultChanged(on); });
        _defaultToggle->setObjectName("defaultToggle");
        defaultRow->addWidget(_defaultToggle);
        column->addLayout(defaultRow);
        column->addSpacing(30);
        column->addWidget(fieldLabel(t.keyNameLabel()));
    } else {
        column->addWidget(new PaintedText(t.keySettings(), {AppFonts::font(AppFonts::robotoMono, 16, QFont::Medium),
                                                            AppColors::color(AppColors::white),
                                                            Qt::AlignLeading | Qt::AlignVCenter, true}));
        column->addSpacing(15);
    }

    auto* name = new QLineEdit(_nameText);
    // A name longer than the field shows its beginning until it is edited.
    name->setCursorPosition(0);
    name->setObjectName("nameField");
    name->setFrame(false);
    name->setFont(fieldFont(18));
    // At the start of the line in the page's direction, whatever script the
    // name is in (a field aligns by its text's own direction otherwise).
    name->setAlignment((layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute |
                       Qt::AlignVCenter);
    makeTransparent(name);
    connect(name, &QLineEdit::textChanged, this, [this](const QString& text) { _nameText = text; });
    // Focus loss reaches eventFilter this way and saves the title there. The filter is set in all
    // layouts, but _saveTitle acts in the mask layout only.
    name->installEventFilter(this);
    if (withMask) {
        // Return gives up the focus and so saves along the same path.
        connect(name, &QLineEdit::returnPressed, name, [name] { name->clearFocus(); });
    }
    _nameField = name;
    column->addWidget(pixelInput(name, t.keyTitleHint(), true, withMask ? 50 : 60,
                                 [name] { return name->text().isEmpty(); }));
    column->addSpacing(15);
    if (_isEditing() && withMask) column->addWidget(fieldLabel(t.keyAddressLabel()));

    auto* link = new QPlainTextEdit(_linkText);
    link->setObjectName("linkField");
    link->setFrameShape(QFrame::NoFrame);
    link->setFont(fieldFont(16));
    // Links read left to right in any language. It has to be set before pixelInput, which copies
    // an explicit direction to the hint.
    link->setLayoutDirection(Qt::LeftToRight);
    // A text edit draws its background on the viewport, which would otherwise cover the hint and
    // the box.
    link->viewport()->setAutoFillBackground(false);
    link->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Two lines high: a longer link scrolls with the wheel and the caret,
    // without a bar that would eat the field's width.
    link->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    makeTransparent(link);
    // A stored key can be renamed here but not pointed at another link; _save sends only the title
    // when editing.
    link->setReadOnly(_isEditing());
    connect(link, &QPlainTextEdit::textChanged, this, [this, link] { _linkText = link->toPlainText(); });
    _linkField = link;
    // Measured from the field's own font, so the font must be set first. A line spacing of 20
    // gives 64 pixels, and the paste button gets the same height to line up.
    const int linkHeight = QFontMetrics(link->font()).lineSpacing() * 2 + 24;
    auto* linkRow = new QHBoxLayout;
    linkRow->setSpacing(8);
    linkRow->addWidget(pixelInput(link, t.keyFieldHint(), false, linkHeight,
                                  [link] { return link->toPlainText().isEmpty(); }),
                       1);
    if (!_isEditing()) {
        auto* paste = key_form::pasteButton([this] { _paste(); }, linkHeight);
        _pasteButton = paste;
        linkRow->addWidget(paste);
    }
    column->addLayout(linkRow);

    if (withMask) {
        _maskRows = new QWidget;
        _maskRows->setObjectName("maskRows");
        auto* maskColumn = columnOn(_maskRows);
        maskColumn->addSpacing(15);
        maskColumn->addWidget(fieldLabel(t.keyMaskLabel()));
        _maskField = new MaskField([this] {
            // The token is read at the tap rather than at the build, as the key may have been
            // replaced in between.
            if (auto token = _editedKey ? _editedKey->subscriptionToken() : std::nullopt)
                startDetached(_pickMask(*token), "AddKeyScreen pick mask");
        });
        _maskField->setObjectName("maskField");
        maskColumn->addWidget(_maskField);
        maskColumn->addSpacing(6);
        maskColumn->addWidget(new PaintedText(t.keyMaskHint(), {AppFonts::font(AppFonts::robotoMono, 13), lightGrey(),
                                                                Qt::AlignLeading | Qt::AlignTop, true}));
        _maskRows->setVisible(false);
        column->addWidget(_maskRows);
        column->addSpacing(15);
        _deleteButton = wideButton(t.deleteAction(), [this] { startDetached(_delete(), "AddKeyScreen delete"); });
        column->addWidget(_deleteButton);
    } else if (_isEditing()) {
        column->addSpacing(15);
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(15);
        _deleteButton = wideButton(t.deleteAction(), [this] { startDetached(_delete(), "AddKeyScreen delete"); });
        _saveButton = wideButton(t.saveAction(), [this] { startDetached(_save(), "AddKeyScreen save"); });
        buttons->addWidget(_deleteButton, 1);
        // Save gets twice the width of delete.
        buttons->addWidget(_saveButton, 2);
        column->addLayout(buttons);
    } else {
        column->addSpacing(15);
        _saveButton = wideButton(t.saveAction(), [this] { startDetached(_save(), "AddKeyScreen save"); });
        column->addWidget(_saveButton);
    }
    if (_deleteButton) _deleteButton->setObjectName("deleteButton");
    if (_saveButton) _saveButton->setObjectName("saveButton");

    auto* area = new QWidget;
    auto* areaLayout = new QVBoxLayout(area);
    areaLayout->setContentsMargins(15, withMask ? 40 : 15, 15, 15);
    areaLayout->setSpacing(0);
    // Below the middle: a third of the way from the centre to the bottom.
    if (!withMask) areaLayout->addStretch(2);
    areaLayout->addWidget(centredColumn(form, kFormMaxWidth));
    areaLayout->addStretch(1);
    layout->addWidget(verticalScroll(area), 1);
    // Brings the new widgets in line with the current state. They are not visible yet, so the
    // toggle takes its value without sliding.
    _showMaskState();
    return page;
}

bool AddKeyScreen::eventFilter(QObject* watched, QEvent* event) {
    if (watched == _nameField && event->type() == QEvent::FocusOut) _onNameFocusChanged(false);
    // The event is only observed; it goes on to the base class so that the field still handles its
    // own focus.
    return ScreenPage::eventFilter(watched, event);
}

void AddKeyScreen::_onNameFocusChanged(bool focused) {
    if (!focused) startDetached(_saveTitle(), "AddKeyScreen save title");
}

void AddKeyScreen::_paste() {
    if (_isEditing()) return;
    Clipboard* clipboard = context().platform().clipboard;
    // A missing clipboard counts as an empty one, and empty leaves the typed link alone. Other
    // text replaces the whole link as it is; _save trims it.
    const QString text = clipboard ? clipboard->text() : QString();
    if (text.isEmpty()) return;
    _linkText = text;
    if (_linkField) _linkField->setPlainText(text);
}

void AddKeyScreen::_onDefaultChanged(bool on) {
    // Only switching on stores something: it makes this key the default.
    if (!on || !_keyId) return;
    startDetached(_setDefault(_keyId->toStdString()), "AddKeyScreen default");
}

// Takes the id by value, so the coroutine holds its own copy while it waits.
QCoro::Task<void> AddKeyScreen::_setDefault(std::string id) {
    QPointer<AddKeyScreen> self(this);
    auto choice = context().container().notifier(vpnKeysProvider).setDefaultKey(std::move(id));
    const FailurePtr failure = co_await std::move(choice);
    // Refused: the toggle follows the earlier default back, and says why.
    if (!failure || !self) co_return;
    auto shown = _showChangeFailure();
    co_await std::move(shown);
}

QCoro::Task<void> AddKeyScreen::_save() {
    // A second press while the first save is still waiting does nothing, so a key is not added
    // twice. The flag is kept here, around _saveInner, whose many early returns then need not
    // reset it.
    if (_saving) co_return;
    QPointer<AddKeyScreen> self(this);
    _saving = true;
    try {
        co_await _saveInner();
    } catch (...) {
        if (self) self->_saving = false;
        // Thrown on after the reset, so the failure still reaches the caller and the button works
        // again.
        throw;
    }
    if (self) _saving = false;
}

QCoro::Task<void> AddKeyScreen::_saveInner() {
    QPointer<AddKeyScreen> self(this);
    // A copy, because the container and the navigator are needed after waits, when the screen that
    // owns the original may be gone.
    const ScreenContext screen = context();
    ProviderContainer& container = screen.container();
    if (_isEditing()) {
        const QString title = _nameText.trimmed();
        // A blank or unchanged title stores nothing, and the screen simply closes.
        if (_editedKey && !title.isEmpty() && title.toStdString() != _editedKey->title()) {
            auto update = container.notifier(vpnKeysProvider).updateKey(_editedKey->withTitle(title.toStdString()));
            const FailurePtr failure = co_await std::move(update);
            if (!self) co_return;
            // Not renamed: the screen stays, with the name as typed.
            if (failure) {
                auto shown = _showChangeFailure();
                co_await std::move(shown);
                co_return;
            }
        }
        if (self && screen.navigator().canPop()) screen.navigator().pop();
        co_return;
    }
    const std::string link = _linkText.trimmed().toStdString();
    // A blank link ends the save without a message.
    if (link.empty()) co_return;
    const QString title = _nameText.trimmed();
    const KeyAddCheck check = co_await checkKeyBeforeAdd(self.data(), screen, link);
    if (check != KeyAddCheck::proceed || !self) co_return;
    // Read before the add, since afterwards the list would hold the new key in any case. A first
    // key goes straight to the home tab; with earlier keys the result is shown first.
    const bool hadKeys = container.read(vpnKeysProvider).isNotEmpty();
    // A blank name is passed as no title at all, not as an empty one.
    std::optional<std::string> givenTitle;
    if (!title.isEmpty()) givenTitle = title.toStdString();
    auto add = container.notifier(vpnKeysProvider).addKey(link, givenTitle);
    const bool added = co_await std::move(add);
    if (!self) co_return;
    if (!added) {
        // addKey reports only yes or no; the reason is read from the provider's state in there.
        co_await _showAddFailure();
        co_return;
    }
    if (hadKeys) {
        auto result = showKeysAddedResult(this);
        co_await std::move(result);
        if (!self) co_return;
    }
    screen.navigator().go("/home");
}

QCoro::Task<void> AddKeyScreen::_showAddFailure() {
    ProviderContainer& container = context().container();
    // Copied at once: the state can change while the alert is open.
    const FailurePtr failure = container.read(vpnKeysProvider).failure;
    if (const auto error = addFailureError(failure)) {
        auto alert = showEmailAuthError(this, *error);
        co_await std::move(alert);
        co_return;
    }
    KeyReissueFeedbackOptions options;
    // The user is already on the form for entering a key by hand.
    options.offerManualEntry = false;
    auto feedback = showKeyReissueFeedback(this, context(), failure, options);
    co_await std::move(feedback);
}

QCoro::Task<void> AddKeyScreen::_saveTitle() {
    if (_layout != Layout::editWithMask || !_editedKey) co_return;
    const QString title = _nameText.trimmed();
    // Each loss of focus comes through here, so an unchanged name must not cause a write. A blank
    // one is not stored either; the key keeps its title.
    if (title.isEmpty() || title.toStdString() == _editedKey->title()) co_return;
    QPointer<AddKeyScreen> self(this);
    auto update = context().container().notifier(vpnKeysProvider).updateKey(_editedKey->withTitle(title.toStdString()));
    const FailurePtr failure = co_await std::move(update);
    if (!failure || !self) co_return;
    auto shown = _showChangeFailure();
    co_await std::move(shown);
}

QCoro::Task<void> AddKeyScreen::_showChangeFailure() {
    auto alert = showChangeRefused(this);
    co_await std::move(alert);
}

QCoro::Task<void> AddKeyScreen::_delete() {
    if (!_keyId) co_return;
    QPointer<AddKeyScreen> self(this);
    const ScreenContext screen = context();
    ProviderContainer& container = screen.container();
    const std::string id = _keyId->toStdString();
    auto& connection = container.notifier(connectionProvider);
    // Anything but disconnected counts, connecting included, as long as it concerns this key. The
    // tunnel must be down before its key is removed, and the user is asked about that first.
    if (connection.state().status() != VpnConnectionStatus::disconnected && connection.activeKeyId() == id) {
        auto ask = showChangeConnectedKeyDialog(this);
        const std::optional<bool> disconnect = co_await std::move(ask);
        // A dialog closed without an answer gives no value, which counts as a no here and in the
        // confirmation below.
        if (!self || disconnect != true) co_return;
        auto down = connection.disconnect();
        co_await std::move(down);
        if (!self) co_return;
    }
    auto confirm = showDeleteKeyDialog(this);
    const std::optional<bool> sure = co_await std::move(confirm);
    if (!self || sure != true) co_return;
    auto removal = container.notifier(vpnKeysProvider).deleteKey(id);
    const FailurePtr failure = co_await std::move(removal);
    if (!self) co_return;
    // Still stored: the screen stays on the key.
    if (failure) {
        auto shown = _showChangeFailure();
        co_await std::move(shown);
        co_return;
    }
    // Read after the removal: when the last key is gone there is nothing to go back to, so the
    // sign-in page opens; otherwise the screen steps back.
    if (container.read(vpnKeysProvider).keys.empty())
        screen.navigator().go("/auth");
    else if (screen.navigator().canPop())
        screen.navigator().pop();
}

QCoro::Task<void> AddKeyScreen::_pickMask(std::string token) {
    if (!_keyId) co_return;
    QPointer<AddKeyScreen> self(this);
    const ScreenContext screen = context();
    auto* picker = new MaskSelectScreen(screen, token, _keyId->toStdString());
    auto push = screen.navigator().pushPage(picker, "MaskSelectScreen");
    const PageResult result = co_await std::move(push);
    if (!self) co_return;
    const auto* chosen = std::any_cast<MaskSelectResult>(&result);
    // The pointer form of any_cast gives null when the page closed without a choice; the key is
    // then left as it is.
    if (!chosen) co_return;
    co_await _reapplyMask(chosen->reconnect);
}

QCoro::Task<void> AddKeyScreen::_reapplyMask(bool reconnectFlag) {
    if (!_editedKey) co_return;
    QPointer<AddKeyScreen> self(this);
    ProviderContainer& container = context().container();
    // A copy, because the refresh can change the key list and _onKeysChanged then replaces
    // `_editedKey` during the wait.
    const VpnKey key = *_editedKey;
    auto& connection = container.notifier(connectionProvider);
    auto& keys = container.notifier(vpnKeysProvider);
    // Read before anything runs: a connection that ends during the refresh
    // is still made again afterwards.
    const bool reconnect = reconnectFlag && connection.state().status() != VpnConnectionStatus::disconnected &&
                           connection.activeKeyId() == key.id();
    auto refresh = keys.refreshKey(key);
    FailurePtr failure = co_await std::move(refresh);
    // Tried once more with the tunnel down, but only where the connection was going to be made
    // again anyway. The second result replaces the first, so the dialog below appears only if both
    // attempts failed.
    if (failure && reconnect) {
        auto down = connection.disconnect();
        co_await std::move(down);
        auto again = keys.refreshKey(key);
        failure = co_await std::move(again);
    }
    // Runs even if the refresh failed or the screen has closed, so the user is not left without
    // the connection they had. If the key has been deleted meanwhile, nothing is connected.
    if (reconnect) {
        // The key as stored now: a copy taken before the refresh would bring
        // back its old servers.
        if (auto current = container.read(vpnKeysProvider).keyById(key.id())) {
            auto up = connection.connect(*current);
            co_await std::move(up);
        }
    }
    if (failure && self) {
        const QString message = AppLocalizations::of().somethingWentWrong();
        auto dialog = showAppErrorDialog(this, message);
        co_await std::move(dialog);
    }
}

QCoro::Task<void> AddKeyScreen::_close() {
    QPointer<AddKeyScreen> self(this);
    // Taken before the wait, since context() belongs to a screen that may be gone after it.
    Navigator& navigator = context().navigator();
    // The page goes only after the title is stored or its refusal has been shown. Outside the mask
    // layout this returns at once, and the typed text is dropped.
    co_await _saveTitle();
    if (self && navigator.canPop()) navigator.pop();
}

}  // namespace tovra
