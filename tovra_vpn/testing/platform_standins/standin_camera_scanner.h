#pragma once

#include "tovra_vpn/presentation/common/platform/camera_scanner.h"

#include <QPointer>
#include <QStringList>

namespace tovra {

// A camera whose frames come from the caller: tests and screenshots hand
// it pictures (of QR codes, say) with show().
class StandinCameraFeed : public CameraFeed {
public:
    QStringList& calls;
    bool failStart;

    StandinCameraFeed(QStringList& calls, bool failStart) : calls(calls), failStart(failStart) {}

    QCoro::Task<bool> start() override {
        calls << "start";
        co_return !failStart;
    }
    QCoro::Task<void> stop() override {
        calls << "stop";
        co_return;
    }
    void show(const QImage& frame) { emit frameArrived(frame); }
};

// Hands out stand-in feeds and keeps the latest one for the caller.
class StandinCameraScanner : public CameraScanner {
public:
    QStringList calls;
    // The next feed cannot start.
    bool failStart = false;
    QPointer<CameraFeed> latest;

    std::unique_ptr<CameraFeed> openBackCamera() override {
        auto feed = std::make_unique<StandinCameraFeed>(calls, failStart);
        latest = feed.get();
        return feed;
    }
    // Shows a frame on the latest feed, if it is still open.
    void show(const QImage& frame) {
        if (auto* feed = static_cast<StandinCameraFeed*>(latest.data())) feed->show(frame);
    }
};

}  // namespace tovra
