// A FileInfo from the system's own answer, for stat and fstat alike.
#pragma once

#include <sys/stat.h>

#include "platform/platform.h"

namespace qm::platform {

inline FileInfo info_from_stat(const struct stat& st) {
  FileInfo info;
  info.size = static_cast<uint64_t>(st.st_size);
  info.is_directory = S_ISDIR(st.st_mode);
  if (st.st_mtim.tv_sec >= 0)
    info.modified_ms = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 +
                       static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
  return info;
}

}  // namespace qm::platform
