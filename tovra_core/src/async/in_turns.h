#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace tovra {

// Runs `steps` in order, one per turn of the loop, each behind what the
// loop already had waiting: work that would hold the loop for several frames
// at once holds it for one step at a time. The steps left are dropped once
// `context` is gone. Steps must not throw.
inline void runInTurns(QObject* context, std::vector<std::function<void()>> steps) {
    struct Run {
        QPointer<QObject> context;
        std::vector<std::function<void()>> steps;
        std::size_t next = 0;
        static void queue(const std::shared_ptr<Run>& run) {
            if (!run->context || run->next == run->steps.size()) return;
            QMetaObject::invokeMethod(
                run->context.data(),
                [run] {
                    run->steps[run->next++]();
                    queue(run);
                },
                Qt::QueuedConnection);
        }
    };
    auto run = std::make_shared<Run>();
    run->context = context;
    run->steps = std::move(steps);
    Run::queue(run);
}

}  // namespace tovra
