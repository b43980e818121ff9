#pragma once

#include "tovra_vpn/data/datasources/local/storage_data_source.h"
#include "tovra_vpn/presentation/providers/framework/provider.h"

#include <memory>

namespace tovra {

// The one key-value store of the process.
extern const Provider<std::shared_ptr<StorageDataSource>> storageProvider;

}  // namespace tovra
