#include "tovra_vpn/presentation/common/platform/scanner_controller.h"

#include "tovra_vpn/presentation/common/platform/camera_scanner.h"

#include <QPointer>

// Results as UTF-8 text.
#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

namespace tovra {

namespace {

class FailingFeed : public CameraFeed {
public:
    QCoro::Task<bool> start() override { co_return false; }
    QCoro::Task<void> stop() override { co_return; }
};

}  // namespace

std::unique_ptr<CameraFeed> UnavailableCameraScanner::openBackCamera() { return std::make_unique<FailingFeed>(); }

ScannerController::ScannerController(CameraScanner* cameras, QObject* parent)
    : QObject(parent), _feed(cameras ? cameras->openBackCamera() : nullptr) {
    if (!_feed) _feed = std::make_unique<FailingFeed>();
    connect(_feed.get(), &CameraFeed::frameArrived, this, &ScannerController::onFrame);
}

ScannerController::~ScannerController() = default;

QCoro::Task<void> ScannerController::start() {
    if (_state == State::running) co_return;
    QPointer<ScannerController> self(this);
    const bool started = co_await _feed->start();
    if (!self) co_return;
    setState(started ? State::running : State::failed);
}

QCoro::Task<void> ScannerController::stop() {
    if (_state != State::running) co_return;
    // Stopped at once: frames that arrive while the camera winds down are
    // no longer read.
    setState(State::stopped);
    co_await _feed->stop();
}

void ScannerController::setState(State state) {
    if (_state == state) return;
    _state = state;
    emit stateChanged();
}

void ScannerController::onFrame(const QImage& frame) {
    if (_state != State::running || frame.isNull()) return;
    _preview = frame;
    emit previewChanged();
    ScanCapture capture = decode(frame);
    if (!capture.texts.empty()) emit detected(capture);
}

ScanCapture ScannerController::decode(const QImage& frame) {
    ScanCapture capture;
    if (frame.isNull()) return capture;
    const QImage grey = frame.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                                static_cast<int>(grey.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::Any);
    for (const ZXing::Result& result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid()) continue;
        const std::string text = result.text();
        capture.texts.push_back(text.empty() ? std::nullopt
                                             : std::optional<QString>(QString::fromStdString(text)));
    }
    return capture;
}

}  // namespace tovra
