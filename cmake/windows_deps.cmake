# What a Windows build takes from the build machine. Debian has no mingw
# packages of the JSON library, CLI11 or GoogleTest, but all three are plain
# sources: the two header libraries are used as they are, each through a
# folder of its own so that no other Linux header is on the include path;
# GoogleTest is built from /usr/src/googletest by the tests.
set(QM_HOST_HEADERS ${CMAKE_BINARY_DIR}/host_headers)
file(MAKE_DIRECTORY ${QM_HOST_HEADERS})
foreach(pair "nlohmann;nlohmann/json.hpp;nlohmann-json3-dev" "CLI;CLI/CLI.hpp;libcli11-dev")
  list(GET pair 0 dir)
  list(GET pair 1 header)
  list(GET pair 2 package)
  if(NOT EXISTS /usr/include/${header})
    message(FATAL_ERROR "No /usr/include/${header}: install ${package}")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${QM_HOST_HEADERS}/${dir} SYMBOLIC)
endforeach()
add_library(qm_host_headers INTERFACE)
target_include_directories(qm_host_headers SYSTEM INTERFACE ${QM_HOST_HEADERS})
add_library(nlohmann_json::nlohmann_json ALIAS qm_host_headers)
