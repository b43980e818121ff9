/*
 * Binds the provider to its concrete store here, so users of the header see only the
 * StorageDataSource interface.
 */
#include "tovra_vpn/presentation/providers/storage_provider.h"

#include "tovra_vpn/data/datasources/local/storage_data_source_impl.h"

namespace tovra {

const Provider<std::shared_ptr<StorageDataSource>> storageProvider(
    "storageProvider", [](Ref&) -> std::shared_ptr<StorageDataSource> { return std::make_shared<StorageDataSourceImpl>(); });

}  // namespace tovra
