#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace tovra {

class CameraFeed;
class CameraScanner;

// The codes read in one camera frame, each with its text when it has one.
struct ScanCapture {
    std::vector<std::optional<QString>> texts;
};

// Drives one camera for a scanner view: the latest frame for the preview,
// and every frame read for codes of any format while it runs.
class ScannerController : public QObject {
    Q_OBJECT
public:
    enum class State { stopped, running, failed };

    // A null `cameras` is a platform without a camera.
    explicit ScannerController(CameraScanner* cameras, QObject* parent = nullptr);
    ~ScannerController() override;

    QCoro::Task<void> start();
    QCoro::Task<void> stop();

    State state() const { return _state; }
    const QImage& preview() const { return _preview; }

    // Every code in a picture (ZXing, every format), read by the code reader
    // module beside the program; none when that does not load.
    static ScanCapture decode(const QImage& frame);
    // The same with the code reader module at `modulePath`.
    static ScanCapture decode(const QImage& frame, const QString& modulePath);

signals:
    void stateChanged();
    void previewChanged();
    void detected(const ScanCapture& capture);

private:
    void onFrame(const QImage& frame);
    void setState(State state);

    std::unique_ptr<CameraFeed> _feed;
    State _state = State::stopped;
    QImage _preview;
};

}  // namespace tovra
