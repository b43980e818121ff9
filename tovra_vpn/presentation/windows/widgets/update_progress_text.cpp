/*
 * Turns an updater's percentage into a line of loading text and stacks that line above the
 * matching segment bar. Each change of the received count leads back to one refresh, which reads
 * the percentage afresh and formats it.
 */
#include "tovra_vpn/presentation/windows/widgets/update_progress_text.h"

#include "tovra_vpn/l10n/gen/app_localizations.h"
#include "tovra_vpn/platform/windows/updater/windows_updater.h"
#include "tovra_vpn/presentation/common/styles/app_colors.h"
#include "tovra_vpn/presentation/common/styles/app_fonts.h"
#include "tovra_vpn/presentation/windows/widgets/windows_update_progress_bar.h"

#include <QPalette>
#include <QVBoxLayout>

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
    // The signal reports only later changes, so the first text is set here; without an updater it
    // stays at 0%.
    refresh();
}

QString UpdateProgressText::textFor(int percent) {
    return AppLocalizations::of().loading() + QLatin1Char(' ') + QString::number(percent) + QStringLiteral("%...");
}

// The body is returned without a parent, for the caller to place. Its layout makes it the parent
// of both widgets and of below, when given.
QWidget* UpdateProgressText::withBar(WindowsUpdater* updater, QWidget* below) {
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new UpdateProgressText(updater));
    column->addSpacing(20);
    column->addWidget(new WindowsUpdateProgressBar(updater));
    if (below) {
        column->addSpacing(20);
        column->addWidget(below);
    }
    return body;
}

void UpdateProgressText::refresh() { setText(textFor(_updater ? _updater->percent() : 0)); }

}  // namespace tovra
