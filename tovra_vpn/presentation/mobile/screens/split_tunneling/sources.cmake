# Split tunnelling: introduction, settings, application and site lists, the
# two application pickers, and the file picker they use.
set(TOVRA_SPLIT_UI_DIR ${TOVRA_UI_ROOT}/presentation/mobile/screens/split_tunneling)
target_sources(tovra_ui PRIVATE
  ${TOVRA_SPLIT_UI_DIR}/app_avatar.h ${TOVRA_SPLIT_UI_DIR}/app_avatar.cpp
  ${TOVRA_SPLIT_UI_DIR}/app_picker_page.h ${TOVRA_SPLIT_UI_DIR}/app_picker_page.cpp
  ${TOVRA_SPLIT_UI_DIR}/bypass_list_page.h ${TOVRA_SPLIT_UI_DIR}/bypass_list_page.cpp
  ${TOVRA_SPLIT_UI_DIR}/bypass_list_row.h ${TOVRA_SPLIT_UI_DIR}/bypass_list_row.cpp
  ${TOVRA_SPLIT_UI_DIR}/installed_app_picker_screen.h ${TOVRA_SPLIT_UI_DIR}/installed_app_picker_screen.cpp
  ${TOVRA_SPLIT_UI_DIR}/list_parts.h ${TOVRA_SPLIT_UI_DIR}/list_parts.cpp
  ${TOVRA_SPLIT_UI_DIR}/outside_text.h ${TOVRA_SPLIT_UI_DIR}/outside_text.cpp
  ${TOVRA_SPLIT_UI_DIR}/scrolling_pixel_window.h ${TOVRA_SPLIT_UI_DIR}/scrolling_pixel_window.cpp
  ${TOVRA_SPLIT_UI_DIR}/site_domain.h ${TOVRA_SPLIT_UI_DIR}/site_domain.cpp
  ${TOVRA_SPLIT_UI_DIR}/split_tunneling_app_list_screen.h ${TOVRA_SPLIT_UI_DIR}/split_tunneling_app_list_screen.cpp
  ${TOVRA_SPLIT_UI_DIR}/split_tunneling_screen.h ${TOVRA_SPLIT_UI_DIR}/split_tunneling_screen.cpp
  ${TOVRA_SPLIT_UI_DIR}/split_tunneling_settings_screen.h ${TOVRA_SPLIT_UI_DIR}/split_tunneling_settings_screen.cpp
  ${TOVRA_SPLIT_UI_DIR}/split_tunneling_site_list_screen.h ${TOVRA_SPLIT_UI_DIR}/split_tunneling_site_list_screen.cpp
  ${TOVRA_SPLIT_UI_DIR}/w95_sunken_box.h ${TOVRA_SPLIT_UI_DIR}/w95_sunken_box.cpp
  ${TOVRA_SPLIT_UI_DIR}/windows_app_picker_screen.h ${TOVRA_SPLIT_UI_DIR}/windows_app_picker_screen.cpp
  ${TOVRA_SPLIT_UI_DIR}/windows_app_probe_provider.h
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/setup/split_tunneling_menu_adapter.h
  ${TOVRA_UI_ROOT}/presentation/mobile/screens/setup/split_tunneling_menu_adapter.cpp
  ${TOVRA_UI_ROOT}/presentation/common/platform/file_picker.h
  ${TOVRA_UI_ROOT}/presentation/common/platform/qt_file_picker.h
  ${TOVRA_UI_ROOT}/presentation/common/platform/qt_file_picker.cpp)
target_link_libraries(tovra_ui PUBLIC tovra_discovery)
