#pragma once

#include "backend_test_support.h"
#include "standin_process.h"
#include "ui_fixture.h"

#include "tovra_vpn/presentation/common/url_launcher.h"
#include "tovra_vpn/presentation/providers/framework/provider_subscription.h"

#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class QAbstractButton;

namespace tovra::test {

// Records the links that pass the launcher's check instead of opening them.
class RecordingLauncher : public UrlLauncher {
public:
    QStringList opened;

protected:
    void open(const QUrl& url) override { opened << url.toString(); }
};

// A screen test over real parts: the store in a file of a fresh folder, the
// stand-in backend for every request, and the interface language following
// the saved setting as the root view makes it.
class ScreensTest : public UiTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A new container over the same store folder, as after a restart; it
    // returns once the settings are loaded.
    void restart(std::vector<ProviderOverride> overrides = {});
    // Waits until the settings are read from the store.
    bool waitForSettings();
    // The page on top of the navigator, as type T.
    template <typename T>
    T* top() const {
        return navigator ? qobject_cast<T*>(navigator->currentPage()) : nullptr;
    }
    // Clicks the middle of a widget.
    static void tap(QWidget* widget);

    std::unique_ptr<StandinProcess> server;
    std::unique_ptr<BackendConfigScope> backend;
    QTemporaryDir storeDir;
    RecordingLauncher launcher;
    ProviderSubscription languageFollower;
    std::vector<ProviderOverride> extraOverrides;
};

}  // namespace tovra::test
