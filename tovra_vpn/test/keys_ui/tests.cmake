# Tests of the keys screens, the QR transfer and the mask selection
# (ctest -L keysui); included by the app's build where tovra_ui is defined.
set(TOVRA_KEYS_UI_TEST_DIR ${TOVRA_UI_ROOT}/test/keys_ui)
add_executable(tovra_keys_ui_tests
  ${TOVRA_UI_TEST_DIR}/ui_fixture.h ${TOVRA_UI_TEST_DIR}/ui_fixture.cpp
  ${TOVRA_UI_TEST_DIR}/screens_fixture.h ${TOVRA_UI_TEST_DIR}/screens_fixture.cpp
  ${TOVRA_UI_ROOT}/test/backend/standin_process.h ${TOVRA_UI_ROOT}/test/backend/standin_process.cpp
  ${TOVRA_UI_ROOT}/test/backend/backend_test_support.h ${TOVRA_UI_ROOT}/test/backend/backend_test_support.cpp
  ${TOVRA_KEYS_UI_TEST_DIR}/keys_ui_fixture.h ${TOVRA_KEYS_UI_TEST_DIR}/keys_ui_fixture.cpp
  ${TOVRA_KEYS_UI_TEST_DIR}/add_key_screen_test.cpp
  ${TOVRA_KEYS_UI_TEST_DIR}/key_add_qr_test.cpp
  ${TOVRA_KEYS_UI_TEST_DIR}/mask_select_test.cpp
  ${TOVRA_KEYS_UI_TEST_DIR}/keys_screen_test.cpp)
target_link_libraries(tovra_keys_ui_tests PRIVATE tovra_ui tovra_assets tovra_test_support ZXing::ZXing Qt6::Test
  tovra_warnings)
target_include_directories(tovra_keys_ui_tests PRIVATE ${TOVRA_UI_ROOT}/test/backend ${TOVRA_UI_TEST_DIR})
target_compile_definitions(tovra_keys_ui_tests PRIVATE TOVRA_BACKEND_STANDIN="$<TARGET_FILE:tovra_backend_standin>")
add_dependencies(tovra_keys_ui_tests tovra_backend_standin)
tovra_discover_tests(tovra_keys_ui_tests keysui)
