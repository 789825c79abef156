// Helpers for the sync engine's tests: manifest entries made from contents.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "remote/manifest.h"
#include "support/temp_dir.h"
#include "sync/records.h"

namespace qm::test {

inline FileEntry entry(const std::string& p, const std::string& content) {
  return FileEntry{p, content.size(), sha256_digest(content)};
}

// The record entry a file on disk would get.
inline LocalFile local_of(const fs::path& file, const std::string& content) {
  return LocalFile{content.size(), sha256_digest(content), modified_ms(file)};
}

// The item's record as a test looks at what a command left: nothing when
// there is none; one that cannot be read fails the test.
inline std::optional<InstalledState> record_of(const fs::path& dir, const std::string& id) {
  Result<std::optional<InstalledState>> rec = read_record(dir, id);
  if (!rec.ok()) {
    ADD_FAILURE() << rec.error().text();
    return std::nullopt;
  }
  return rec.take();
}

inline void set_mtime_ms(const fs::path& file, int64_t ms) {
  fs::last_write_time(file, std::chrono::file_clock::from_sys(std::chrono::sys_time<
                                std::chrono::milliseconds>(std::chrono::milliseconds(ms))));
}

}  // namespace qm::test
