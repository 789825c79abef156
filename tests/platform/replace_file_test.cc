#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>

#include "platform/file.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Every name in a folder with its content.
std::map<std::string, std::string> contents_of(const fs::path& folder) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    out[e.path().filename().string()] =
        fs::is_directory(e.symlink_status()) ? "<folder>" : read_file(e.path());
  return out;
}

TEST(ReplaceFileTest, WritesPiecesAsOneNewFileAndReplacesALinkNotItsTarget) {
  test::TempDir tmp;
  write_file(tmp / "outside.txt", "keep me");
  fs::create_symlink(tmp / "outside.txt", tmp / "target.txt");
  mode_t old_mask = umask(022);
  auto pieces = [](const platform::PutPiece& put) {
    for (const char* piece : {"one ", "two ", "three"})
      if (Error e = put(piece); !e.ok()) return e;
    return Error();
  };
  ASSERT_TRUE(platform::replace_file(tmp / "target.txt", pieces, {.flush = true}).ok());
  ASSERT_TRUE(
      platform::replace_file(tmp / "private.txt", "secret", {.flush = false, .owner_only = true})
          .ok());
  umask(old_mask);

  EXPECT_FALSE(fs::is_symlink(tmp / "target.txt"));
  std::map<std::string, std::string> expected = {
      {"outside.txt", "keep me"}, {"private.txt", "secret"}, {"target.txt", "one two three"}};
  EXPECT_EQ(contents_of(tmp.path()), expected);
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
  using fs::perms;
  EXPECT_EQ(mode(tmp / "target.txt"),
            perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
  EXPECT_EQ(mode(tmp / "private.txt"), perms::owner_read | perms::owner_write);
}

// Whichever step fails, its error comes back, the target is as it was and no
// temporary file is left beside it.
TEST(ReplaceFileTest, AFailedStepLeavesNothingBehind) {
  struct Case {
    const char* name;
    bool full_folder_at_target;  // the rename cannot take its place
    size_t size_limit;           // 0: none
    bool fill_fails;
    const char* error;
  } cases[] = {
      {"fill", false, 0, true, "the source changed"},
      {"write", false, 4, false, "File too large (os error 27)"},
      {"rename", true, 0, false, "Is a directory (os error 21)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir tmp;
    if (c.full_folder_at_target)
      write_file(tmp / "target/inside", "old");
    else
      write_file(tmp / "target", "old");
    auto before = contents_of(tmp.path());
    auto fill = [&](const platform::PutPiece& put) {
      if (Error e = put("new content"); !e.ok()) return e;
      return c.fill_fails ? Error::coded("the source changed") : Error();
    };
    Error err;
    {
      std::optional<test::FileSizeLimit> limit;
      if (c.size_limit) limit.emplace(c.size_limit);
      err = platform::replace_file(tmp / "target", fill, {.flush = true});
    }
    EXPECT_EQ(err.text(), c.error);
    EXPECT_EQ(contents_of(tmp.path()), before);
  }
}

}  // namespace
}  // namespace qm
