#pragma once

#include "tovra_vpn/data/datasources/local/store_open_error.h"

namespace tovra {

// The store's file exists but cannot be read at the moment (permissions, a
// short lock by another program). Its content is unknown, so it must be
// left alone and tried again later.
class StoreReadError : public StoreOpenError {
public:
    using StoreOpenError::StoreOpenError;
};

}  // namespace tovra
