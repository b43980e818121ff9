#pragma once

namespace tovra {

// Starts every thread of Qt's global thread pool now and keeps them for the
// process's life. A thread is otherwise started by whoever hands the pool
// work while all its threads are busy: the loop, at start-up, while the
// other threads fault in megabytes of a large store, and then the loop
// waits with them for the process's memory map, for more than a frame.
// Returns once they all run.
void startPoolThreads();

}  // namespace tovra
