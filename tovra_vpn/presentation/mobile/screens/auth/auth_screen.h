#pragma once

#include "tovra_vpn/presentation/common/frame/screen_context.h"

#include <QWidget>

namespace tovra {

class AuthHeader;
class PixelActionButton;

// "/auth": the four ways to get keys. Each way is pushed over the chooser.
class AuthScreen : public QWidget {
    Q_OBJECT
public:
    explicit AuthScreen(const ScreenContext& context, QWidget* parent = nullptr);

    AuthHeader* header() const { return _header; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    PixelActionButton* _wayButton(const QString& name, const QString& label, const QString& location);

    ScreenContext _context;
    AuthHeader* _header = nullptr;
};

}  // namespace tovra
