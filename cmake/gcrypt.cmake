# libgcrypt for SHA-256 and Ed25519 on Windows (Debian's libgcrypt-mingw-w64-dev).
# It is LGPL: the program links its import library and the DLLs ship beside
# the program, where they are copied for the build's own programs and tests.
find_library(QM_GCRYPT_IMPORT NAMES libgcrypt.dll.a REQUIRED)
find_library(QM_GPG_ERROR_IMPORT NAMES libgpg-error.dll.a REQUIRED)
add_library(qm_gcrypt INTERFACE)
target_link_libraries(qm_gcrypt INTERFACE ${QM_GCRYPT_IMPORT} ${QM_GPG_ERROR_IMPORT})
get_filename_component(QM_GCRYPT_BIN ${QM_GCRYPT_IMPORT} DIRECTORY)
set(QM_GCRYPT_DLLS ${QM_GCRYPT_BIN}/../bin/libgcrypt-20.dll ${QM_GCRYPT_BIN}/../bin/libgpg-error-0.dll)
foreach(dll IN LISTS QM_GCRYPT_DLLS)
  if(NOT EXISTS ${dll})
    message(FATAL_ERROR "No ${dll}: install libgcrypt-mingw-w64-dev")
  endif()
  file(COPY ${dll} DESTINATION ${CMAKE_BINARY_DIR})
  file(COPY ${dll} DESTINATION ${CMAKE_BINARY_DIR}/tests)
endforeach()
