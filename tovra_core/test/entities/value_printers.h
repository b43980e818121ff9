#pragma once

#include "entities/date_time.h"
#include "entities/vless_static.h"
#include "entities/vpn_key.h"

#include <ostream>

// Readable failure messages for the value types (found by gtest through ADL).
namespace tovra {

inline void PrintTo(const DateTime& v, std::ostream* os) { *os << v.toIso8601(); }
inline void PrintTo(const VlessStatic& v, std::ostream* os) { *os << v.toString(); }
inline void PrintTo(const VpnKey& v, std::ostream* os) { *os << v.toString(); }
template <typename T>
void PrintTo(const SharedOptional<T>& v, std::ostream* os) {
    *os << (v ? v->toString() : "nullopt");
}

}  // namespace tovra
