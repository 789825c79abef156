# The screen's English texts for the command-line tool, taken at build time
# from the page's own table by running ui/i18n.js in node, so that both show
# the same words.
find_program(QM_NODE node)
if(NOT QM_NODE)
  message(FATAL_ERROR "node was not found: the build runs ui/i18n.js in it to take the "
    "screen's English texts (scripts/setup.sh installs it, or pass -DQM_NODE=/path/to/node)")
endif()
add_custom_command(
  OUTPUT ${QM_GEN_DIR}/english_texts.json ${QM_GEN_DIR}/english_texts.inc
  COMMAND ${QM_NODE} ${CMAKE_SOURCE_DIR}/cmake/english_texts.js
          ${CMAKE_SOURCE_DIR}/ui/i18n.js ${QM_GEN_DIR}/english_texts.json
  COMMAND ${CMAKE_COMMAND} -DIN=${QM_GEN_DIR}/english_texts.json -DOUT=${QM_GEN_DIR}/english_texts.inc
          -P ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/ui/i18n.js ${CMAKE_SOURCE_DIR}/cmake/english_texts.js
          ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
  COMMENT "Taking the screen's English texts from ui/i18n.js")
