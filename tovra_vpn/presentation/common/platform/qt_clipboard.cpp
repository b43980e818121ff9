/*
 * Passes plain text to and from the application's clipboard, so a QGuiApplication must exist
 * first.
 */
#include "tovra_vpn/presentation/common/platform/qt_clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tovra {

QString QtClipboard::text() const { return QGuiApplication::clipboard()->text(); }

void QtClipboard::setText(const QString& text) { QGuiApplication::clipboard()->setText(text); }

}  // namespace tovra
