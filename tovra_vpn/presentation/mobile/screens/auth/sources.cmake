# The sign-in screens of the interface target: the chooser, the e-mail and
# code screens, the Telegram screen, and the QR scanner with its camera
# service.
target_sources(tovra_ui PRIVATE
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/auth/auth_form_text.h
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/auth/auth_form_text.cpp
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/auth/auth_header.h
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/auth/auth_header.cpp
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/auth/auth_page.h
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/auth/auth_page.cpp
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/auth/auth_screen.h
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/auth/auth_screen.cpp
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/auth/auth_text_input.h
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/auth/auth_text_input.cpp
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/auth/email_auth_screen.h
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/auth/email_auth_screen.cpp
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/auth/email_code_screen.h
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/auth/email_code_screen.cpp
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/auth/sign_in_token.h
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/auth/sign_in_token.cpp
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/auth/telegram_auth_screen.h
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/auth/telegram_auth_screen.cpp
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/auth/qr_auth_screen.h
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/auth/qr_auth_screen.cpp
  ${TOVRA_UI_ROOT}/presentation/common/platform/camera_scanner.h
  ${TOVRA_UI_ROOT}/presentation/common/platform/scanner_controller.h
  ${TOVRA_UI_ROOT}/presentation/common/platform/scanner_controller.cpp
  ${TOVRA_UI_ROOT}/presentation/common/platform/standin_camera_scanner.h
)
# The scanner reads codes from camera frames.
target_link_libraries(tovra_ui PRIVATE ZXing::ZXing)
