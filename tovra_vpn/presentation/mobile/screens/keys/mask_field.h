#pragma once

#include "tovra_vpn/presentation/mobile/widgets/tap_area.h"

#include <QString>

#include <functional>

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

}  // namespace tovra
