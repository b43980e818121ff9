#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>

#include <memory>

namespace tovra {

// One camera as the scanner sees it: frames while it runs.
class CameraFeed : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // False when the camera cannot start (none, refused, busy).
    virtual QCoro::Task<bool> start() = 0;
    virtual QCoro::Task<void> stop() = 0;

signals:
    void frameArrived(const QImage& frame);
};

// The platform's cameras for the QR scanner.
class CameraScanner {
public:
    virtual ~CameraScanner() = default;

    // The back-facing camera, or the only one there is.
    virtual std::unique_ptr<CameraFeed> openBackCamera() = 0;
};

// A platform without a camera the client can read: every feed fails to
// start, so the scanner shows its error view and never reports a code.
class UnavailableCameraScanner : public CameraScanner {
public:
    std::unique_ptr<CameraFeed> openBackCamera() override;
};

}  // namespace tovra
