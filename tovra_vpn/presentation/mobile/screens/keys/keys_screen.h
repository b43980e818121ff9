#pragma once

#include "entities/vpn_key.h"
#include "tovra_vpn/presentation/mobile/widgets/screen_parts.h"
#include "tovra_vpn/presentation/mobile/widgets/tap_area.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <QCoro/QCoroTask>
#include <QFont>
#include <QPointer>

#include <functional>
#include <set>
#include <string>

class QVariantAnimation;

namespace tovra {

// A 32 by 32 bevelled grey button around a pixel icon; pressed while the
// pointer is down, its action runs on a completed tap.
class KeyPixelButton : public TapArea {
    Q_OBJECT
public:
    static constexpr int kSide = 32;

    KeyPixelButton(QWidget* child, std::function<void()> onTap, QWidget* parent = nullptr);
    QWidget* child() const { return _child; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<QWidget> _child;
};

// One line of text that scrolls sideways without end while it is wider than
// its room: 22 ms per pixel, a 48 px gap between the copies.
class MarqueeText : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 48;
    static constexpr int kMsPerPixel = 22;

    MarqueeText(QString text, QFont font, QColor color, QWidget* parent = nullptr);
    ~MarqueeText() override;

    const QString& text() const { return _text; }
    bool isScrolling() const;
    // How far the text is moved now, in px.
    qreal shift() const;
    // The text's width and height on one line, left to right.
    QSizeF _measureSize() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutMarquee();

    QString _text;
    QFont _font;
    QColor _color;
    QVariantAnimation* _controller = nullptr;
};

// "/keys": every stored key as a card with its live state, a refresh, its
// details and the choice of the default key; the plus leads to the ways of
// adding keys (addButton). Without keys it shows emptyText.
class KeysScreen : public ScreenPage {
    Q_OBJECT
public:
    explicit KeysScreen(const ScreenContext& context, QWidget* parent = nullptr);
    ~KeysScreen() override;

    // The cards in list order.
    QList<QWidget*> cards() const;
    bool isRefreshing(const std::string& keyId) const { return _refreshing.count(keyId) > 0; }

protected:
    QWidget* build() override;

private:
    // What the cards show; a rebuild happens only when it changes.
    QString _shownState() const;
    void _maybeRebuild();
    QCoro::Task<void> _onRefresh(VpnKey key);
    void _open(const std::string& keyId);
    QCoro::Task<void> _setDefault(std::string keyId);

    ProviderSubscription _keysWatch;
    ProviderSubscription _connectionWatch;
    ProviderSubscription _pingsWatch;
    ProviderSubscription _warmupWatch;
    std::set<std::string> _refreshing;
    QString _built;
    QPointer<QWidget> _list;
};

}  // namespace tovra
