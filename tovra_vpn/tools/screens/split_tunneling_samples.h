#pragma once

// Sample split-tunnelling choices and running programs for the screenshots.

#include "tovra_vpn/presentation/providers/framework/provider_override.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace tovra {

class Navigator;
class ProviderContainer;

// The running programs of the pictures: a table in place of the system.
std::vector<ProviderOverride> splitTunnelingSampleOverrides();
// Stores a few applications (one routed, with icons and without) and sites.
void storeSplitTunnelingSamples(ProviderContainer& container);
// Opens each split-tunnelling picker and dialog in turn over `navigator`,
// calling `shoot` with a name for each.
void shootSplitTunnelingExtras(Navigator& navigator, QWidget& window, const std::function<void(const QString&)>& shoot);
// The states of the lists and the picker: a selected row of each list, the
// add-site window with an address, the picker loading, with no program and
// with a search that finds none, and both lists empty (the samples are
// stored again after).
void shootSplitTunnelingStates(Navigator& navigator, ProviderContainer& container, QWidget& window,
                               const std::function<void(const QString&)>& shoot);

}  // namespace tovra
