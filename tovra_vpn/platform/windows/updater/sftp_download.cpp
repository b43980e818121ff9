/*
 * Runs a blocking transfer on a worker thread and reports to the owner's thread through queued
 * calls. The worker loads the module's entry point, passes it the request, the shared cancel state
 * and two callbacks, and posts the result last.
 */
#include "tovra_vpn/platform/windows/updater/sftp_download.h"

#include "platform/program_module.h"

#include <QMetaObject>

#include <utility>

namespace tovra {

SftpDownload::SftpDownload(QObject* parent, QString modulePath)
    : QObject(parent),
      _modulePath(modulePath.isEmpty() ? programModulePath(QStringLiteral("tovra_sftp_module")) : std::move(modulePath)),
      _cancel(std::make_shared<SftpCancel>()) {}

SftpDownload::~SftpDownload() {
    // Cancelled before the join, which could otherwise last as long as the download.
    cancel();
    if (_worker.joinable()) _worker.join();
}

void SftpDownload::start(Request request) {
    // Runs on the owner's thread, as the signal is emitted from a queued call. The worker has then
    // posted its last call, so the join is short.
    connect(this, &SftpDownload::finished, this, [this] {
        if (_worker.joinable()) _worker.join();
    });
    _worker = std::thread([this, request = std::move(request)]() mutable { run(std::move(request)); });
}

void SftpDownload::cancel() { _cancel->cancel(); }

void SftpDownload::run(Request request) {
    const auto post = [this](auto call) { QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection); };
    std::string error;
    const ModuleEntry module = loadModuleEntry(_modulePath, kRunSftpTransferSymbol, "the SFTP module");
    if (!module.entry) {
        error = module.failure;
    } else {
        // Refers to the local request and to _cancel, which is fine because the entry point
        // returns only when the transfer is over.
        SftpTransfer transfer{request, *_cancel,
                              [&post, this](qint64 total) { post([this, total] { emit sizeKnown(total); }); },
                              [&post, this](qint64 received) { post([this, received] { emit progress(received); }); }};
        reinterpret_cast<RunSftpTransfer>(module.entry)(transfer, error);
    }
    // Covers a cancel that came too late for the module to notice, such as one after the last
    // chunk.
    if (error.empty() && _cancel->cancelled()) error = "cancelled";
    post([this, error = QString::fromStdString(error)] { emit finished(error); });
}

}  // namespace tovra
