/*
 * Keeps one widget stretched over the host's window and on top of its siblings, and holds the
 * keyboard focus there while active. attach() finds the window and installs event filters; those
 * filters then drive resizing, restacking and moving to another window. Focus is guarded
 * separately, through the application's focusChanged signal. Several layers can share a window:
 * each finds the others among the window's direct children, and their levels decide stacking and
 * who may keep the focus.
 */
#include "tovra_vpn/presentation/windows/gates/gate_layer.h"

#include <QApplication>
#include <QChildEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace tovra {

namespace {

// Lowest level first, so raising the layers in this order leaves the highest on top. The stable
// sort keeps the child order among equal levels.
std::vector<GateLayer*> layersOf(const QWidget* window) {
    std::vector<GateLayer*> layers;
    if (!window) return layers;
    for (auto* layer : window->findChildren<GateLayer*>(Qt::FindDirectChildrenOnly)) layers.push_back(layer);
    std::stable_sort(layers.begin(), layers.end(),
                     [](const GateLayer* a, const GateLayer* b) { return a->level() < b->level(); });
    return layers;
}

}  // namespace

// Starts without a parent; attach() puts the layer under the host's window. A host that has no
// parent yet is its own window, so the layer may sit on the host first and move later.
GateLayer::GateLayer(QWidget* host, int level, QRgb barrierColor)
    : QWidget(nullptr), _host(host), _level(level), _barrier(barrierColor) {
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    hide();
    if (_host) _host->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) { guardFocus(now); });
    attach();
}

GateLayer::~GateLayer() {
    if (_host) _host->removeEventFilter(this);
    if (_window) _window->removeEventFilter(this);
}

void GateLayer::attach() {
    QWidget* window = _host ? _host->window() : nullptr;
    if (!window || window == _window) return;
    if (_window) _window->removeEventFilter(this);
    _window = window;
    setParent(window);
    // setParent() hides a widget, so an active layer has to be shown again after it changes
    // windows.
    setVisible(_active);
    window->installEventFilter(this);
    // Dialog routes raise themselves when they open; every sibling is watched.
    for (QObject* child : window->children()) {
        if (child != this && child->isWidgetType()) child->installEventFilter(this);
    }
    setGeometry(window->rect());
    setLayoutDirection(window->layoutDirection());
    restack();
}

void GateLayer::restack() {
    // raise() itself sends ZOrderChange; the flag keeps one restack from starting inside another.
    if (!_window || _restacking) return;
    _restacking = true;
    for (GateLayer* layer : layersOf(_window)) {
        if (layer->isVisible()) layer->raise();
    }
    _restacking = false;
}

bool GateLayer::holds(const QWidget* widget) const {
    for (const QWidget* at = widget; at; at = at->parentWidget()) {
        if (at == this) return true;
    }
    return false;
}

void GateLayer::guardFocus(QWidget* now) {
    // Focus that is cleared, or that goes to another top-level window, is left alone; only widgets
    // of this window outside the layer are refused.
    if (!_active || !now || !_window || now->window() != _window || holds(now)) return;
    // A higher layer that is shown owns the focus instead.
    for (GateLayer* layer : layersOf(_window)) {
        // With levels 10 and 20 both active, focus inside the level 20 layer is accepted by the
        // level 10 one. Otherwise the two would keep pulling it from each other.
        if (layer->level() > _level && layer->isActive() && layer->holds(now)) return;
    }
    setFocus(Qt::OtherFocusReason);
}

void GateLayer::setActive(bool active) {
    if (_active == active) return;
    _active = active;
    attach();
    if (active) {
        if (_window) setGeometry(_window->rect());
        show();
        restack();
        setFocus(Qt::OtherFocusReason);
    } else {
        // Asked before hide(), because hiding moves the focus away. The host gets it back only if
        // the layer held it, so focus elsewhere is not disturbed.
        const bool hadFocus = holds(QApplication::focusWidget());
        hide();
        if (hadFocus && _host) _host->setFocus(Qt::OtherFocusReason);
    }
}

void GateLayer::setContent(QWidget* content, QMargins margins, int maxWidth) {
    clearContent();
    _content = content;
    _margins = margins;
    _maxWidth = maxWidth;
    if (content) {
        content->setParent(this);
        content->show();
        placeContent();
    }
}

void GateLayer::clearContent() {
    if (QWidget* old = _content.data()) {
        _content = nullptr;
        // Also read before hiding. An active layer then takes the focus itself, so it does not
        // fall to a widget beneath. deleteLater() lets a handler of the old content that led here
        // finish first.
        const bool hadFocus = holds(QApplication::focusWidget());
        old->hide();
        old->deleteLater();
        if (hadFocus && _active) setFocus(Qt::OtherFocusReason);
    }
}

void GateLayer::placeContent() {
    if (!_content) return;
    if (_maxWidth <= 0) {
        _content->setGeometry(rect().marginsRemoved(_margins));
        return;
    }
    _content->setGeometry(centredRect(rect(), _margins, _maxWidth, _content));
}

// For an area of 800 by 600, margins 20, 60, 20, 60 and maxWidth 480, the room is 760 by 480.
// Content 300 high gets x = 20 + (760 - 480) / 2 = 160 and y = 60 + (480 - 300) / 2 = 150. Taller
// content is cut to the room's 480, and a negative room gives size zero.
QRect GateLayer::centredRect(const QRect& area, QMargins margins, int maxWidth, const QWidget* content) {
    const QRect room = area.marginsRemoved(margins);
    const int w = std::max(0, std::min(maxWidth, room.width()));
    const int natural = content->hasHeightForWidth() ? content->heightForWidth(w)
                                                     : std::max(content->sizeHint().height(), content->minimumHeight());
    const int h = std::max(0, std::min(natural, room.height()));
    return {room.left() + (room.width() - w) / 2, room.top() + (room.height() - h) / 2, w, h};
}

bool GateLayer::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::ParentChange:
        case QEvent::Show:
            // ParentChange tells only of the host's own move; Show also catches a host whose
            // ancestor was put into another window.
            if (watched == _host) attach();
            break;
        case QEvent::Resize:
            if (watched == _window) setGeometry(_window->rect());
            break;
        case QEvent::LayoutDirectionChange:
            if (watched == _window) setLayoutDirection(_window->layoutDirection());
            break;
        case QEvent::ChildAdded:
            // Widgets added after attach() need the filter too, or their later raise would go
            // unnoticed.
            if (watched == _window) {
                QObject* child = static_cast<QChildEvent*>(event)->child();
                if (child != this && child->isWidgetType()) child->installEventFilter(this);
            }
            break;
        case QEvent::ChildPolished:
            // A new child is stacked above its older siblings, so the layers go back over it once
            // it is polished.
            if (watched == _window) restack();
            break;
        case QEvent::ZOrderChange:
            // Layers watch one another as siblings; reacting to their raises would make restacking
            // feed itself.
            if (watched != this && !qobject_cast<GateLayer*>(watched)) restack();
            break;
        default:
            break;
    }
    return QWidget::eventFilter(watched, event);
}

bool GateLayer::event(QEvent* event) {
    // Content that changes its size hint posts this to its parent. The layer has no QLayout, so it
    // must place the content itself.
    if (event->type() == QEvent::LayoutRequest) placeContent();
    // Tab and back-tab stay among this layer's own widgets.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // QWidget::event() would answer a Tab arriving here by walking the whole window's focus
        // chain, so the key is taken first.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            cycleFocus(key->key() == Qt::Key_Tab);
            return true;
        }
    }
    return QWidget::event(event);
}

void GateLayer::cycleFocus(bool forward) {
    QList<QWidget*> stops;
    for (QWidget* widget : findChildren<QWidget*>()) {
        if (widget->isVisibleTo(this) && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus))
            stops << widget;
    }
    if (stops.isEmpty()) {
        // With nothing to stop at, the layer keeps the focus itself, so keys still end here.
        setFocus(Qt::TabFocusReason);
        return;
    }
    const qsizetype at = stops.indexOf(QApplication::focusWidget());
    // Adding size - 1 steps back without a negative operand: of three stops, back from 0 gives 2 %
    // 3 = 2, and forward from 2 gives 3 % 3 = 0. If the layer itself has the focus, indexOf()
    // gives -1, and the walk enters at the first or last stop.
    const qsizetype next = at < 0 ? (forward ? 0 : stops.size() - 1)
                                  : (at + (forward ? 1 : stops.size() - 1)) % stops.size();
    stops[next]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void GateLayer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(_barrier));
}

// An ignored mouse event would travel on to the parent, the window; accepting it stops it here,
// including those the content ignored.
void GateLayer::mousePressEvent(QMouseEvent* event) { event->accept(); }
void GateLayer::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void GateLayer::wheelEvent(QWheelEvent* event) { event->accept(); }

// Back, Escape and every other key end here: nothing beneath may act on them.
void GateLayer::keyPressEvent(QKeyEvent* event) { event->accept(); }

void GateLayer::resizeEvent(QResizeEvent*) { placeContent(); }

}  // namespace tovra
