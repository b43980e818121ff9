#include "connection/http_connectivity_probe.h"

#include "async/signal_wait.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>

namespace tovra {

QCoro::Task<bool> httpConnectivityProbe(std::string url, std::chrono::milliseconds deadline) {
    // Deleted later, never inside one of its replies' signals.
    auto* manager = new QNetworkAccessManager();
    // A direct request: the answer must tell whether this machine gets through.
    manager->setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(QUrl(QString::fromStdString(url)));
    request.setTransferTimeout(int(std::min<std::chrono::milliseconds>(deadline, std::chrono::seconds(5)).count()));

    QNetworkReply* reply = manager->get(request);
    // The body is not needed: drop it as it comes, so a large one is never held.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply] { reply->skip(reply->bytesAvailable()); });
    bool timedOut = false;
    if (!reply->isFinished()) {
        // A peer that sends headers and then stalls must not hold the probe.
        SignalWait answer;
        answer.on(reply, &QNetworkReply::finished).deadline(deadline);
        timedOut = !co_await answer.ended();
        if (timedOut) reply->abort();
    }

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool alive = !timedOut && reply->error() == QNetworkReply::NoError && status == 204;
    // Dropping the manager closes its connections; the reply goes with it.
    manager->deleteLater();
    co_return alive;
}

}  // namespace tovra
