#pragma once

#include "tovra_vpn/presentation/common/platform/clipboard.h"

namespace tovra {

// The system clipboard through QGuiApplication.
class QtClipboard : public Clipboard {
public:
    QString text() const override;
    void setText(const QString& text) override;
};

}  // namespace tovra
