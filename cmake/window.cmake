# The launcher program: a WebKitGTK window showing the page from memory.

pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1>=2.40 gtk+-3.0)
find_program(QM_BROTLI brotli REQUIRED)

# Only for working on the launcher before every page file exists; a release
# build refuses to link without all of them.
option(QM_ALLOW_MISSING_PAGE_FILES "Build the launcher without the page files that are missing" OFF)

set(QM_PAGE_FILES
  index.html style.css app.js i18n.js
  assets/logo.png assets/background.jpg
  fonts/Montserrat-VariableFont_wght.ttf fonts/OFL.txt)

set(QM_PAGE_GEN ${QM_GEN_DIR}/page)
set(compressed)
set(table_asm "")
set(table_entries "")
set(table_decls "")
set(index 0)
foreach(file ${QM_PAGE_FILES})
  set(src ${CMAKE_SOURCE_DIR}/ui/${file})
  set(out ${QM_PAGE_GEN}/${file}.br)
  get_filename_component(out_dir ${out} DIRECTORY)
  if(NOT EXISTS ${src})
    get_filename_component(src_dir ${src} DIRECTORY)
    # A file written later makes cmake run again and pick it up.
    if(EXISTS ${src_dir})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src_dir})
    else()
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/ui)
    endif()
    if(QM_ALLOW_MISSING_PAGE_FILES)
      message(WARNING "ui/${file} is missing: the launcher is built without it")
      continue()
    endif()
    # Fails the launcher's build only, so the rest of the project still builds.
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E echo "the page file ui/${file} is missing"
      COMMAND ${CMAKE_COMMAND} -E false
      VERBATIM)
  else()
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
      COMMAND ${QM_BROTLI} --best --force --output=${out} ${src}
      DEPENDS ${src}
      COMMENT "Compressing ui/${file}"
      VERBATIM)
  endif()
  list(APPEND compressed ${out})
  string(APPEND table_asm
    "    \".balign 16\\n\"\n"
    "    \"qm_page_${index}_begin:\\n\"\n"
    "    \".incbin \\\"${out}\\\"\\n\"\n"
    "    \"qm_page_${index}_end:\\n\"\n")
  string(APPEND table_entries "    {\"/${file}\", qm_page_${index}_begin, size_t(qm_page_${index}_end - qm_page_${index}_begin)},\n")
  string(APPEND table_decls "extern \"C\" const unsigned char qm_page_${index}_begin[], qm_page_${index}_end[];\n")
  math(EXPR index "${index} + 1")
endforeach()

set(QM_PAGE_TABLE ${QM_PAGE_GEN}/page_assets.cc)
file(CONFIGURE OUTPUT ${QM_PAGE_TABLE} @ONLY CONTENT [[
// Made by cmake/window.cmake: the page files, brotli-compressed at build time.
#include "main/assets.h"

asm(".pushsection .rodata\n"
@table_asm@    ".popsection\n");

@table_decls@
namespace qm {

std::span<const Asset> page_assets() {
  static const Asset table[] = {
@table_entries@  };
  return table;
}

}  // namespace qm
]])
set_source_files_properties(${QM_PAGE_TABLE} PROPERTIES OBJECT_DEPENDS "${compressed}")

# The window's icon, carried inside the program so it shows without an
# installed one: the square PNGs of icons/, as they are.
file(GLOB QM_ICONS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/icons/*.png)
set(icon_asm "")
set(icon_entries "")
set(icon_decls "")
set(index 0)
foreach(icon ${QM_ICONS})
  string(APPEND icon_asm
    "    \".balign 16\\n\"\n"
    "    \"qm_icon_${index}_begin:\\n\"\n"
    "    \".incbin \\\"${icon}\\\"\\n\"\n"
    "    \"qm_icon_${index}_end:\\n\"\n")
  string(APPEND icon_entries "    {reinterpret_cast<const char*>(qm_icon_${index}_begin),\n     size_t(qm_icon_${index}_end - qm_icon_${index}_begin)},\n")
  string(APPEND icon_decls "extern \"C\" const unsigned char qm_icon_${index}_begin[], qm_icon_${index}_end[];\n")
  math(EXPR index "${index} + 1")
endforeach()
if(index EQUAL 0)
  message(FATAL_ERROR "icons/ holds no PNG image for the window's icon")
endif()
set(QM_ICON_TABLE ${QM_PAGE_GEN}/window_icons.cc)
file(CONFIGURE OUTPUT ${QM_ICON_TABLE} @ONLY CONTENT [[
// Made by cmake/window.cmake: the window's icon images.
#include "main/window_icons.h"

asm(".pushsection .rodata\n"
@icon_asm@    ".popsection\n");

@icon_decls@
namespace qm {

std::span<const std::string_view> window_icons() {
  static const std::string_view table[] = {
@icon_entries@  };
  return table;
}

}  // namespace qm
]])
set_source_files_properties(${QM_ICON_TABLE} PROPERTIES OBJECT_DEPENDS "${QM_ICONS}")

# The page's bridge, put into every page load before the page's own scripts.
add_custom_command(
  OUTPUT ${QM_GEN_DIR}/bridge_js.inc
  COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/ui/bridge.js -DOUT=${QM_GEN_DIR}/bridge_js.inc
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/ui/bridge.js ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
  COMMENT "Embedding the page's bridge")

add_library(quillmarsh_shell STATIC src/platform/shell_linux.cc ${QM_GEN_DIR}/bridge_js.inc)
target_include_directories(quillmarsh_shell PRIVATE ${QM_GEN_DIR})
target_link_libraries(quillmarsh_shell PUBLIC quillmarsh_platform PkgConfig::WEBKIT)

add_executable(quillmarsh-launcher src/main/launcher_main.cc ${QM_PAGE_TABLE} ${compressed}
  ${QM_ICON_TABLE})
target_link_libraries(quillmarsh-launcher PRIVATE quillmarsh_main quillmarsh_shell)

# The shell checked from inside a probe page, and the launcher driven as a
# player would, both under Xvfb.
add_executable(quillmarsh-shell-probe tests/window/shell_probe_main.cc)
target_link_libraries(quillmarsh-shell-probe PRIVATE quillmarsh_main quillmarsh_shell)

# Desktop integration: the program, its menu entry and its icon in the sizes
# the desktop looks for.
include(GNUInstallDirs)
install(TARGETS quillmarsh-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES packaging/com.quillmarsh.launcher.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
set(icon_sizes)
foreach(icon ${QM_ICONS})
  # The size is read from the PNG header (width and height of IHDR).
  file(READ ${icon} ihdr OFFSET 16 LIMIT 8 HEX)
  string(SUBSTRING "${ihdr}" 0 8 width_hex)
  string(SUBSTRING "${ihdr}" 8 8 height_hex)
  math(EXPR width "0x${width_hex}")
  math(EXPR height "0x${height_hex}")
  if(NOT width EQUAL height OR "${width}" IN_LIST icon_sizes)
    continue()
  endif()
  list(APPEND icon_sizes ${width})
  install(FILES ${icon}
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${width}x${width}/apps
    RENAME com.quillmarsh.launcher.png)
endforeach()

# Registered once the test setup of the project has run.
find_package(Python3 COMPONENTS Interpreter)
function(qm_window_tests)
  if(NOT BUILD_TESTING OR NOT Python3_FOUND)
    return()
  endif()
  add_test(NAME window.shell_probe
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/window/shell_probe.py
            $<TARGET_FILE:quillmarsh-shell-probe> ${CMAKE_SOURCE_DIR})
  set_tests_properties(window.shell_probe PROPERTIES LABELS window TIMEOUT 300)
  if(TARGET quillmarsh-publish AND TARGET quillmarsh-sample-game)
    add_test(NAME window.e2e
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/window/e2e.py
              --launcher $<TARGET_FILE:quillmarsh-launcher>
              --publish $<TARGET_FILE:quillmarsh-publish>
              --sample-game $<TARGET_FILE:quillmarsh-sample-game>
              --shots ${CMAKE_BINARY_DIR}/e2e-shots)
    set_tests_properties(window.e2e PROPERTIES LABELS window TIMEOUT 900)
  endif()
endfunction()
cmake_language(DEFER CALL qm_window_tests)
