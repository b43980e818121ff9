/*
 * Lays out a sign-in page as one column, the header at index 0 and a scroll area that takes the
 * remaining height, over a background painted in the page colour.
 */
#include "tovra_vpn/presentation/mobile/screens/auth/auth_page.h"

#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/mobile/screens/auth/auth_header.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tovra {

AuthPage::AuthPage(QRgb pageColor, QWidget* parent) : QWidget(parent), _pageColor(pageColor), _column(new QVBoxLayout(this)) {
    _column->setContentsMargins(0, 0, 0, 0);
    _column->setSpacing(0);
}

void AuthPage::setHeader(AuthHeader* header) {
    _header = header;
    // Index 0 puts the header on top even when the form was added first.
    _column->insertWidget(0, header);
}

void AuthPage::setForm(QWidget* form, int above, int below) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName("body");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(16, 16, 16, 16);
    // The two stretches share the free height: with the defaults 2 and 1, 90 spare pixels put 60
    // over the form and 30 under it. This needs the resizable content set above, which grows to
    // the viewport.
    rows->addStretch(above);
    auto* centred = new QHBoxLayout;
    form->setMaximumWidth(kFormMaxWidth);
    centred->addWidget(form);
    rows->addLayout(centred);
    rows->addStretch(below);
    scroll->setWidget(content);
    // setWidget() turns the content's background on; the page colour shows
    // through.
    content->setAutoFillBackground(false);
    _column->addWidget(scroll, 1);
}

void AuthPage::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), AppColors::color(_pageColor)); }

}  // namespace tovra
