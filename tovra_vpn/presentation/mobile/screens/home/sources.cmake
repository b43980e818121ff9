# The home tab, the server list, and the key refresh, reissue feedback and
# connection error texts they share with the keys screens.
target_sources(tovra_ui PRIVATE
  ${TOVRA_UI_ROOT}/presentation/common/key_refresh.h ${TOVRA_UI_ROOT}/presentation/common/key_refresh.cpp
  ${TOVRA_UI_ROOT}/presentation/common/key_reissue_ui.h ${TOVRA_UI_ROOT}/presentation/common/key_reissue_ui.cpp
  ${TOVRA_UI_ROOT}/presentation/common/vpn_error_ui.h ${TOVRA_UI_ROOT}/presentation/common/vpn_error_ui.cpp
  ${TOVRA_UI_ROOT}/presentation/common/flag_circle.h ${TOVRA_UI_ROOT}/presentation/common/flag_circle.cpp)
target_link_libraries(tovra_ui PUBLIC tovra_view_helpers)
target_sources(tovra_ui PRIVATE
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/home/home_view.h ${TOVRA_UI_ROOT}/presentation/mobile/screens/home/home_view.cpp
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/home/home_controls.h ${TOVRA_UI_ROOT}/presentation/mobile/screens/home/home_controls.cpp
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/home/home_screen.h ${TOVRA_UI_ROOT}/presentation/mobile/screens/home/home_screen.cpp
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/home/mask_dialog_opener.h)
target_sources(tovra_ui PRIVATE
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/locations/locations_screen.h ${TOVRA_UI_ROOT}/presentation/mobile/screens/locations/locations_screen.cpp)
