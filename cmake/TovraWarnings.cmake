# tovra_warnings: the warning flags of our own targets, per compiler. With
# TOVRA_WARNINGS_AS_ERRORS (on in CI) a warning fails the build.
option(TOVRA_WARNINGS_AS_ERRORS "Fail the build on a compiler warning (on in CI)" OFF)
add_library(tovra_warnings INTERFACE)
if(MSVC)
  target_compile_options(tovra_warnings INTERFACE /W4 $<$<BOOL:${TOVRA_WARNINGS_AS_ERRORS}>:/WX>)
else()
  target_compile_options(tovra_warnings INTERFACE -Wall -Wextra $<$<BOOL:${TOVRA_WARNINGS_AS_ERRORS}>:-Werror>)
endif()
