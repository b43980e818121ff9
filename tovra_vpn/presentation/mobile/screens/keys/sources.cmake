# The keys screens: the key list, adding and editing a key, receiving a key
# by QR code.
target_sources(tovra_ui PRIVATE
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/keys/add_key_screen.h ${TOVRA_UI_ROOT}/presentation/mobile/screens/keys/add_key_screen.cpp
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/keys/key_add_checks.h ${TOVRA_UI_ROOT}/presentation/mobile/screens/keys/key_add_checks.cpp
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/keys/key_add_qr_screen.h ${TOVRA_UI_ROOT}/presentation/mobile/screens/keys/key_add_qr_screen.cpp
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/keys/keys_screen.h ${TOVRA_UI_ROOT}/presentation/mobile/screens/keys/keys_screen.cpp
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/keys/qr_code_view.h ${TOVRA_UI_ROOT}/presentation/mobile/screens/keys/qr_code_view.cpp)
target_link_libraries(tovra_ui PRIVATE PkgConfig::QRCODEGEN)
