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

# Named one by one, as our own sources are: a new release of the package
# adds nothing to the build unseen.
set(QM_ZSTD_DECOMPRESS
  common/debug.c common/entropy_common.c common/error_private.c common/fse_decompress.c
  common/pool.c common/threading.c common/xxhash.c common/zstd_common.c
  decompress/huf_decompress.c decompress/zstd_ddict.c decompress/zstd_decompress.c
  decompress/zstd_decompress_block.c)
set(QM_ZSTD_COMPRESS
  compress/fse_compress.c compress/hist.c compress/huf_compress.c compress/zstd_compress.c
  compress/zstd_compress_literals.c compress/zstd_compress_sequences.c
  compress/zstd_compress_superblock.c compress/zstd_double_fast.c compress/zstd_fast.c
  compress/zstd_lazy.c compress/zstd_ldm.c compress/zstd_opt.c compress/zstdmt_compress.c)
list(TRANSFORM QM_ZSTD_DECOMPRESS PREPEND ${QM_ZSTD_LIB}/)
list(TRANSFORM QM_ZSTD_COMPRESS PREPEND ${QM_ZSTD_LIB}/)
add_library(qm_zstd STATIC ${QM_ZSTD_DECOMPRESS})
add_library(qm_zstd_compress STATIC ${QM_ZSTD_COMPRESS})
target_link_libraries(qm_zstd_compress PUBLIC qm_zstd)
target_include_directories(qm_zstd SYSTEM PUBLIC ${QM_ZSTD_LIB})
target_compile_definitions(qm_zstd PUBLIC ZSTD_LEGACY_SUPPORT=0)

# zstd is BSD-licensed (3-clause): its notice ships beside the programs.
file(COPY_FILE ${QM_ZSTD_SOURCE}/LICENSE ${CMAKE_BINARY_DIR}/zstd-LICENSE.txt ONLY_IF_DIFFERENT)
