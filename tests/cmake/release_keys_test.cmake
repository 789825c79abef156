# The configure-time check of the release key file reads lines as the
# launcher does: a line it could not read fails the configure, naming it.
# -DSOURCE=<repository> -DWORK=<scratch folder> -DGENERATOR=... -DCXX=...
function(expect name text accepted)
  set(dir ${WORK}/${name})
  file(REMOVE_RECURSE ${dir})
  file(WRITE ${dir}/keys.txt "${text}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE}/tests/cmake/release_keys -B ${dir}/build
            -G ${GENERATOR} -DCMAKE_CXX_COMPILER=${CXX} -DKEYS=${dir}/keys.txt
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \n]+" " " flat "${err}")  # CMake wraps its messages
  if(accepted AND NOT result EQUAL 0)
    message(SEND_ERROR "${name}: refused\n${out}${err}")
  elseif(NOT accepted AND result EQUAL 0)
    message(SEND_ERROR "${name}: accepted")
  elseif(NOT accepted AND NOT flat MATCHES "line 3 is not a key line")
    message(SEND_ERROR "${name}: refused without naming the line\n${err}")
  endif()
endfunction()

set(head "# the studio\n\n")
expect(good "${head}ed25519 FmL33e0Lf38sBP3xeUkePF2KRy0vBamjRQX1c3g1uT0=\n" TRUE)
expect(too_short "${head}ed25519 AAAA\n" FALSE)
expect(all_zero_key "${head}ed25519 AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=\n" FALSE)
