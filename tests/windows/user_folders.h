// Moves the user's RoamingAppData and LocalAppData for one test, the way the
// system itself lets them be moved (the per-user "User Shell Folders" of the
// registry, which Wine honours too), and puts them back after. They are the
// whole Wine prefix's: a test that moves them runs alone (RUN_SERIAL).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/utf8.h"
#include "platform/platform.h"

namespace qm::test {

class ScopedUserFolders {
 public:
  explicit ScopedUserFolders(const std::filesystem::path& root) {
    set("AppData", (root / "config").wstring());
    set("Local AppData", (root / "data").wstring());
  }
  ~ScopedUserFolders() {
    set("AppData", L"%USERPROFILE%\\AppData\\Roaming");
    set("Local AppData", L"%USERPROFILE%\\AppData\\Local");
  }
  ScopedUserFolders(const ScopedUserFolders&) = delete;
  ScopedUserFolders& operator=(const ScopedUserFolders&) = delete;

 private:
  static void set(const std::string& name, const std::wstring& folder) {
    auto r = platform::run_and_wait(
        "reg",
        {"add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
         "/v", name, "/t", "REG_EXPAND_SZ", "/d", path_utf8(folder), "/f"},
        true);
    ASSERT_TRUE(r.ok()) << r.error().text();
    ASSERT_EQ(r->exit_code, 0) << r->out << r->err;
  }
};

}  // namespace qm::test
