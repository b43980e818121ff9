/*
 * Turns an updater error into its localized sentence.
 */
#include "tovra_vpn/presentation/windows/updater_error_ui.h"

#include "tovra_vpn/l10n/gen/app_localizations.h"

namespace tovra {

QString updaterErrorText(UpdaterError error, const AppLocalizations& texts) {
    switch (error) {
        case UpdaterError::downloadFailed: return texts.updaterErrorDownloadFailed();
        case UpdaterError::fileNotFound: return texts.updaterErrorFileNotFound();
        case UpdaterError::runFailed: return texts.updaterErrorRunFailed();
    }
    // Reached only by a value outside the cases; leaving out a default lets compilers warn about
    // an unhandled enumerator.
    return texts.updaterErrorDownloadFailed();
}

}  // namespace tovra
