# The native tests that a Windows build runs, under Wine (cmake/wine_run.sh).
# GoogleTest is built from Debian's sources with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# Tests of behaviour every system shares, and the Windows cases beside them.
# Those that serve HTTP, run the publishing tool or drive POSIX programs wait
# for their Windows counterparts.
set(QM_WINDOWS_TESTS
  base/ed25519_test.cc base/error_test.cc base/json_test.cc base/sha256_test.cc
  base/version_compare_test.cc)

add_executable(quillmarsh_tests ${QM_WINDOWS_TESTS})
target_compile_options(quillmarsh_tests PRIVATE -Wno-dangling-else)
target_include_directories(quillmarsh_tests PRIVATE .)
target_link_libraries(quillmarsh_tests PRIVATE quillmarsh_main GTest::gtest_main)
target_compile_definitions(quillmarsh_tests PRIVATE
  QM_CLI_PATH="$<TARGET_FILE:quillmarsh-cli>"
  QM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(quillmarsh_tests quillmarsh-cli)
# Discovery runs the program under Wine when ctest starts, not at every link.
gtest_discover_tests(quillmarsh_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 300 LABELS native)
