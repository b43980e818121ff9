/*
 * Keeps the process-wide release hook in an atomic, so setting and reading it never race.
 */
#include "entities/shared_list.h"

#include <atomic>

namespace tovra::shared_lists {

namespace {
std::atomic<Release> g_release{nullptr};
}  // namespace

void setLongListRelease(Release release) { g_release.store(release); }

Release longListRelease() { return g_release.load(); }

}  // namespace tovra::shared_lists
