#include "presentation/windows/widgets/update_progress_text.h"

#include "l10n/gen/app_localizations.h"
#include "platform/windows/updater/windows_updater.h"
#include "presentation/common/styles/app_colors.h"
#include "presentation/common/styles/app_fonts.h"

#include <QPalette>

namespace tovra {

UpdateProgressText::UpdateProgressText(WindowsUpdater* updater, QWidget* parent)
    : QLabel(parent), _updater(updater) {
    setFont(AppFonts::font(AppFonts::tovra, 16));
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, AppColors::color(AppColors::inkDark));
    setPalette(palette);
    setAlignment(Qt::AlignCenter);
    setWordWrap(true);
    if (updater) connect(updater, &WindowsUpdater::receivedChanged, this, &UpdateProgressText::refresh);
    refresh();
}

QString UpdateProgressText::textFor(int percent) {
    return AppLocalizations::of().loading() + QLatin1Char(' ') + QString::number(percent) + QStringLiteral("%...");
}

void UpdateProgressText::refresh() { setText(textFor(_updater ? _updater->percent() : 0)); }

}  // namespace tovra
