# Sources of the keys target (tovra_keys): the keys repository and holder,
# the reissue resolver, the shared sign-in step and the link sign-in holder.
target_sources(tovra_keys PRIVATE
  ${TOVRA_VPN_SOURCE_DIR}/core/utils/off_loop.h
  ${TOVRA_VPN_SOURCE_DIR}/data/repositories/subscription_urls.cpp
  ${TOVRA_VPN_SOURCE_DIR}/data/repositories/subscription_urls.h
  ${TOVRA_VPN_SOURCE_DIR}/data/repositories/vpn_keys_repository_impl.cpp
  ${TOVRA_VPN_SOURCE_DIR}/data/repositories/vpn_keys_repository_impl.h
  ${TOVRA_VPN_SOURCE_DIR}/domain/entities/account_keys_replacement.h
  ${TOVRA_VPN_SOURCE_DIR}/domain/repositories/vpn_keys_repository.h
  ${TOVRA_VPN_SOURCE_DIR}/domain/entities/key_reissue_alert.h
  ${TOVRA_VPN_SOURCE_DIR}/domain/entities/vpn_keys_state.h
  ${TOVRA_VPN_SOURCE_DIR}/presentation/providers/key_reissue_provider.h
  ${TOVRA_VPN_SOURCE_DIR}/presentation/providers/key_reissue_resolver.cpp
  ${TOVRA_VPN_SOURCE_DIR}/presentation/providers/key_reissue_resolver.h
  ${TOVRA_VPN_SOURCE_DIR}/presentation/providers/vpn_keys_notifier.cpp
  ${TOVRA_VPN_SOURCE_DIR}/presentation/providers/vpn_keys_notifier.h
  ${TOVRA_VPN_SOURCE_DIR}/presentation/providers/vpn_keys_provider.cpp
  ${TOVRA_VPN_SOURCE_DIR}/presentation/providers/vpn_keys_provider.h
  ${TOVRA_VPN_SOURCE_DIR}/presentation/providers/vpn_service_provider.h
  ${TOVRA_VPN_SOURCE_DIR}/presentation/providers/traffic_mask_providers.cpp
  ${TOVRA_VPN_SOURCE_DIR}/presentation/providers/traffic_mask_providers.h
  ${TOVRA_VPN_SOURCE_DIR}/presentation/providers/user_traffic_mask_notifier.cpp
  ${TOVRA_VPN_SOURCE_DIR}/presentation/providers/user_traffic_mask_notifier.h
  ${TOVRA_VPN_SOURCE_DIR}/presentation/providers/vpn_capabilities_provider.h
  ${TOVRA_VPN_SOURCE_DIR}/presentation/providers/split_tunneling_available_provider.h
  ${TOVRA_VPN_SOURCE_DIR}/presentation/providers/connection_notifier.cpp
  ${TOVRA_VPN_SOURCE_DIR}/presentation/providers/connection_notifier.h
  ${TOVRA_VPN_SOURCE_DIR}/presentation/providers/connection_provider.h
  ${TOVRA_VPN_SOURCE_DIR}/domain/entities/deeplink_auth_state.h
  ${TOVRA_VPN_SOURCE_DIR}/domain/entities/fetch_tv_keys_result.h
  ${TOVRA_VPN_SOURCE_DIR}/domain/entities/tv_key_entry.h
  ${TOVRA_VPN_SOURCE_DIR}/presentation/mobile/screens/auth/tv_token_apply.cpp
  ${TOVRA_VPN_SOURCE_DIR}/presentation/mobile/screens/auth/tv_token_apply.h
  ${TOVRA_VPN_SOURCE_DIR}/presentation/providers/deeplink_auth_notifier.cpp
  ${TOVRA_VPN_SOURCE_DIR}/presentation/providers/deeplink_auth_notifier.h
  ${TOVRA_VPN_SOURCE_DIR}/presentation/providers/deeplink_auth_provider.h
)
