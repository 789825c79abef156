# zstd for the Windows build, compiled from Debian 12's source package
# (scripts/fetch_zstd.sh unpacks it; Debian has no zstd for mingw-w64) with
# the build's own compiler and flags, as static libraries: qm_zstd decompresses
# (what the launcher needs), qm_zstd_compress makes frames (what the tests
# need). Single-threaded and without the legacy formats: the launcher reads
# one frame per chunk, of the current format.
set(QM_ZSTD_DEFAULT /var/cache/quillmarsh-build/zstd)
if(DEFINED ENV{QM_BUILD_CACHE})
  set(QM_ZSTD_DEFAULT $ENV{QM_BUILD_CACHE}/zstd)
endif()
set(QM_ZSTD_SOURCE ${QM_ZSTD_DEFAULT} CACHE PATH
  "Unpacked zstd source tree (scripts/fetch_zstd.sh)")
set(QM_ZSTD_LIB ${QM_ZSTD_SOURCE}/lib)
if(NOT EXISTS ${QM_ZSTD_LIB}/zstd.h)
  message(FATAL_ERROR "No zstd source in ${QM_ZSTD_SOURCE}: run scripts/setup.sh windows")
endif()
enable_language(C)

file(GLOB QM_ZSTD_COMMON ${QM_ZSTD_LIB}/common/*.c)
file(GLOB QM_ZSTD_DECOMPRESS ${QM_ZSTD_LIB}/decompress/*.c)
file(GLOB QM_ZSTD_COMPRESS ${QM_ZSTD_LIB}/compress/*.c)
add_library(qm_zstd STATIC ${QM_ZSTD_COMMON} ${QM_ZSTD_DECOMPRESS})
add_library(qm_zstd_compress STATIC ${QM_ZSTD_COMPRESS})
target_link_libraries(qm_zstd_compress PUBLIC qm_zstd)
target_include_directories(qm_zstd SYSTEM PUBLIC ${QM_ZSTD_LIB})
target_include_directories(qm_zstd PRIVATE ${QM_ZSTD_LIB}/common)
target_compile_definitions(qm_zstd PUBLIC ZSTD_LEGACY_SUPPORT=0)

# zstd is BSD-licensed (3-clause): its notice ships beside the programs.
file(COPY_FILE ${QM_ZSTD_SOURCE}/LICENSE ${CMAKE_BINARY_DIR}/zstd-LICENSE.txt ONLY_IF_DIFFERENT)
