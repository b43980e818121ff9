# Included right after tovra_platform_windows_tests is defined: the suite
# starts the stand-ins from lib_win beside itself.
if(TOVRA_STANDIN_TARGETS)
  add_dependencies(tovra_platform_windows_tests ${TOVRA_STANDIN_TARGETS})
  target_compile_definitions(tovra_platform_windows_tests PRIVATE
    TOVRA_STANDIN_LIB_WIN="${TOVRA_STANDIN_LIB_WIN}")
endif()
