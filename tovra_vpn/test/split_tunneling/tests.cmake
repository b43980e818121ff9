# The split-tunnelling screens and pickers over the real holder and store,
# and the reconnect they cause through the stand-in tunnel programs.
set(TOVRA_SPLIT_TEST_DIR ${TOVRA_UI_ROOT}/test/split_tunneling)
add_executable(tovra_split_ui_tests
  ${TOVRA_UI_TEST_DIR}/ui_fixture.h ${TOVRA_UI_TEST_DIR}/ui_fixture.cpp
  ${TOVRA_UI_TEST_DIR}/screens_fixture.h ${TOVRA_UI_TEST_DIR}/screens_fixture.cpp
  ${TOVRA_UI_ROOT}/test/backend/standin_process.h ${TOVRA_UI_ROOT}/test/backend/standin_process.cpp
  ${TOVRA_SPLIT_TEST_DIR}/split_ui_fixture.h ${TOVRA_SPLIT_TEST_DIR}/split_ui_fixture.cpp
  ${TOVRA_SPLIT_TEST_DIR}/site_domain_test.cpp
  ${TOVRA_SPLIT_TEST_DIR}/split_screens_test.cpp
  ${TOVRA_SPLIT_TEST_DIR}/split_pickers_test.cpp)
target_link_libraries(tovra_split_ui_tests PRIVATE tovra_ui tovra_assets tovra_test_support Qt6::Test tovra_warnings)
target_include_directories(tovra_split_ui_tests PRIVATE ${TOVRA_UI_TEST_DIR} ${TOVRA_UI_ROOT}/test/backend)
target_compile_definitions(tovra_split_ui_tests PRIVATE TOVRA_BACKEND_STANDIN="$<TARGET_FILE:tovra_backend_standin>")
add_dependencies(tovra_split_ui_tests tovra_backend_standin)
tovra_discover_tests(tovra_split_ui_tests split_ui)
