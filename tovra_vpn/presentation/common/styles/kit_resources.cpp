#include "tovra_vpn/presentation/common/styles/kit_resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initTovraAssets() { Q_INIT_RESOURCE(tovra_assets); }

namespace tovra::KitResources {

void ensure() {
    static const bool done = [] {
        initTovraAssets();
        return true;
    }();
    (void)done;
}

}  // namespace tovra::KitResources
