#pragma once

namespace tovra::KitResources {
// Registers the bundled fonts and pictures with Qt's resource system; cheap
// after the first call.
void ensure();
}  // namespace tovra::KitResources
