# The launcher's version is the project's: base/launcher_version.h is made
# from it, so the number is written only in the top CMakeLists.txt.
configure_file(${CMAKE_SOURCE_DIR}/src/base/launcher_version.h.in
  ${QM_GEN_DIR}/base/launcher_version.h @ONLY)
