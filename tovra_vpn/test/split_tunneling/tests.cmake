# The split-tunnelling screens and pickers over the real holder and store,
# and the reconnect they cause through the stand-in tunnel programs.
set(TOVRA_SPLIT_TEST_DIR ${TOVRA_UI_ROOT}/test/split_tunneling)
add_executable(tovra_split_ui_tests
  ${TOVRA_UI_TEST_DIR}/ui_fixture.h ${TOVRA_UI_TEST_DIR}/ui_fixture.cpp
  ${TOVRA_UI_TEST_DIR}/screens_fixture.h ${TOVRA_UI_TEST_DIR}/screens_fixture.cpp
  ${TOVRA_UI_ROOT}/test/backend/standin_process.h ${TOVRA_UI_ROOT}/test/backend/standin_process.cpp
  ${TOVRA_UI_ROOT}/test/backend/backend_test_support.h ${TOVRA_UI_ROOT}/test/backend/backend_test_support.cpp
  ${TOVRA_SPLIT_TEST_DIR}/split_ui_fixture.h ${TOVRA_SPLIT_TEST_DIR}/split_ui_fixture.cpp
  ${TOVRA_SPLIT_TEST_DIR}/site_domain_test.cpp
  ${TOVRA_SPLIT_TEST_DIR}/split_screens_test.cpp
  ${TOVRA_SPLIT_TEST_DIR}/split_pickers_test.cpp)
target_link_libraries(tovra_split_ui_tests PRIVATE tovra_ui tovra_assets tovra_test_support Qt6::Test tovra_warnings)
target_include_directories(tovra_split_ui_tests PRIVATE ${TOVRA_UI_TEST_DIR} ${TOVRA_UI_ROOT}/test/backend)
target_compile_definitions(tovra_split_ui_tests PRIVATE TOVRA_BACKEND_STANDIN="$<TARGET_FILE:tovra_backend_standin>")
add_dependencies(tovra_split_ui_tests tovra_backend_standin)
tovra_discover_tests(tovra_split_ui_tests split_ui)

set(TOVRA_PLATFORM_WINDOWS_TEST_DIR ${TOVRA_UI_ROOT}/test/platform_windows)
add_executable(tovra_split_road_tests ${TOVRA_SPLIT_TEST_DIR}/split_reconnect_test.cpp)
target_include_directories(tovra_split_road_tests PRIVATE
  ${TOVRA_UI_ROOT}/test/connection ${TOVRA_UI_ROOT}/test/backend ${TOVRA_PLATFORM_WINDOWS_TEST_DIR})
target_link_libraries(tovra_split_road_tests PRIVATE tovra_ui tovra_assets tovra_test_support Qt6::Test tovra_warnings)
# Beside lib_win, where the Windows service finds the stand-ins of its programs.
set_target_properties(tovra_split_road_tests PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tovra_vpn/platform/windows)
add_dependencies(tovra_split_road_tests ${TOVRA_STANDIN_TARGETS})
if(TARGET tovra_native_standin)
  add_dependencies(tovra_split_road_tests tovra_native_standin)
endif()
tovra_discover_tests(tovra_split_road_tests split_ui TIMEOUT 600)
