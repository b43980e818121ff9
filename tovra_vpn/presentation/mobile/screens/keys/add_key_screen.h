#pragma once

#include "tovra_vpn/domain/entities/traffic_mask.h"
#include "tovra_vpn/domain/entities/user_traffic_mask.h"
#include "entities/vpn_key.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/providers/framework/async_value.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include "tovra_vpn/presentation/common/widgets/pixel_action_button.h"
#include "tovra_vpn/presentation/common/widgets/w95_toggle.h"
#include "tovra_vpn/presentation/mobile/widgets/key_setup_header.h"
#include "tovra_vpn/presentation/mobile/widgets/tap_area.h"

#include <QCoro/QCoroTask>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include <optional>
#include <string>
#include <vector>

namespace tovra {

// The mask field of the key edit screen: the server name the key is masked
// as (or "auto"), with a chevron; a tap opens the mask choice.
class MaskField : public TapArea {
    Q_OBJECT
public:
    explicit MaskField(std::function<void()> onTap, QWidget* parent = nullptr);
    // Empty: the automatic choice, shown as "auto" in the reading direction.
    void setSni(const QString& sni);
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _sni;
};

// "/keys/add" and "/keys/:keyId": types or pastes a new key, or shows a
// stored one to rename, make default, give another traffic mask or delete.
// Everything it changes goes through the keys and connection holders. A key
// with a traffic mask gets maskRows, shown once the user's mask is known,
// holding the maskField.
class AddKeyScreen : public ScreenPage {
    Q_OBJECT
public:
    enum class Layout { add, editWithMask, editPlain };

    // `keyId` none: add mode; `prefill` fills the link of add mode.
    AddKeyScreen(const ScreenContext& context, std::optional<QString> keyId, QString prefill = {},
                 QWidget* parent = nullptr);
    ~AddKeyScreen() override;

    Layout layout() const { return _layout; }
    bool _isEditing() const { return _keyId.has_value(); }
    bool _showMaskFields() const;

    QLineEdit* nameField() const { return _nameField; }
    QPlainTextEdit* linkField() const { return _linkField; }
    QWidget* pasteButton() const { return _pasteButton; }
    PixelActionButton* saveButton() const { return _saveButton; }
    PixelActionButton* deleteButton() const { return _deleteButton; }
    W95Toggle* defaultToggle() const { return _defaultToggle; }
    KeySetupHeader* header() const { return _header; }

protected:
    QWidget* build() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Layout _wantedLayout() const;
    void _onKeysChanged();
    void _initFromKey(const VpnKey& key);
    void _watchMask();
    void _retryMaskReadIfFailed();
    void _showMaskState();

    QCoro::Task<void> _save();
    QCoro::Task<void> _saveInner();
    QCoro::Task<void> _saveTitle();
    QCoro::Task<void> _delete();
    QCoro::Task<void> _pickMask(std::string token);
    QCoro::Task<void> _reapplyMask(bool reconnectFlag);
    QCoro::Task<void> _showAddFailure();
    // A rename or delete the store did not take: the screen stays and says so.
    QCoro::Task<void> _showChangeFailure();
    QCoro::Task<void> _close();
    void _paste();
    void _onDefaultChanged(bool on);
    QCoro::Task<void> _setDefault(std::string id);
    void _onNameFocusChanged(bool focused);

    std::optional<QString> _keyId;
    QString _nameText;
    QString _linkText;
    bool _filled = false;
    std::optional<VpnKey> _editedKey;
    bool _saving = false;
    Layout _layout = Layout::add;

    ProviderSubscription _keysWatch;
    ProviderSubscription _connectionWatch;
    ProviderSubscription _masksWatch;
    ProviderSubscription _userMaskWatch;
    std::optional<std::string> _watchedToken;
    AsyncValue<std::vector<TrafficMask>> _masks = AsyncValue<std::vector<TrafficMask>>::loading();
    // The last value of the user mask entry, kept while it reloads or after
    // a later read failed.
    std::optional<UserTrafficMask> _userMask;

    QPointer<KeySetupHeader> _header;
    QPointer<QLineEdit> _nameField;
    QPointer<QPlainTextEdit> _linkField;
    QPointer<QWidget> _pasteButton;
    QPointer<PixelActionButton> _saveButton;
    QPointer<PixelActionButton> _deleteButton;
    QPointer<W95Toggle> _defaultToggle;
    QPointer<QWidget> _maskRows;
    QPointer<MaskField> _maskField;
};

}  // namespace tovra
