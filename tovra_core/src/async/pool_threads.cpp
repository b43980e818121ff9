#include "async/pool_threads.h"

#include "entities/shared_list.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <functional>
#include <latch>
#include <memory>

namespace tovra {

void startPoolThreads() { startPoolThreads(*QThreadPool::globalInstance()); }

void startPoolThreads(QThreadPool& pool) {
    pool.setExpiryTimeout(-1);
    pool.setMaxThreadCount(std::min(pool.maxThreadCount(), kPoolThreads));
    const int count = pool.maxThreadCount();
    // Each task waits for all the others, so no thread takes two of them.
    // Shared: a task may still be leaving its wait when this returns.
    const auto allRunning = std::make_shared<std::latch>(count);
    for (int n = 0; n < count; ++n) pool.start([allRunning] { allRunning->arrive_and_wait(); });
    allRunning->wait();
}

void freeLongListsOnThePool() {
    shared_lists::setLongListRelease([](std::function<void()> free) {
        const QCoreApplication* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() != app->thread()) {
            free();
            return;
        }
        QThreadPool::globalInstance()->start(std::move(free));
    });
}

}  // namespace tovra
