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
find_program(QM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(QM_PYTHON3 AND EXISTS ${CMAKE_SOURCE_DIR}/tools/assets/check_font.py)
  add_test(NAME ui_font
    COMMAND ${QM_PYTHON3} tools/assets/check_font.py ui/fonts/Montserrat-VariableFont_wght.ttf
            ui/i18n.js ui/index.html ui/app.js
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  set_tests_properties(ui_font PROPERTIES LABELS ui TIMEOUT 120)
endif()
# The command-line tool killed outright at seeded moments of an install and an
# update; the long run is made by hand (crash_soak.py --kills N --seed S).
if(QM_PYTHON3 AND TARGET quillmarsh-publish)
  add_test(NAME crash_soak
    COMMAND ${QM_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/soak/crash_soak.py --short
            --cli $<TARGET_FILE:quillmarsh-cli> --publish $<TARGET_FILE:quillmarsh-publish>)
  set_tests_properties(crash_soak PROPERTIES LABELS soak TIMEOUT 600)
endif()

# Single system calls failed on purpose under the player commands.
include(${CMAKE_CURRENT_LIST_DIR}/faults.cmake)
