// A fresh folder per test, removed afterwards, and helpers to fill it.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qm::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    // No mkdtemp: a new folder of a random name, never one already there.
    std::random_device random;
    for (int tries = 0; path_.empty() && tries < 100; ++tries) {
      fs::path p = fs::temp_directory_path() / ("qmtest-" + std::to_string(random()));
      if (fs::create_directory(p)) path_ = p;
    }
#else
    std::string tmpl = (fs::temp_directory_path() / "qmtest-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
#endif
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& p, const std::string& content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

#ifndef _WIN32
// A FIFO at p, in the place of a file: opened to read, it would wait for a
// writer that never comes.
inline bool make_fifo(const fs::path& p) {
  fs::create_directories(p.parent_path());
  return mkfifo(p.c_str(), 0644) == 0;
}
#endif

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

#ifndef _WIN32
// Points the launcher's per-user folders into a test folder for one test.
class ScopedHome {
 public:
  explicit ScopedHome(const fs::path& root) {
    save("HOME");
    save("XDG_CONFIG_HOME");
    save("XDG_DATA_HOME");
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  }
  ~ScopedHome() {
    for (auto& [name, value] : saved_) {
      if (value.second) setenv(name.c_str(), value.first.c_str(), 1); else unsetenv(name.c_str());
    }
  }

 private:
  void save(const char* name) {
    const char* v = std::getenv(name);
    saved_.push_back({name, {v ? v : "", v != nullptr}});
  }
  std::vector<std::pair<std::string, std::pair<std::string, bool>>> saved_;
};
#endif

}  // namespace qm::test
