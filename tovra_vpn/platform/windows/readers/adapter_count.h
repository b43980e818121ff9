#pragma once

#include <QByteArray>

namespace tovra {

// The stale-adapter count that the PowerShell script printed: its trimmed
// standard output as a decimal integer, 0 when that does not parse or is
// negative.
int adapterCountFromOutput(const QByteArray& output);

}  // namespace tovra
