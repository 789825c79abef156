# Fails when a file includes something of ours from a floor above its own:
# base stands on nothing, platform on base, remote on both, sync on
# remote, main on all; the publishing tool on base, platform and remote.
# Run as: cmake -DROOT=<source dir> -P check_floors.cmake
set(allowed_base "base")
set(allowed_platform "base|platform")
set(allowed_remote "base|platform|remote")
set(allowed_sync "base|platform|remote|sync")
set(allowed_main "base|platform|remote|sync|main")
set(allowed_publish "base|platform|remote|publish")

set(broken "")
foreach(floor base platform remote sync main publish)
  if(floor STREQUAL "publish")
    file(GLOB_RECURSE files "${ROOT}/tools/publish/*.h" "${ROOT}/tools/publish/*.cc")
  else()
    file(GLOB_RECURSE files "${ROOT}/src/${floor}/*.h" "${ROOT}/src/${floor}/*.cc")
  endif()
  foreach(f IN LISTS files)
    file(STRINGS "${f}" includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([^\"/]+)/.*" "\\1" top "${line}")
      if(top STREQUAL line)
        continue()  # a file beside this one or a generated one
      endif()
      if(NOT top MATCHES "^(${allowed_${floor}})$")
        file(RELATIVE_PATH rel "${ROOT}" "${f}")
        list(APPEND broken "${rel}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(broken)
  list(JOIN broken "\n  " text)
  message(FATAL_ERROR "includes that point up a floor:\n  ${text}")
endif()
message(STATUS "every include points down")
