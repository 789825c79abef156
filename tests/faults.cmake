# Single system calls failed on purpose in the command-line tool (a preloaded
# library), swept over the player's commands. Preloading clashes with the
# sanitizers' own interceptors, so only plain Linux builds have it.
if(QM_SANITIZE OR QM_FUZZ OR NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  return()
endif()
enable_language(C)
add_library(qm_fault_inject MODULE ${CMAKE_CURRENT_LIST_DIR}/support/fault_inject.c)
target_compile_options(qm_fault_inject PRIVATE -fvisibility=default)
target_link_libraries(qm_fault_inject PRIVATE ${CMAKE_DL_LIBS})
set_target_properties(qm_fault_inject PROPERTIES PREFIX "" C_STANDARD 11 C_EXTENSIONS ON)

find_program(QM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(QM_PYTHON3 AND TARGET quillmarsh-publish)
  add_test(NAME fault_sweep
    COMMAND ${QM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/faults/fault_sweep.py
            --cli $<TARGET_FILE:quillmarsh-cli> --publish $<TARGET_FILE:quillmarsh-publish>
            --preload $<TARGET_FILE:qm_fault_inject>)
  set_tests_properties(fault_sweep PROPERTIES LABELS faults TIMEOUT 600 RUN_SERIAL TRUE)
  add_test(NAME write_causes
    COMMAND ${QM_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/faults/write_causes.py
            --cli $<TARGET_FILE:quillmarsh-cli> --publish $<TARGET_FILE:quillmarsh-publish>
            --preload $<TARGET_FILE:qm_fault_inject>)
  set_tests_properties(write_causes PROPERTIES LABELS faults TIMEOUT 300)
endif()

# The self-update's tests kill the command-line tool at each of its calls.
if(TARGET quillmarsh_tests)
  target_compile_definitions(quillmarsh_tests PRIVATE
    QM_FAULT_INJECT_PATH="$<TARGET_FILE:qm_fault_inject>")
  add_dependencies(quillmarsh_tests qm_fault_inject)
endif()
