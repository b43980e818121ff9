#pragma once

#include "tovra_vpn/data/datasources/local/storage_data_source.h"
#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"
#include "tovra_vpn/presentation/providers/framework/provider.h"

#include <memory>

namespace tovra {

// The one key-value store of the process.
inline const Provider<std::shared_ptr<StorageDataSource>> storageProvider(
    "storageProvider", [](Ref&) -> std::shared_ptr<StorageDataSource> { return std::make_shared<StorageDataSourceImpl>(); });

}  // namespace tovra
