#pragma once

class QThreadPool;

namespace tovra {

// Starts every thread of Qt's global thread pool now, at most kPoolThreads,
// and keeps them for the process's life. A thread is otherwise started by
// whoever hands the pool work while all its threads are busy: the loop, at
// start-up, while the other threads fault in megabytes of a large store, and
// then the loop waits with them for the process's memory map, for more than
// a frame. Returns once they all run.
void startPoolThreads();
// The same for `pool`.
void startPoolThreads(QThreadPool& pool);

// The most threads a started pool keeps. Its work is the parses, merges and
// decodes the loop hands off, never split over cores; each further thread
// costs its stack and its own heap arena for the process's life. Four made
// back-to-back refreshes of a large key queue behind each other.
inline constexpr int kPoolThreads = 8;

// From now on the last copy of a long list let go on the loop's thread is
// freed on the pool instead (see shared_lists::setLongListRelease); on any
// other thread, and once the application is gone, at once.
void freeLongListsOnThePool();

}  // namespace tovra
