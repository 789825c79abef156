# Turns a text file into a C++ raw string literal body, included where it is needed.
file(READ ${IN} content)
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${OUT} "R\"QMEMBED(${content})QMEMBED\"\n")
