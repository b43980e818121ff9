#pragma once

#include <QString>

namespace tovra {

// Vector icons that several views draw alike.
namespace AppSvg {
// A 16 by 16 signal-strength icon of four rounded bars; bar i (from 1, left
// to right) is lit when step >= i.
QString signalLoading(int step);
}  // namespace AppSvg

}  // namespace tovra
