# Precompiled headers for the sanitized test build (TOVRA_PCH).
#
# Nearly every source parses the same Qt, QCoro and standard headers, a
# third of a sanitized screen's compile. A target of four or more sources
# builds them once into a precompiled header of its own (its own flags decide
# whether the header is valid, so none is shared): about a quarter less for
# its sources, against some 10 CPU-seconds for the header. Test executables
# compiled in batches already parse them once per batch and are left out.
# Only the test build uses them: the release build still parses each
# source's own includes, so a missing include fails there.

set(TOVRA_PCH_CORE_HEADERS
  <algorithm> <chrono> <functional> <map> <memory> <optional> <string> <utility> <variant> <vector>
  <QtCore/QByteArray> <QtCore/QList> <QtCore/QObject> <QtCore/QPointer> <QtCore/QString>
  <QtCore/QStringList> <QtCore/QTimer>)
set(TOVRA_PCH_QCORO_HEADERS <QCoro/QCoroTask>)
set(TOVRA_PCH_WIDGET_HEADERS
  <QtGui/QColor> <QtGui/QFont> <QtGui/QImage> <QtGui/QPainter>
  <QtWidgets/QBoxLayout> <QtWidgets/QLabel> <QtWidgets/QWidget>)

# Whether `target` reaches `library` through its link libraries.
function(_tovra_links target library out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue current)
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      set(current ${aliased})
    endif()
    if(current STREQUAL library)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    get_target_property(type ${current} TYPE)
    get_target_property(imported ${current} IMPORTED)
    set(links "")
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${current} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    foreach(link IN LISTS links interface)
      if(link AND NOT link MATCHES "^\\$<")
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

function(_tovra_precompile_directory dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    # A source compiled with options of its own (one built without the
    # sanitizers) cannot use the target's header: it parses its includes.
    get_target_property(unity ${target} UNITY_BUILD)
    if(unity)
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    set(count 0)
    foreach(source IN LISTS sources)
      get_property(options SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY COMPILE_OPTIONS)
      if(options)
        set_property(SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
      else()
        math(EXPR count "${count} + 1")
      endif()
    endforeach()
    if(count LESS 4)
      continue()
    endif()
    _tovra_links(${target} Qt6::Core has_core)
    if(NOT has_core)
      continue()
    endif()
    set(headers ${TOVRA_PCH_CORE_HEADERS})
    _tovra_links(${target} QCoro6::Core has_qcoro)
    if(has_qcoro)
      list(APPEND headers ${TOVRA_PCH_QCORO_HEADERS})
    endif()
    _tovra_links(${target} Qt6::Widgets has_widgets)
    if(has_widgets)
      list(APPEND headers ${TOVRA_PCH_WIDGET_HEADERS})
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _tovra_precompile_directory(${subdir})
  endforeach()
endfunction()

function(tovra_precompile_headers)
  foreach(dir IN LISTS ARGN)
    _tovra_precompile_directory(${dir})
  endforeach()
endfunction()
