#include "support/run_task.h"

#include <QElapsedTimer>

namespace tovra::test {

bool runLoopUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    if (done()) return true;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    // A short poll keeps the loop asleep between events instead of spinning.
    QTimer poll;
    poll.setInterval(1);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() >= limit.count()) loop.quit();
    });
    poll.start();
    loop.exec();
    return done();
}

void runLoopFor(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace tovra::test
