# The traffic mask selection page.
target_sources(tovra_ui PRIVATE
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/masks/mask_select_screen.h ${TOVRA_UI_ROOT}/presentation/mobile/screens/masks/mask_select_screen.cpp)
