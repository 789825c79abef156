# What a Windows build takes from the build machine. Debian has no mingw
# packages of the JSON library or GoogleTest, but both are plain sources: the
# JSON library's headers are used as they are (through a folder of their own,
# so that no other Linux header is on the include path), GoogleTest is built
# from /usr/src/googletest by the tests.
set(QM_NLOHMANN_DIR /usr/include/nlohmann CACHE PATH "The JSON library's headers (nlohmann-json3-dev)")
if(NOT EXISTS ${QM_NLOHMANN_DIR}/json.hpp)
  message(FATAL_ERROR "No ${QM_NLOHMANN_DIR}/json.hpp: install nlohmann-json3-dev")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/json_include)
file(CREATE_LINK ${QM_NLOHMANN_DIR} ${CMAKE_BINARY_DIR}/json_include/nlohmann SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/json_include)
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)
