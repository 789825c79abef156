// What only root can do to a folder for one test: mount a small tmpfs on it,
// bind a file over another (which then cannot be deleted: "busy"), or mark a
// file immutable. Each is undone when it goes; held() is false when the
// system refused, and the test skips.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace qm::test {

inline bool run_tool(const std::string& tool, const std::vector<std::string>& args) {
  auto r = platform::run_and_wait(tool, args, /*capture=*/true);
  return r.ok() && r->exit_code == 0;
}

class ScopedMount {
 public:
  // A tmpfs of `size` ("4m") on the folder at, made when missing.
  static ScopedMount tmpfs(const std::filesystem::path& at, const std::string& size) {
    std::filesystem::create_directories(at);
    return ScopedMount(at, run_tool("mount", {"-t", "tmpfs", "-o", "size=" + size, "tmpfs",
                                              at.string()}));
  }
  // The file from seen at the existing file at.
  static ScopedMount bind(const std::filesystem::path& from, const std::filesystem::path& at) {
    return ScopedMount(at, run_tool("mount", {"--bind", from.string(), at.string()}));
  }

  ScopedMount(ScopedMount&& other) noexcept : at_(other.at_), held_(other.held_) {
    other.held_ = false;
  }
  ScopedMount(const ScopedMount&) = delete;
  ScopedMount& operator=(const ScopedMount&) = delete;
  ~ScopedMount() { release(); }

  bool held() const { return held_; }
  // A tmpfs grown or shrunk in place, what is on it kept.
  bool resize(const std::string& size) {
    return run_tool("mount", {"-o", "remount,size=" + size, at_.string()});
  }
  void release() {
    if (held_) EXPECT_TRUE(run_tool("umount", {at_.string()})) << "umount " << at_;
    held_ = false;
  }

 private:
  ScopedMount(std::filesystem::path at, bool held) : at_(std::move(at)), held_(held) {}
  std::filesystem::path at_;
  bool held_;
};

// A file no one, root included, may delete or change while this lives.
class ScopedImmutable {
 public:
  explicit ScopedImmutable(std::filesystem::path file)
      : file_(std::move(file)), held_(run_tool("chattr", {"+i", file_.string()})) {}
  ~ScopedImmutable() {
    if (held_) EXPECT_TRUE(run_tool("chattr", {"-i", file_.string()})) << file_;
  }
  ScopedImmutable(const ScopedImmutable&) = delete;
  ScopedImmutable& operator=(const ScopedImmutable&) = delete;
  bool held() const { return held_; }

 private:
  std::filesystem::path file_;
  bool held_;
};

}  // namespace qm::test
