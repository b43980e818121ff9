#pragma once

// The states of the screens for the pictures: the real holders driven over
// the stand-in cores, each state shot in turn.

#include <QString>
#include <QWidget>

#include <functional>

namespace tovra {

class Navigator;
class ProviderContainer;

// Connects with the default key over the stand-in cores and shoots the home
// page while connecting and connected and the key cards while connected,
// then disconnects. `shoot` gets a name for each picture.
void shootConnectionStates(Navigator& navigator, ProviderContainer& container,
                           const std::function<void(const QString&)>& shoot);

// Runs the event loop until `done` holds or `limitMs` passes; whether it held.
bool waitUntil(const std::function<bool()>& done, int limitMs);

}  // namespace tovra
