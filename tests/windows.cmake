# The native tests that a Windows build runs, under Wine (cmake/wine_run.sh).
# GoogleTest is built from Debian's sources with the cross compiler.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# Tests of behaviour every system shares, and the Windows cases beside them.
# Those that serve HTTP, run the publishing tool, drive POSIX programs,
# move the per-user folders with HOME or make symbolic links wait for their
# Windows counterparts; those of FIFOs, read gates and small mounts test
# what only Linux has.
set(QM_WINDOWS_TESTS
  base/chunker_test.cc base/ed25519_test.cc base/error_test.cc base/json_test.cc base/json_scan_test.cc
  base/sha256_test.cc base/sorted_json_test.cc base/version_compare_test.cc
  main/pack_rules_test.cc main/player_output_test.cc main/system_probes_test.cc
  remote/chunk_index_test.cc remote/manifest_test.cc remote/urls_test.cc
  sync/good_files_test.cc sync/verified_files_test.cc sync/progress_test.cc sync/rate_limit_test.cc
  windows/chunks_test.cc windows/http_test.cc windows/removal_test.cc windows/self_update_test.cc
  windows/unbuffered_output.cc windows/windows_test.cc)

# A program that prints the arguments it was given, as Windows parsed them.
add_executable(qm_print_args windows/print_args.cc)
target_link_options(qm_print_args PRIVATE -municode)

# The links the tests need, made on the build machine before each run.
set(QM_LINK_FIXTURE ${CMAKE_CURRENT_BINARY_DIR}/link_fixture)
add_test(NAME windows_link_fixture COMMAND ${CMAKE_COMMAND} -DDIR=${QM_LINK_FIXTURE}
  -P ${CMAKE_CURRENT_SOURCE_DIR}/windows/link_fixture.cmake)
set_tests_properties(windows_link_fixture PROPERTIES FIXTURES_SETUP windows LABELS native)

# The HTTP tests' server runs on this side of Wine, for the length of the run.
set(QM_HTTP_FIXTURE ${CMAKE_CURRENT_BINARY_DIR}/http_fixture)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME windows_http_server_start COMMAND ${Python3_EXECUTABLE}
  ${CMAKE_CURRENT_SOURCE_DIR}/windows/http_server.py start ${QM_HTTP_FIXTURE})
add_test(NAME windows_http_server_stop COMMAND ${Python3_EXECUTABLE}
  ${CMAKE_CURRENT_SOURCE_DIR}/windows/http_server.py stop ${QM_HTTP_FIXTURE})
set_tests_properties(windows_http_server_start PROPERTIES FIXTURES_SETUP windows LABELS native)
set_tests_properties(windows_http_server_stop PROPERTIES FIXTURES_CLEANUP windows LABELS native)

add_executable(quillmarsh_tests ${QM_WINDOWS_TESTS})
target_compile_options(quillmarsh_tests PRIVATE -Wno-dangling-else)
target_include_directories(quillmarsh_tests PRIVATE .)
# The tests make zstd frames; the launcher only reads them.
target_link_libraries(quillmarsh_tests PRIVATE quillmarsh_main GTest::gtest_main qm_zstd_compress)
target_compile_definitions(quillmarsh_tests PRIVATE
  QM_CLI_PATH="Z:$<TARGET_FILE:quillmarsh-cli>"
  QM_PRINT_ARGS_PATH="Z:$<TARGET_FILE:qm_print_args>"
  QM_LINK_FIXTURE="Z:${QM_LINK_FIXTURE}"
  QM_HTTP_FIXTURE="Z:${QM_HTTP_FIXTURE}"
  QM_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
add_dependencies(quillmarsh_tests quillmarsh-cli qm_print_args)
# Discovery runs the program under Wine when ctest starts, not at every link.
gtest_discover_tests(quillmarsh_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 300 LABELS native FIXTURES_REQUIRED windows)

# Tests that move the user's known folders, which the whole Wine prefix
# shares: each runs with no other test beside it.
add_executable(quillmarsh_folder_tests windows/settings_test.cc)
target_include_directories(quillmarsh_folder_tests PRIVATE .)
target_link_libraries(quillmarsh_folder_tests PRIVATE quillmarsh_main GTest::gtest_main)
target_compile_definitions(quillmarsh_folder_tests PRIVATE QM_CLI_PATH="Z:$<TARGET_FILE:quillmarsh-cli>")
add_dependencies(quillmarsh_folder_tests quillmarsh-cli)
gtest_discover_tests(quillmarsh_folder_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
  PROPERTIES TIMEOUT 300 LABELS native RUN_SERIAL TRUE)
