#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Looking files up by folder must answer what a plain stat of each path
// answers, whatever order the paths come in.
TEST(FolderLookupTest, AnswersAsAPlainLookUp) {
  test::TempDir tmp;
  const fs::path& d = tmp.path();
  write_file(d / "a/one.dat", "1");
  write_file(d / "a/two.dat", "22");
  write_file(d / "b/c/three.dat", "333");
  write_file(d / "plain", "x");
  fs::create_directories(d / "a/sub");
  fs::create_directory_symlink(d / "b", d / "link");
  const std::string paths[] = {
      "a/one.dat",       "a/two.dat",  "a/none.dat", "b/c/three.dat", "a/one.dat",
      "missing/x.dat",   "missing/y",  "plain/x",    "plain/x/y",     "a/sub",
      "link/c/three.dat", "link/none", "a//two.dat", "a/./one.dat",   "b/c/../../a/one.dat",
      "a/",
  };
  platform::FolderLookup lookup;
  for (const auto& p : paths) {
    std::string full = (d / p).string();
    auto want = platform::file_info_native(full);
    auto got = lookup.info(full);
    ASSERT_EQ(got.has_value(), want.has_value()) << p;
    if (!got) continue;
    EXPECT_EQ(got->size, want->size) << p;
    EXPECT_EQ(got->modified_ms, want->modified_ms) << p;
    EXPECT_EQ(got->is_directory, want->is_directory) << p;
  }
  EXPECT_EQ(lookup.info("/").has_value(), platform::file_info_native("/").has_value());
  EXPECT_FALSE(lookup.info(""));
}

}  // namespace
}  // namespace qm
