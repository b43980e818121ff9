#pragma once

// Only in the build that scripts/run starts: the backend is the stand-in on
// loopback, named by the environment. The client that ships has no such path.

#include "core/utils/app_logger.h"
#include "data/datasources/remote/backend_config.h"

#include <QFile>
#include <QSslCertificate>

#include <cstdio>

namespace tovra {

inline void applyLocalRunSettings() {
    const int port = qEnvironmentVariableIntValue("TOVRA_LOCAL_BACKEND_PORT");
    const QString caPath = qEnvironmentVariable("TOVRA_LOCAL_BACKEND_CA");
    if (port <= 0 || port > 65535 || caPath.isEmpty()) {
        std::fprintf(stderr, "tovra_vpn_local: TOVRA_LOCAL_BACKEND_PORT and TOVRA_LOCAL_BACKEND_CA are not set; "
                             "using the configured backend\n");
        return;
    }
    QFile file(caPath);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "tovra_vpn_local: cannot read %s\n", qPrintable(caPath));
        return;
    }
    BackendConfig config = BackendConfig::fromAppConfig();
    const std::string base = "https://127.0.0.1:" + std::to_string(port) + "/api";
    config.apiDomains = {base + "/"};
    config.adminApiUrl = base;
    config.extraTrustedRoots = QSslCertificate::fromData(file.readAll(), QSsl::Pem);
    BackendConfig::setOverride(config);
}

}  // namespace tovra
