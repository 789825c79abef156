# The release key file is read at configure time by the launcher's own reader
# (src/base/public_key.cc), built and run here: a line the launcher could not
# read fails the configure instead of giving a launcher that trusts nothing.
function(qm_check_release_keys file)
  set(root ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/..)
  try_run(run_result compile_result ${CMAKE_BINARY_DIR}/check_key_lines
    SOURCES ${root}/cmake/check_key_lines.cc ${root}/src/base/base64.cc
            ${root}/src/base/public_key.cc
    CMAKE_FLAGS -DINCLUDE_DIRECTORIES=${root}/src
    CXX_STANDARD 20
    COMPILE_OUTPUT_VARIABLE compile_output
    RUN_OUTPUT_VARIABLE run_output
    ARGS ${file})
  if(NOT compile_result)
    message(FATAL_ERROR "The key line reader did not build:\n${compile_output}")
  endif()
  if(NOT run_result EQUAL 0)
    message(FATAL_ERROR "${file}: ${run_output}")
  endif()
endfunction()
