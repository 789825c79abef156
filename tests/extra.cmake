# Tests that are not GoogleTest programs: the page in node and in a real
# browser, and the launcher window driven as a player would.
if(QM_SANITIZE)
  return()
endif()

find_program(QM_NODE node)
if(QM_NODE AND EXISTS ${CMAKE_SOURCE_DIR}/tests/ui/unit)
  add_test(NAME ui_unit COMMAND ${QM_NODE} --test ${CMAKE_SOURCE_DIR}/tests/ui/unit/)
  set_tests_properties(ui_unit PROPERTIES LABELS ui TIMEOUT 300)
endif()
if(QM_NODE AND EXISTS ${CMAKE_SOURCE_DIR}/tests/ui/browser)
  add_test(NAME ui_browser COMMAND ${QM_NODE} --test ${CMAKE_SOURCE_DIR}/tests/ui/browser/)
  set_tests_properties(ui_browser PROPERTIES LABELS ui TIMEOUT 900 RUN_SERIAL TRUE)
endif()
