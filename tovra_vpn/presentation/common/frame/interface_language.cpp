#include "tovra_vpn/presentation/common/frame/interface_language.h"

#include "tovra_vpn/l10n/localization_scope.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

namespace tovra {

AppLanguage interfaceLanguage(std::string_view code) {
    return AppLanguage::fromCode(code).value_or(AppLanguage::en);
}

void applyInterfaceLanguage(LocalizationScope& scope, std::string_view code) {
    const AppLanguage language = interfaceLanguage(code);
    scope.setLocale(AppLocale(QString::fromUtf8(language.code().data(), static_cast<int>(language.code().size()))));
    QApplication::setLayoutDirection(language.textDirection() == TextDirection::rightToLeft ? Qt::RightToLeft
                                                                                     : Qt::LeftToRight);
    // Sent, not posted, so every view shows the new texts before this returns;
    // a view that rebuilds may close another window meanwhile.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets()) windows << window;
    for (const auto& window : windows) {
        if (!window) continue;
        QEvent change(QEvent::LanguageChange);
        QCoreApplication::sendEvent(window, &change);
    }
}

}  // namespace tovra
