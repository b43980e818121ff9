/*
 * Passes camera frames through a code reader loaded at run time and reports the texts found. A
 * frame arrives by the feed's signal, is let through onFrame() only in the running state, becomes
 * the preview, and is then read by decode() before the slot returns. start() and stop() wrap the
 * feed's own coroutines, and state changes go through setState(). Without a camera a FailingFeed
 * takes its place, so start() ends in the failed state and the feed needs no null checks.
 */
#include "tovra_vpn/presentation/common/platform/scanner_controller.h"

#include "tovra_vpn/presentation/common/platform/camera_scanner.h"
#include "tovra_vpn/presentation/common/platform/code_reader.h"

#include "platform/program_module.h"
#include "tovra_vpn/core/utils/app_logger.h"

#include <QPointer>

namespace tovra {

namespace {

constexpr const char* kTag = "Scanner";

// The code reader's entry, or null (logged) when its module does not load.
ReadCodes loadReader(const QString& modulePath) {
    const ModuleEntry module = loadModuleEntry(modulePath, kReadCodesSymbol, "the code reader module");
    if (!module.entry) AppLogger::error("Codes cannot be read: " + outsideText(module.failure), kTag);
    return reinterpret_cast<ReadCodes>(module.entry);
}

ScanCapture readWith(ReadCodes reader, const QImage& frame) {
    ScanCapture capture;
    if (!reader || frame.isNull()) return capture;
    const QImage grey = frame.convertToFormat(QImage::Format_Grayscale8);
    std::vector<std::optional<std::string>> texts;
    // QImage usually pads rows to four bytes, so a grey frame 101 pixels wide has 104 bytes per
    // line; the stride is therefore passed beside the width. The pointer leads into `grey`, which
    // has to outlive the call.
    reader({grey.constBits(), grey.width(), grey.height(), static_cast<int>(grey.bytesPerLine())}, texts);
    // A code without text keeps its place as nullopt, so a frame holding just that code still
    // counts as a detection.
    for (const std::optional<std::string>& text : texts)
        capture.texts.push_back(text ? std::optional<QString>(QString::fromStdString(*text)) : std::nullopt);
    return capture;
}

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
    // The controller can be destroyed while the feed is starting; after the wait no member may be
    // touched until this guard is tested.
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
    // The state turns to running only once the feed's start has been awaited, so frames sent
    // before that are dropped too.
    if (_state != State::running || frame.isNull()) return;
    _preview = frame;
    emit previewChanged();
    ScanCapture capture = decode(frame);
    if (!capture.texts.empty()) emit detected(capture);
}

// The first load's result is kept for the life of the program, a failure included: later frames
// then give empty captures without another attempt.
ScanCapture ScannerController::decode(const QImage& frame) {
    // Loaded at the first frame and kept: ZXing stays out of the start.
    static const ReadCodes reader = loadReader(programModulePath(QStringLiteral("tovra_code_reader_module")));
    return readWith(reader, frame);
}

ScanCapture ScannerController::decode(const QImage& frame, const QString& modulePath) {
    return readWith(loadReader(modulePath), frame);
}

}  // namespace tovra
