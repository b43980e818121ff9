# The home tab, the server list and the key feedback, driven over the real
# holders with a faked VPN service and scripted key downloads.
set(TOVRA_HOME_TEST_DIR ${TOVRA_UI_ROOT}/test/home)
add_executable(tovra_home_tests
  ${TOVRA_HOME_TEST_DIR}/home_fixture.h ${TOVRA_HOME_TEST_DIR}/home_fixture.cpp
  ${TOVRA_HOME_TEST_DIR}/key_feedback_test.cpp
  ${TOVRA_HOME_TEST_DIR}/home_screen_test.cpp
  ${TOVRA_HOME_TEST_DIR}/locations_test.cpp
  ${TOVRA_HOME_TEST_DIR}/screen_shots_test.cpp
  ${TOVRA_UI_TEST_DIR}/ui_fixture.h ${TOVRA_UI_TEST_DIR}/ui_fixture.cpp
  ${TOVRA_UI_ROOT}/test/backend/standin_process.h ${TOVRA_UI_ROOT}/test/backend/standin_process.cpp
  ${TOVRA_UI_ROOT}/test/backend/backend_test_support.h ${TOVRA_UI_ROOT}/test/backend/backend_test_support.cpp)
target_include_directories(tovra_home_tests PRIVATE ${TOVRA_HOME_TEST_DIR} ${TOVRA_UI_TEST_DIR}
  ${TOVRA_UI_ROOT}/test/connection ${TOVRA_UI_ROOT}/test/backend)
target_compile_definitions(tovra_home_tests PRIVATE TOVRA_BACKEND_STANDIN="$<TARGET_FILE:tovra_backend_standin>")
add_dependencies(tovra_home_tests tovra_backend_standin)
target_link_libraries(tovra_home_tests PRIVATE tovra_ui tovra_assets tovra_test_support Qt6::Test tovra_warnings)
tovra_discover_tests(tovra_home_tests home)
