/*
 * Sends one authorised DELETE to the local control port and waits for the answer within the
 * configured time. The outcome is only logged, so the caller cannot tell success from failure.
 */
#include "tovra_vpn/platform/windows/sing_box_control_api.h"

#include "async/signal_wait.h"
#include "tovra_vpn/core/utils/app_logger.h"
#include "tovra_vpn/platform/windows/vpn_windows_log_tag.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace tovra {

namespace {
}  // namespace

QCoro::Task<void> SingBoxControlApi::deleteConnections(std::optional<int> port, std::string secret) const {
    if (!port) co_return;
    // Copied before the wait, so the code after it does not read the object again.
    const auto timeout = _timeout;
    QNetworkAccessManager network;
    // Keeps the loopback request, and the secret in it, away from an application-wide proxy.
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/connections/").arg(*port)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(secret));
    // The secret never travels to wherever a redirect points.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply* reply = network.deleteResource(request);
    // A reply that has already finished does not emit the signal again, so waiting for it would
    // run to the deadline.
    bool finished = reply->isFinished();
    if (!finished) {
        SignalWait answer;
        answer.on(reply, &QNetworkReply::finished).deadline(timeout);
        finished = co_await answer.ended();
    }
    if (!finished) {
        reply->abort();
        AppLogger::warning("deleteConnections error: timed out after " + std::to_string(timeout.count()) + " ms",
                           kVpnWindowsLogTag);
        co_return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Qt also reports an error for HTTP failures such as 401. Status 0 means no HTTP answer
    // arrived, as with a refused connection, and only then is the error text logged; a 401 is
    // logged by its number below.
    if (reply->error() != QNetworkReply::NoError && status == 0) {
        AppLogger::warning("deleteConnections error: " + outsideText(reply->errorString().toStdString()), kVpnWindowsLogTag);
    } else if (status < 200 || status > 299) {
        AppLogger::warning("deleteConnections error: HTTP status " + std::to_string(status), kVpnWindowsLogTag);
    }
}

}  // namespace tovra
