# Sources of the keys target (tovra_keys): the keys repository and holder,
# the reissue resolver, the shared sign-in step and the link sign-in holder.
# Listed by hand so that the application base's folder globs leave them out.
set(TOVRA_KEYS_SOURCES
  ${CMAKE_SOURCE_DIR}/tovra_vpn/data/repositories/subscription_urls.cpp
  ${CMAKE_SOURCE_DIR}/tovra_vpn/data/repositories/subscription_urls.h
  ${CMAKE_SOURCE_DIR}/tovra_vpn/data/repositories/vpn_keys_repository_impl.cpp
  ${CMAKE_SOURCE_DIR}/tovra_vpn/data/repositories/vpn_keys_repository_impl.h
  ${CMAKE_SOURCE_DIR}/tovra_vpn/domain/entities/account_keys_replacement.h
  ${CMAKE_SOURCE_DIR}/tovra_vpn/domain/repositories/vpn_keys_repository.h
  ${CMAKE_SOURCE_DIR}/tovra_vpn/domain/entities/key_reissue_alert.h
  ${CMAKE_SOURCE_DIR}/tovra_vpn/domain/entities/vpn_keys_state.h
  ${CMAKE_SOURCE_DIR}/tovra_vpn/presentation/providers/key_reissue_provider.h
  ${CMAKE_SOURCE_DIR}/tovra_vpn/presentation/providers/key_reissue_resolver.cpp
  ${CMAKE_SOURCE_DIR}/tovra_vpn/presentation/providers/key_reissue_resolver.h
  ${CMAKE_SOURCE_DIR}/tovra_vpn/presentation/providers/vpn_keys_notifier.cpp
  ${CMAKE_SOURCE_DIR}/tovra_vpn/presentation/providers/vpn_keys_notifier.h
  ${CMAKE_SOURCE_DIR}/tovra_vpn/presentation/providers/vpn_keys_provider.cpp
  ${CMAKE_SOURCE_DIR}/tovra_vpn/presentation/providers/vpn_keys_provider.h
  ${CMAKE_SOURCE_DIR}/tovra_vpn/presentation/providers/vpn_service_provider.h
)
