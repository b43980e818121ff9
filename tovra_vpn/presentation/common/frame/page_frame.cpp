/*
 * Assembles a screen from an app bar and a replaceable body. The bar's contents sit in a row
 * layout, while the bar and body themselves are placed by hand in placeBody, which must run after
 * every resize or change of body. The frame owns whatever body or trailing widget it is given and
 * deletes it on replacement.
 */
#include "tovra_vpn/presentation/common/frame/page_frame.h"

#include "tovra_vpn/presentation/common/frame/header_back_button.h"
#include "tovra_vpn/presentation/common/frame/header_back_button_spacer.h"
#include "tovra_vpn/presentation/common/frame/header_title.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"

#include <QHBoxLayout>
#include <QPainter>

#include <algorithm>

namespace tovra {

namespace {

class AppBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), AppColors::color(AppColors::windowNavy));
    }
};

}  // namespace

PageFrame::PageFrame(const QString& title, QString iconAsset, qreal iconSize, QWidget* parent)
    : QWidget(parent), _pageColor(AppColors::color(AppColors::accentBlue)), _appBar(new AppBar(this)),
      _barRow(new QHBoxLayout(_appBar)), _back(new HeaderBackButton), _title(new HeaderTitle(title, std::move(iconAsset), iconSize)) {
    _appBar->setObjectName("AppBar");
    _back->setObjectName("BackButton");
    _appBar->setFixedHeight(kAppBarHeight);
    _barRow->setContentsMargins(0, 0, 0, 0);
    _barRow->setSpacing(0);
    _barRow->addWidget(_back, 0, Qt::AlignVCenter);
    // Only the title stretches, taking the width left between the two end widgets.
    _barRow->addWidget(_title, 1);
    _trailing = new HeaderBackButtonSpacer;
    _barRow->addWidget(_trailing, 0, Qt::AlignVCenter);
}

void PageFrame::setBody(QWidget* body, int maxWidth) {
    // Deletion waits for the event loop, so a body may be replaced from within its own handler.
    // Passing the same body again only updates its width limit.
    if (_body && _body != body) _body->deleteLater();
    _body = body;
    _bodyMaxWidth = maxWidth;
    if (_body) {
        _body->setParent(this);
        // Setting a parent hides a widget, so it has to be shown again.
        _body->show();
    }
    placeBody();
}

void PageFrame::setTrailing(QWidget* action) {
    QWidget* old = _trailing;
    _trailing = action ? action : new HeaderBackButtonSpacer;
    // The layout hands back the old item, which is ours to free.
    delete _barRow->replaceWidget(old, _trailing);
    // Deleted at once, not deferred as in setBody, so an action must not replace itself from its
    // own click handler.
    delete old;
}

void PageFrame::setPageColor(QColor color) {
    _pageColor = color;
    update();
}

void PageFrame::placeBody() {
    _appBar->setGeometry(0, 0, width(), kAppBarHeight);
    if (!_body) return;
    // At width 800 a limit of 540 leaves 130 on each side; at 400 the body fills the width.
    const int bodyWidth = _bodyMaxWidth > 0 ? std::min(width(), _bodyMaxWidth) : width();
    _body->setGeometry((width() - bodyWidth) / 2, kAppBarHeight, bodyWidth, std::max(0, height() - kAppBarHeight));
}

void PageFrame::resizeEvent(QResizeEvent*) { placeBody(); }

void PageFrame::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), _pageColor); }

}  // namespace tovra
