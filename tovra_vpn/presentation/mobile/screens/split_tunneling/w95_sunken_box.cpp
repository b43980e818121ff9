/*
 * Frames one optional child, taking the layout margins from the same `PixelFrame::checkBox()` that
 * `paintEvent` draws, so the child begins where the painted edges end.
 */
#include "tovra_vpn/presentation/mobile/screens/split_tunneling/w95_sunken_box.h"

#include "tovra_vpn/presentation/common/styles/pixel_frame.h"

#include <QPainter>
#include <QVBoxLayout>

namespace tovra {

W95SunkenBox::W95SunkenBox(QWidget* child, QWidget* parent) : QWidget(parent), _child(child) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(PixelFrame::checkBox().edges());
    layout->setSpacing(0);
    if (child) layout->addWidget(child);
}

void W95SunkenBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintPixelFrame(painter, rect(), PixelFrame::checkBox());
}

}  // namespace tovra
